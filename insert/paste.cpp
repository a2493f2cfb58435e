#include "insert/paste.h"

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "settings/debug_log.h"

namespace orlavo {
namespace {

std::string message_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Every type that carries at least one byte, of every item that keeps one.
std::vector<PasteboardItem> take_snapshot(Pasteboard& pasteboard) {
  std::vector<PasteboardItem> snapshot;
  for (const PasteboardItem& item : pasteboard.items()) {
    PasteboardItem kept;
    for (const auto& [type, data] : item)
      if (!data.empty()) kept.emplace_back(type, data);
    if (!kept.empty()) snapshot.push_back(std::move(kept));
  }
  return snapshot;
}

void restore(Pasteboard& pasteboard, const std::vector<PasteboardItem>& snapshot) {
  if (snapshot.empty()) return;  // the pasteboard keeps the text
  pasteboard.clear_contents();
  for (const PasteboardItem& item : snapshot) pasteboard.write_item(item);
}

void paste_through_clipboard_command(const std::string& text, PasteKeystroke& keystroke,
                                     ClipboardCommand& clipboard_command, const Timing& timing) {
  try {
    clipboard_command.copy(text);
    std::this_thread::sleep_for(timing.paste_settle);
    keystroke.post_paste();
    append_debug_log("Paste: CGEvent fallback OK\n");
  } catch (...) {
    append_debug_log("Paste: all methods failed: " + message_of(std::current_exception()) + "\n");
  }
}

}  // namespace

void paste_text(const std::string& text, Pasteboard& pasteboard, PasteKeystroke& keystroke,
                ClipboardCommand& clipboard_command, const Timing& timing) {
  static std::mutex one_paste_at_a_time;
  std::lock_guard lock(one_paste_at_a_time);

  std::vector<PasteboardItem> snapshot;
  try {
    snapshot = take_snapshot(pasteboard);
    pasteboard.clear_contents();
    pasteboard.set_string(text);
    std::this_thread::sleep_for(timing.paste_settle);
    keystroke.post_paste();
    std::this_thread::sleep_for(timing.paste_restore);
  } catch (...) {
    append_debug_log("Paste ERROR: " + message_of(std::current_exception()) + "\n");
    paste_through_clipboard_command(text, keystroke, clipboard_command, timing);
    return;
  }

  // The keystroke is out: from here a failure is only logged, never followed by
  // the fallback, which would insert the text a second time.
  try {
    restore(pasteboard, snapshot);
    append_debug_log("Paste: CGEvent OK (len=" + std::to_string(code_point_count(text)) +
                     ", clipboard restored=" + (snapshot.empty() ? "False" : "True") + ")\n");
  } catch (...) {
    append_debug_log("Paste ERROR: " + message_of(std::current_exception()) + "\n");
  }
}

}  // namespace orlavo
