/*
 * Offers text on the desktop clipboard through a portal session, serves it when another
 * application pastes, and saves and restores what was there before. set_string() and restore()
 * fill owned_ and then announce only its type names; the bytes leave later, when a transfer signal
 * reaches on_transfer() on the bus thread. items() takes a snapshot from owned_ or, when another
 * application owns the clipboard, by reading type by type from the portal. Callers and bus thread
 * share this state under mutex_, which is released before calls to the portal or the session. A
 * new session resets the state.
 */
#include "platform/portal/portal_clipboard.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "settings/debug_log.h"

namespace orlavo {
namespace {

constexpr const char* INTERFACE = "org.freedesktop.portal.Clipboard";

// The types a plain string is offered as, the usual MIME name first.
const std::vector<std::string> TEXT_TYPES = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                             "TEXT"};

// An exact comparison: "text/html" is not in the list and counts as a non-text type in items().
bool is_text_type(const std::string& type) {
  return std::find(TEXT_TYPES.begin(), TEXT_TYPES.end(), type) != TEXT_TYPES.end();
}

std::chrono::milliseconds ms(Seconds seconds) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(seconds);
}

void log(const std::string& text) { append_debug_log(stamped("Clipboard portal: " + text + "\n")); }

// Waits at most until `deadline` for `fd` to be ready for `events`.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  // Rounded down to whole milliseconds, so with 0.9 ms left the deadline counts as passed.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd watched{fd, events, 0};
  // A hang-up or error on the descriptor also counts as ready; the caller's next read or write
  // then reports it.
  return ::poll(&watched, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

PortalClipboard::PortalClipboard(RemoteDesktopSession& session, const Timing& timing)
    : session_(session), timing_(timing) {
  // Followed for the whole run, so nothing sent right after a session
  // starts is missed; signals of other sessions are ignored.
  PortalBus& bus = session_.bus();
  owner_changed_ = bus.subscribe(PORTAL_PATH, INTERFACE, QStringLiteral("SelectionOwnerChanged"),
                                 [this](const QDBusMessage& signal) { on_owner_changed(signal); });
  transfer_ = bus.subscribe(PORTAL_PATH, INTERFACE, QStringLiteral("SelectionTransfer"),
                            [this](const QDBusMessage& signal) { on_transfer(signal); });
  session_.on_session([this](const QString& opened) { on_session(opened); });
}

PortalClipboard::~PortalClipboard() {
  // The callback captures this object, so it is replaced by an empty one before the members go
  // away.
  session_.on_session({});
  // Released outside the lock: ending one waits for a handler running now.
  owner_changed_.reset();
  transfer_.reset();
}

// Ownership and announcements belong to one session, so nothing carries over, and the new session
// gets its own wait in announced_types(). on_read_ may stay: on_transfer() uses it only while
// owned_is_text_ is set.
void PortalClipboard::on_session(const QString& session) {
  std::lock_guard lock(mutex_);
  current_session_ = session;
  offered_types_.clear();
  owner_known_ = false;
  owner_waited_ = false;
  owned_.clear();
  owned_is_text_ = false;
}

// The grant is checked after acquire(), once there is a session to ask about. A refusal leaves as
// PortalError, before the callers have changed any state.
QString PortalClipboard::open_session() {
  const QString session = session_.acquire();
  if (!session_.clipboard_enabled()) throw PortalError("the desktop did not grant the clipboard");
  return session;
}

void PortalClipboard::on_owner_changed(const QDBusMessage& signal) {
  const QVariantList arguments = signal.arguments();
  if (arguments.size() < 2) return;
  const QVariantMap options = qdbus_cast<QVariantMap>(arguments.at(1));
  const bool ours = options.value(QStringLiteral("session_is_owner")).toBool();
  std::vector<std::string> types;
  for (const QString& type : options.value(QStringLiteral("mime_types")).toStringList())
    types.push_back(type.toStdString());
  {
    std::lock_guard lock(mutex_);
    if (qdbus_cast<QDBusObjectPath>(arguments.at(0)).path() != current_session_) return;
    // Set for our own announcements too, as they also show that this desktop announces owners, and
    // wake a caller in announced_types().
    owner_known_ = true;
    owner_announced_.notify_all();
    // Our own offer is already described by owned_; going on would clear the very data that
    // on_transfer() has to serve.
    if (ours) return;
    offered_types_ = std::move(types);
    owned_.clear();
    owned_is_text_ = false;
  }
  session_.set_owns_clipboard(false);
}

void PortalClipboard::on_transfer(const QDBusMessage& signal) {
  const QVariantList arguments = signal.arguments();
  if (arguments.size() < 3) return;
  const QString session = qdbus_cast<QDBusObjectPath>(arguments.at(0)).path();
  const std::string type = arguments.at(1).toString().toStdString();
  const uint serial = arguments.at(2).toUInt();
  std::optional<std::string> data;
  ReadNotice on_read;
  {
    std::lock_guard lock(mutex_);
    if (session != current_session_) return;
    // The bytes are copied so that mutex_ is free during the write, which can last as long as the
    // reader takes, up to the transfer limit.
    for (const auto& [owned_type, bytes] : owned_)
      if (owned_type == type) data = bytes;
    // The read notice belongs to text from set_string(); restored items are served without one.
    if (data && owned_is_text_) on_read = on_read_;
  }
  PortalBus& bus = session_.bus();
  const QVariant handle = QVariant::fromValue(QDBusObjectPath(session));
  bool written = false;
  try {
    if (data) {
      const QDBusMessage reply =
          bus.call(INTERFACE, QStringLiteral("SelectionWrite"), {handle, serial}, ms(timing_.portal_reply));
      const int fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0)).fileDescriptor();
      const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;  // the reply's copy closes with it
      if (own >= 0) {
        ::fcntl(own, F_SETFL, O_NONBLOCK);
        // One deadline covers the whole transfer, so a reader that stops reading cannot hold up
        // the bus thread's other signals for longer.
        const auto deadline = std::chrono::steady_clock::now() + ms(timing_.portal_transfer);
        std::size_t sent = 0;
        while (sent < data->size()) {
          // Writes may be partial. For 100000 bytes into a pipe that holds 65536, the first write
          // takes 65536, the next fails with EAGAIN, and once the reader has made room the
          // remaining 34464 follow.
          const ssize_t n = ::write(own, data->data() + sent, data->size() - sent);
          if (n > 0) sent += static_cast<std::size_t>(n);
          else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
          else if (!wait_ready(own, POLLOUT, deadline)) break;
        }
        ::close(own);
        // True for empty data as well, where the loop does not run and 0 equals 0.
        written = sent == data->size();
      }
    }
    // Sent after the descriptor is closed, and also when the type is not owned, with `written`
    // false, so the portal learns the outcome of the transfer.
    bus.call(INTERFACE, QStringLiteral("SelectionWriteDone"), {handle, serial, written}, ms(timing_.portal_reply));
    // Runs on the bus thread without mutex_, so the notice may call back into this class, for
    // instance restore().
    if (written && on_read) on_read();
  } catch (const PortalError& error) {
    log(std::string("cannot serve ") + type + ": " + error.what());
  }
}

// Returns the data only when the writer closes its end; on a limit or an error the part read so
// far is discarded and PortalError is thrown.
std::string PortalClipboard::read_type(const QString& session, const std::string& type, std::size_t byte_limit,
                                       std::chrono::steady_clock::time_point deadline) {
  const QDBusMessage reply =
      session_.bus().call(INTERFACE, QStringLiteral("SelectionRead"),
                          {QVariant::fromValue(QDBusObjectPath(session)), QString::fromStdString(type)},
                          ms(timing_.portal_reply));
  const int fd = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().value(0)).fileDescriptor();
  const int own = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (own < 0) throw PortalError("SelectionRead gave no descriptor for " + type);
  ::fcntl(own, F_SETFL, O_NONBLOCK);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(own, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
      // Exactly `byte_limit` bytes are accepted and one more is not. The test follows the append,
      // so memory use can pass the limit by up to one buffer of 65536 bytes.
      if (data.size() > byte_limit) break;
    } else if (n == 0) {
      ::close(own);
      return data;
    } else if ((errno != EAGAIN && errno != EINTR) || !wait_ready(own, POLLIN, deadline)) {
      break;
    }
  }
  ::close(own);
  throw PortalError(type + " is over the size or time limit");
}

// No value means that nothing was announced; an empty list means an owner was announced without
// types, and items() then reads nothing.
std::optional<std::vector<std::string>> PortalClipboard::announced_types() {
  std::unique_lock lock(mutex_);
  // Waited for once per session: a desktop that never announces costs one wait.
  auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timing_.portal_owner_wait);
  if (owner_waited_) wait = {};
  owner_waited_ = true;
  // Even with a zero wait the predicate is tested, so an announcement that came after the first
  // wait is still found.
  if (!owner_announced_.wait_for(lock, wait, [&] { return owner_known_; })) return std::nullopt;
  return offered_types_;
}

PasteboardSnapshot PortalClipboard::read_directly(const QString& session, const SnapshotLimits& limits,
                                                  std::chrono::steady_clock::time_point deadline) {
  // No announcement: the plain text, when the clipboard has some, is what
  // can be kept (an empty clipboard answers with an error).
  for (const std::string& type : {std::string("text/plain;charset=utf-8"), std::string("text/plain")}) {
    try {
      PasteboardItem item;
      item.emplace_back(type, read_type(session, type, limits.bytes, deadline));
      log("no owner was announced; read " + type + " directly");
      PasteboardSnapshot snapshot;
      snapshot.items.push_back(std::move(item));
      return snapshot;
    } catch (const PortalError&) {
      // Not offered: the next type.
    }
  }
  log("no owner was announced and no text could be read: nothing to restore");
  return {};
}

PasteboardSnapshot PortalClipboard::items(const SnapshotLimits& limits) {
  // A time limit of zero or less falls back to the transfer limit. The clock starts before the
  // session is opened, so a slow opening leaves less time for reading.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            limits.time.count() > 0 ? limits.time : timing_.portal_transfer);
  const QString session = open_session();
  {
    std::lock_guard lock(mutex_);
    // Content offered from here is returned from memory, without asking the portal and without
    // applying the limits.
    if (!owned_.empty()) return {{owned_}, {}};
  }
  const std::optional<std::vector<std::string>> types = announced_types();
  if (!types) return read_directly(session, limits, deadline);
  // The text types, and at most one other (an image, say); the rest is not
  // kept, and is gone from the clipboard after the restore.
  PasteboardSnapshot snapshot;
  PasteboardItem item;
  std::size_t bytes = 0;
  bool other_taken = false;
  for (const std::string& type : *types) {
    const bool text = is_text_type(type);
    // From text/plain, image/png, text/html, UTF8_STRING, this keeps all but text/html. It stands
    // before the count test, so a type skipped here does not mark the snapshot incomplete.
    if (!text && other_taken) continue;
    if (item.size() >= limits.types) {
      snapshot.incomplete = "more types than the limit";
      break;
    }
    try {
      // Each read gets what is left of the byte budget: with a limit of 1000 and 400 bytes read,
      // the next may bring 600. read_type() returns no more than it is allowed, so the subtraction
      // cannot go below zero.
      item.emplace_back(type, read_type(session, type, limits.bytes - bytes, deadline));
      bytes += item.back().second.size();
      other_taken = other_taken || !text;
    } catch (const PortalError& error) {
      // Types already read are kept; only the rest of the list is given up.
      snapshot.incomplete = error.what();
      break;
    }
  }
  if (!item.empty()) snapshot.items.push_back(std::move(item));
  return snapshot;
}

void PortalClipboard::set_string(const std::string& utf8, ReadNotice on_read) {
  // Comes before owned_ is filled, because on_session() clears owned_ when a new session starts.
  open_session();
  {
    std::lock_guard lock(mutex_);
    owned_.clear();
    for (const std::string& type : TEXT_TYPES) owned_.emplace_back(type, utf8);
    owned_is_text_ = true;
    on_read_ = std::move(on_read);
  }
  // Offered last, as a transfer request may follow at once and has to find the text in owned_.
  offer();
}

bool PortalClipboard::holds_text() {
  std::lock_guard lock(mutex_);
  return owned_is_text_;
}

bool PortalClipboard::restore(const std::vector<PasteboardItem>& items) {
  {
    std::lock_guard lock(mutex_);
    // False once another application has taken the clipboard, so its newer content is not
    // overwritten, and also on a second restore. Testing and replacing under one lock keeps an
    // owner change from slipping in between.
    if (!owned_is_text_) return false;
    owned_.clear();
    // The clipboard holds one item: the items' types are offered together.
    for (const PasteboardItem& item : items) owned_.insert(owned_.end(), item.begin(), item.end());
    owned_is_text_ = false;
    on_read_ = nullptr;
  }
  offer();
  return true;
}

bool PortalClipboard::keep_text() {
  // The portal has no transient mark to take off: the text stays as it is.
  return holds_text();
}

// Sends the names of the types only. With nothing in owned_, as after restoring an empty snapshot,
// the list is empty.
void PortalClipboard::offer() {
  QStringList types;
  QString session;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [type, data] : owned_) types.append(QString::fromStdString(type));
    session = current_session_;
  }
  session_.bus().call(INTERFACE, QStringLiteral("SetSelection"),
                      {QVariant::fromValue(QDBusObjectPath(session)),
                       QVariantMap{{QStringLiteral("mime_types"), types}}},
                      ms(timing_.portal_reply));
  // Reached only when SetSelection succeeded, since call() throws otherwise.
  session_.set_owns_clipboard(true);
}

}  // namespace orlavo
