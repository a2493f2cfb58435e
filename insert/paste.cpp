#include "insert/paste.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "settings/debug_log.h"

namespace orlavo {
namespace {

using Clock = std::chrono::steady_clock;

std::string message_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

long milliseconds(Clock::duration span) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// When other applications took the text off the pasteboard. Shared with the
// pasteboard, which may still report reads after the paste is over.
class ReadTimes {
 public:
  void note() {
    std::lock_guard lock(mutex_);
    reads_.push_back(Clock::now());
    read_.notify_all();
  }

  // The first read at or after `since`, waiting for it until `deadline`.
  std::optional<Clock::time_point> first_after(Clock::time_point since, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    std::optional<Clock::time_point> found;
    read_.wait_until(lock, deadline, [&] {
      const auto it = std::find_if(reads_.begin(), reads_.end(), [&](auto read) { return read >= since; });
      if (it != reads_.end()) found = *it;
      return found.has_value();
    });
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable read_;
  std::vector<Clock::time_point> reads_;
};

// Every type that carries at least one byte, of every item that keeps one.
PasteboardSnapshot take_snapshot(Pasteboard& pasteboard, const Timing& timing) {
  SnapshotLimits limits;
  limits.time = timing.paste_snapshot_limit;
  PasteboardSnapshot taken = pasteboard.items(limits);
  PasteboardSnapshot snapshot{{}, std::move(taken.incomplete)};
  for (const PasteboardItem& item : taken.items) {
    PasteboardItem kept;
    for (const auto& [type, data] : item)
      if (!data.empty()) kept.emplace_back(type, data);
    if (!kept.empty()) snapshot.items.push_back(std::move(kept));
  }
  return snapshot;
}

// Waits after the keystroke until the target has taken the text and had a
// moment for its other formats, but never less than the fixed wait and never
// longer than the limit. Returns when the target read, if it was seen to.
std::optional<Clock::duration> wait_for_target(ReadTimes& reads, Clock::time_point keystroke,
                                               const Timing& timing) {
  const auto at = [&](Seconds offset) {
    return keystroke + std::chrono::duration_cast<Clock::duration>(offset);
  };
  const std::optional<Clock::time_point> read = reads.first_after(keystroke, at(timing.paste_read_limit));
  const auto earliest = at(timing.paste_restore);
  if (!read) {
    std::this_thread::sleep_until(std::max(earliest, at(timing.paste_read_limit)));
    return std::nullopt;
  }
  std::this_thread::sleep_until(
      std::max(earliest, *read + std::chrono::duration_cast<Clock::duration>(timing.paste_read_grace)));
  return *read - keystroke;
}

void paste_through_clipboard_command(const std::string& text, PasteKeystroke& keystroke,
                                     ClipboardCommand& clipboard_command, const Timing& timing) {
  try {
    clipboard_command.copy(text);
    std::this_thread::sleep_for(timing.paste_settle);
    const std::string sent = keystroke.post_paste().name;
    append_debug_log("Paste: sent " + sent + "\n");
    append_debug_log("Paste: CGEvent fallback OK\n");
  } catch (...) {
    append_debug_log("Paste: all methods failed: " + message_of(std::current_exception()) + "\n");
  }
}

// Held by a paste from its snapshot to its restore, and by a copy: a copy made
// while a paste waits would otherwise count as the paste's own text and be
// replaced by the restore.
std::mutex& clipboard_turn() {
  static std::mutex turn;
  return turn;
}

}  // namespace

void paste_text(const std::string& text, Pasteboard& pasteboard, PasteKeystroke& keystroke,
                ClipboardCommand& clipboard_command, const Timing& timing) {
  std::lock_guard lock(clipboard_turn());

  PasteboardSnapshot snapshot;
  auto reads = std::make_shared<ReadTimes>();
  SentKeystroke sent;
  try {
    snapshot = take_snapshot(pasteboard, timing);
    pasteboard.set_string(text, [reads] { reads->note(); });
    std::this_thread::sleep_for(timing.paste_settle);
    // Reads before the first key event are clipboard managers taking every
    // new content, not the target.
    sent = keystroke.post_paste();
  } catch (...) {
    append_debug_log("Paste ERROR: " + message_of(std::current_exception()) + "\n");
    paste_through_clipboard_command(text, keystroke, clipboard_command, timing);
    return;
  }

  // The keystroke is out: from here a failure is only logged, never followed by
  // the fallback, which would insert the text a second time.
  try {
    const std::optional<Clock::duration> read = wait_for_target(*reads, sent.first_key, timing);
    const bool saved = snapshot.incomplete.empty() && !snapshot.items.empty();
    // Without a whole snapshot the text stays on the clipboard on purpose, so
    // it loses the mark that keeps it out of clipboard histories.
    const bool still_ours = saved ? pasteboard.restore(snapshot.items) : pasteboard.keep_text();

    append_debug_log("Paste: sent " + sent.name + "\n");
    if (read)
      append_debug_log("Paste: target read the text " + std::to_string(milliseconds(*read)) +
                       " ms after the keystroke\n");
    else
      append_debug_log("Paste: no read of the text seen within " +
                       std::to_string(milliseconds(
                           std::chrono::duration_cast<Clock::duration>(timing.paste_read_limit))) +
                       " ms after the keystroke\n");
    if (!snapshot.incomplete.empty())
      append_debug_log("Paste: clipboard not saved (" + snapshot.incomplete + "), so not restored\n");
    if (!still_ours)
      append_debug_log("Paste: the clipboard changed during the paste; keeping the new content\n");
    append_debug_log("Paste: CGEvent OK (len=" + std::to_string(code_point_count(text)) +
                     ", clipboard restored=" + (saved && still_ours ? "True" : "False") + ")\n");
  } catch (...) {
    append_debug_log("Paste ERROR: " + message_of(std::current_exception()) + "\n");
  }
}

bool copy_text(const std::string& text, Pasteboard& pasteboard, ClipboardCommand& clipboard_command) {
  std::lock_guard lock(clipboard_turn());
  try {
    pasteboard.set_string(text, {});
    pasteboard.keep_text();
    return true;
  } catch (...) {
    append_debug_log("Copy ERROR: " + message_of(std::current_exception()) + "\n");
  }
  try {
    clipboard_command.copy(text);
    return true;
  } catch (...) {
    append_debug_log("Copy: the clipboard command failed too: " + message_of(std::current_exception()) + "\n");
    return false;
  }
}

}  // namespace orlavo
