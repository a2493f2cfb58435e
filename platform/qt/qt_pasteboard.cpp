#include "platform/qt/qt_pasteboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace orlavo {
namespace {

constexpr const char* kPlainText = "text/plain";
// Read by KDE's Klipper and by CopyQ: content they leave out of their history.
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";

// Selection protocol targets that describe the selection, not its content.
bool is_protocol_target(const QString& format) {
  return format == "TARGETS" || format == "TIMESTAMP" || format == "MULTIPLE" ||
         format == "SAVE_TARGETS";
}

bool is_image_type(const QString& format) {
  // Qt's own name for an image it converts from any of the image types.
  return format.startsWith("image/") || format == "application/x-qt-image";
}

// The formats worth saving: every one but the image types, and of those only
// one, PNG when it is offered. GTK offers one image in ten or more types,
// each converted from it on request: saving them all takes long and passes
// the snapshot's limits for a large screenshot, while any one of them gives
// the image back.
QStringList formats_to_save(const QStringList& offered) {
  QStringList images;
  for (const QString& format : offered)
    if (format.startsWith("image/")) images.append(format);
  const QString image = images.contains("image/png") ? QString("image/png") : images.value(0);
  QStringList kept;
  for (const QString& format : offered)
    if (!is_protocol_target(format) && (!is_image_type(format) || format == image)) kept.append(format);
  return kept;
}

QClipboard& clipboard() {
  QClipboard* board = QGuiApplication::clipboard();
  if (!board) throw std::runtime_error("the Qt clipboard is not available");
  return *board;
}

// Runs `work` on the GUI thread and returns its result (or rethrows its
// failure) on the calling thread.
template <typename Work>
auto on_gui_thread(Work work) -> std::invoke_result_t<Work> {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application) throw std::runtime_error("no Qt application is running");
  if (QThread::currentThread() == application->thread()) return work();

  using Result = std::invoke_result_t<Work>;
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
  const bool handed_over = QMetaObject::invokeMethod(
      application,
      [&] {
        try {
          if constexpr (std::is_void_v<Result>) work();
          else result = work();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (!handed_over) throw std::runtime_error("cannot reach the Qt GUI thread");
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

// The window that owns CLIPBOARD, asked of the X server itself: Qt learns of
// a new owner only when its event loop reaches the SelectionClear event, which
// may come after a restore has already been decided. 0 outside X11.
std::uint32_t clipboard_owner_window() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return 0;
  static const char kName[] = "CLIPBOARD";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  if (!atom) return 0;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
  std::free(atom);
  if (!owner) return 0;
  const std::uint32_t window = owner->owner;
  std::free(owner);
  return window;
}

QByteArray bytes(const std::string& data) {
  return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// Dictated text that is produced only when someone asks for it. Qt asks on
// behalf of another client's selection request, so each production of the
// text is a read by another application.
class TextOnRequest : public QMimeData {
 public:
  TextOnRequest(QString text, Pasteboard::ReadNotice on_read)
      : text_(std::move(text)), on_read_(std::move(on_read)) {}

  const QString& text_held() const { return text_; }

  QStringList formats() const override { return {kPlainText, kSecretHint}; }
  bool hasFormat(const QString& format) const override { return formats().contains(format); }

 protected:
  QVariant retrieveData(const QString& format, QMetaType type) const override {
    if (format == kSecretHint) return QByteArray("secret");
    if (format != kPlainText) return {};
    if (on_read_) on_read_();
    if (type.id() == QMetaType::QByteArray) return text_.toUtf8();
    return text_;
  }

 private:
  QString text_;
  Pasteboard::ReadNotice on_read_;
};

}  // namespace

// The clipboard content of the last set_string; Qt deletes it when another
// client takes the selection, which clears the pointer.
struct QtPasteboard::Offer {
  QPointer<TextOnRequest> text;
  std::uint32_t owner_window = 0;  // on X11: the window that owned CLIPBOARD right after set_string

  bool on_clipboard() const {
    return text && clipboard().ownsClipboard() && clipboard().mimeData(QClipboard::Clipboard) == text.data() &&
           clipboard_owner_window() == owner_window;
  }
};

QtPasteboard::QtPasteboard() : offer_(std::make_unique<Offer>()) {}
QtPasteboard::~QtPasteboard() = default;

PasteboardSnapshot QtPasteboard::items(const SnapshotLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limits.time);
  const QStringList formats = formats_to_save(on_gui_thread([] {
    const QMimeData* content = clipboard().mimeData(QClipboard::Clipboard);
    return content ? content->formats() : QStringList{};
  }));

  PasteboardSnapshot snapshot;
  PasteboardItem item;
  std::size_t types = 0, bytes_taken = 0;
  for (const QString& format : formats) {
    if (++types > limits.types) {
      snapshot.incomplete = "more than " + std::to_string(limits.types) + " types";
      break;
    }
    if (Clock::now() > deadline) {
      snapshot.incomplete = "the clipboard owner answered too slowly";
      break;
    }
    const QByteArray data = on_gui_thread([&format] {
      const QMimeData* content = clipboard().mimeData(QClipboard::Clipboard);
      return content ? content->data(format) : QByteArray{};
    });
    if ((bytes_taken += static_cast<std::size_t>(data.size())) > limits.bytes) {
      snapshot.incomplete = "more than " + std::to_string(limits.bytes) + " bytes";
      break;
    }
    if (!data.isEmpty()) item.emplace_back(format.toStdString(), data.toStdString());
  }
  if (snapshot.incomplete.empty() && Clock::now() > deadline)
    snapshot.incomplete = "the clipboard owner answered too slowly";
  if (!item.empty()) snapshot.items.push_back(std::move(item));
  return snapshot;
}

void QtPasteboard::set_string(const std::string& utf8, ReadNotice on_read) {
  on_gui_thread([&] {
    auto* content = new TextOnRequest(QString::fromUtf8(bytes(utf8)), std::move(on_read));
    clipboard().setMimeData(content, QClipboard::Clipboard);  // the clipboard owns it now
    offer_->text = content;
    offer_->owner_window = clipboard_owner_window();
  });
}

bool QtPasteboard::holds_text() {
  return on_gui_thread([this] { return offer_->on_clipboard(); });
}

bool QtPasteboard::restore(const std::vector<PasteboardItem>& items) {
  return on_gui_thread([&] {
    if (!offer_->on_clipboard()) return false;
    auto* content = new QMimeData;
    for (const PasteboardItem& item : items)
      for (const auto& [format, data] : item) {
        const QString name = QString::fromStdString(format);
        if (!content->hasFormat(name)) content->setData(name, bytes(data));
      }
    // Replacing the content in one call: the selection never passes through
    // an empty clipboard that a paste could find.
    clipboard().setMimeData(content, QClipboard::Clipboard);
    return true;
  });
}

bool QtPasteboard::keep_text() {
  return on_gui_thread([this] {
    if (!offer_->on_clipboard()) return false;
    auto* content = new QMimeData;
    content->setText(offer_->text->text_held());
    clipboard().setMimeData(content, QClipboard::Clipboard);
    return true;
  });
}

}  // namespace orlavo
