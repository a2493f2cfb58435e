#include "platform/linux/unseen_paste.h"

namespace orlavo {

void UnseenPasteWatch::set_string(const std::string& utf8, ReadNotice on_read) {
  auto paste = std::make_shared<Paste>();
  {
    std::lock_guard lock(mutex_);
    paste_ = paste;
  }
  // A read may be told after this paste is over, so the notice owns what it uses.
  pasteboard_.set_string(utf8, [paste, on_read = std::move(on_read)] {
    {
      std::lock_guard lock(paste->mutex);
      paste->last_read = std::chrono::steady_clock::now();
    }
    if (on_read) on_read();
  });
}

SentKeystroke UnseenPasteWatch::post_paste() {
  const std::shared_ptr<Paste> paste = current();
  // Only reads once the first key went out count: a clipboard manager may
  // read while the keystroke is still being set up.
  const SentKeystroke sent = keystroke_.post_paste();
  bool known = true;
  try {
    known = !focus_known_ || focus_known_();
  } catch (...) {
    known = false;
  }
  std::lock_guard lock(paste->mutex);
  paste->first_key = sent.first_key;
  paste->focus_known = known;
  return sent;
}

std::shared_ptr<UnseenPasteWatch::Paste> UnseenPasteWatch::current() {
  std::lock_guard lock(mutex_);
  return paste_;
}

std::string UnseenPasteWatch::status_after_paste() {
  const std::shared_ptr<Paste> paste = current();
  std::lock_guard lock(paste->mutex);
  const bool read_after_keystroke = paste->last_read && paste->first_key && *paste->last_read >= *paste->first_key;
  if (!paste->first_key || paste->focus_known || read_after_keystroke) return "";
  return STATUS_PASTE_NOT_SEEN;
}

}  // namespace orlavo
