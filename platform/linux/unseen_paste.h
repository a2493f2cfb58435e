#pragma once
// Where the desktop cannot say which application has the focus, the paste
// keystroke may reach one that pastes with other keys (a terminal that wants
// Control+Shift+V): nothing is pasted, and nobody reads the text. This watch
// sits between the paste and the pasteboard and keystroke to notice it, so
// the status line can say where the text is instead of showing it as pasted.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace orlavo {

inline constexpr const char* STATUS_PASTE_NOT_SEEN = "沒有偵測到貼上：文字在「最近的聽寫」裡";

class UnseenPasteWatch : public Pasteboard, public PasteKeystroke {
 public:
  // `focus_known` is asked after each keystroke: whether the desktop said
  // which application had the focus.
  UnseenPasteWatch(Pasteboard& pasteboard, PasteKeystroke& keystroke, std::function<bool()> focus_known)
      : pasteboard_(pasteboard), keystroke_(keystroke), focus_known_(std::move(focus_known)) {}

  PasteboardSnapshot items(const SnapshotLimits& limits) override { return pasteboard_.items(limits); }
  void set_string(const std::string& utf8, ReadNotice on_read) override;
  bool holds_text() override { return pasteboard_.holds_text(); }
  bool restore(const std::vector<PasteboardItem>& items) override { return pasteboard_.restore(items); }
  bool keep_text() override { return pasteboard_.keep_text(); }
  SentKeystroke post_paste() override;

  // After a paste: STATUS_PASTE_NOT_SEEN when the last keystroke went to an
  // application nobody could name and no read of the text followed it;
  // empty otherwise.
  std::string status_after_paste();

 private:
  struct Paste {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> first_key;  // of the last keystroke
    std::optional<std::chrono::steady_clock::time_point> last_read;
    bool focus_known = true;
  };

  Pasteboard& pasteboard_;
  PasteKeystroke& keystroke_;
  std::function<bool()> focus_known_;
  std::shared_ptr<Paste> current();

  std::mutex mutex_;  // paste_ itself
  std::shared_ptr<Paste> paste_ = std::make_shared<Paste>();  // the last set_string's
};

}  // namespace orlavo
