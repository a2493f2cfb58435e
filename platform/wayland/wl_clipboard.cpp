#include "platform/wayland/wl_clipboard.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/child_process.h"
#include "platform/x11/clipboard_program.h"

namespace orlavo {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// What wl-paste says on standard error when the clipboard is empty.
constexpr std::string_view NOTHING_COPIED = "No selection";

// The plain-text types, the best first: a restore serves one of these when
// the item has it, and wl-copy adds the others as aliases.
constexpr const char* PLAIN_TEXT_TYPE = "text/plain;charset=utf-8";
constexpr std::array<std::string_view, 5> PLAIN_TEXT_TYPES = {"text/plain;charset=utf-8", "UTF8_STRING",
                                                              "text/plain", "STRING", "TEXT"};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::runtime_error failure_of(const std::string& what, const ChildResult& result) {
  switch (result.outcome) {
    case ChildResult::Outcome::failed_to_start: return std::runtime_error(what + ": cannot start: " + result.error);
    case ChildResult::Outcome::timed_out: return std::runtime_error(what + ": did not finish in time");
    case ChildResult::Outcome::output_too_large: return std::runtime_error(what + ": too much data");
    case ChildResult::Outcome::killed_by_signal:
      return std::runtime_error(what + ": ended by signal " + std::to_string(result.exit_status));
    case ChildResult::Outcome::status_lost: return std::runtime_error(what + ": its exit status was lost");
    case ChildResult::Outcome::exited: break;
  }
  const std::string said = trimmed(result.errors);
  return std::runtime_error(what + ": failed (exit status " + std::to_string(result.exit_status) + ")" +
                            (said.empty() ? "" : ": " + said));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

Seconds left_until(Clock::time_point deadline) {
  return std::max(Seconds(0), std::chrono::duration_cast<Seconds>(deadline - Clock::now()));
}

}  // namespace

// The text of one set_string and the wl-copy serving it to one paste.
struct WlClipboard::Served {
  Seconds limit;
  std::string text;
  ReadNotice on_read;
  std::mutex mutex;  // everything below, and every change of the clipboard made for this text
  bool current = true;  // no restore, keep_text or later set_string has taken over
  std::shared_ptr<ServingProgram> serving;

  ServingProgram serve_once() const {
    return run_clipboard_program({"wl-copy", "--paste-once", "--type", PLAIN_TEXT_TYPE}, text, limit);
  }

  // Under the mutex: whether the clipboard still holds the text, that is, its
  // wl-copy still serves it, or has ended after a paste and left the
  // clipboard empty (the text is about to be served again). Once it has
  // ended because another program took the clipboard, the text is no longer
  // current.
  bool holds_text() {
    if (!current) return false;
    if (!serving->wait_until_ended(Seconds(0))) return true;
    current = clipboard_types(limit).empty();
    return current;
  }

  // On a thread of its own: tells each paste and serves the text again,
  // until something else takes over.
  void serve_each_paste() {
    try {
      while (true) {
        std::shared_ptr<ServingProgram> now;
        {
          std::lock_guard lock(mutex);
          now = serving;
        }
        now->wait_until_ended();
        std::lock_guard lock(mutex);
        if (!current || !clipboard_types(limit).empty()) {
          current = false;
          return;
        }
        if (on_read) on_read();
        serving = std::make_shared<ServingProgram>(serve_once());
      }
    } catch (...) {
      // The clipboard can't be read or served: the text is no longer there.
      std::lock_guard lock(mutex);
      current = false;
    }
  }
};

WlClipboard::WlClipboard(Seconds program_limit) : limit_(program_limit) {}

WlClipboard::~WlClipboard() {
  if (!served_) return;
  std::lock_guard lock(served_->mutex);
  served_->current = false;  // its thread ends with the wl-copy now serving
}

bool WlClipboard::is_text_type(const std::string& type) {
  return type.starts_with("text/") || type == "TEXT" || type == "STRING" || type == "UTF8_STRING" ||
         type == "COMPOUND_TEXT";
}

const std::pair<std::string, std::string>* WlClipboard::type_to_serve(const PasteboardItem& item) {
  for (std::string_view plain : PLAIN_TEXT_TYPES)
    for (const auto& entry : item)
      if (entry.first == plain) return &entry;
  for (const auto& entry : item)
    if (!is_text_type(entry.first)) return &entry;
  return item.empty() ? nullptr : &item.front();
}

std::vector<std::string> WlClipboard::types_to_read(const std::vector<std::string>& offered, std::size_t most) {
  std::vector<std::string> wanted;
  bool other_taken = false;
  for (const std::string& type : offered) {
    if (wanted.size() >= most) break;
    if (!is_text_type(type)) {
      if (other_taken) continue;
      other_taken = true;
    }
    wanted.push_back(type);
  }
  return wanted;
}

std::vector<std::string> clipboard_types(Seconds limit) {
  ChildOptions options;
  options.limit = limit;
  const ChildResult listed = run_child({"wl-paste", "--list-types"}, options);
  if (listed.outcome == ChildResult::Outcome::exited && listed.exit_status != 0 &&
      listed.errors.find(NOTHING_COPIED) != std::string::npos)
    return {};
  if (!listed.succeeded()) throw failure_of("wl-paste --list-types", listed);
  return lines_of(listed.output);
}

PasteboardSnapshot WlClipboard::items(const SnapshotLimits& limits) {
  const Seconds time = limits.time > Seconds(0) ? limits.time : limit_;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(time);
  const std::vector<std::string> wanted = types_to_read(clipboard_types(time), limits.types);

  PasteboardSnapshot snapshot;
  PasteboardItem item;
  std::size_t bytes = 0;
  for (const std::string& type : wanted) {
    ChildOptions options;
    options.limit = left_until(deadline);
    options.output_limit = limits.bytes - bytes;
    const ChildResult read = run_child({"wl-paste", "--no-newline", "--type", type}, options);
    if (read.outcome == ChildResult::Outcome::output_too_large) {
      snapshot.incomplete = type + " is larger than the " + std::to_string(limits.bytes) + " bytes a snapshot takes";
      break;
    }
    if (read.outcome == ChildResult::Outcome::timed_out) {
      snapshot.incomplete = "reading " + type + " took longer than the snapshot may";
      break;
    }
    if (!read.succeeded()) throw failure_of("wl-paste --type " + type, read);
    bytes += read.output.size();
    if (!read.output.empty()) item.emplace_back(type, read.output);
  }
  if (!item.empty()) snapshot.items.push_back(std::move(item));
  return snapshot;
}

void WlClipboard::set_string(const std::string& utf8, ReadNotice on_read) {
  auto served = std::make_shared<Served>();
  served->limit = limit_;
  served->text = utf8;
  served->on_read = std::move(on_read);
  {
    // The earlier text's thread must not serve it again over this one.
    std::unique_lock<std::mutex> earlier;
    if (served_) {
      earlier = std::unique_lock(served_->mutex);
      served_->current = false;
    }
    served->serving = std::make_shared<ServingProgram>(served->serve_once());
  }
  served_ = served;
  // The thread owns the text it serves, so it may outlive this object.
  std::thread([served] { served->serve_each_paste(); }).detach();
}

bool WlClipboard::holds_text() {
  if (!served_) return false;
  std::lock_guard lock(served_->mutex);
  return served_->holds_text();
}

bool WlClipboard::restore(const std::vector<PasteboardItem>& items) {
  if (!served_) return false;
  std::lock_guard lock(served_->mutex);
  if (!served_->holds_text()) return false;
  served_->current = false;
  const auto* served = items.empty() ? nullptr : type_to_serve(items.front());
  if (!served) run_clipboard_program({"wl-copy", "--clear"}, "", limit_);
  else run_clipboard_program({"wl-copy", "--type", served->first}, served->second, limit_);
  return true;
}

bool WlClipboard::keep_text() {
  if (!served_) return false;
  std::lock_guard lock(served_->mutex);
  if (!served_->holds_text()) return false;
  served_->current = false;
  run_clipboard_program({"wl-copy", "--type", PLAIN_TEXT_TYPE}, served_->text, limit_);
  return true;
}

}  // namespace orlavo
