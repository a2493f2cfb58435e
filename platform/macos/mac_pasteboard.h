#pragma once
// The general pasteboard through NSPasteboard, and Command+V through Quartz
// events.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pasteboard.h"

namespace orlavo {

// Every call runs on the main thread; a call from another thread is handed
// to it and waited for. Throws std::runtime_error when the pasteboard refuses.
class MacPasteboard : public Pasteboard {
 public:
  MacPasteboard();
  ~MacPasteboard() override;

  // What a paste writes back afterwards (mac_pasteboard_snapshot): every item
  // with every type whose data is present, in the order listed, but none of
  // the items marked concealed. Gives up, saying why, when a file promise is
  // on the pasteboard or a limit is passed (the bytes are bounded by the
  // smaller of the two limits).
  PasteboardSnapshot items(const SnapshotLimits& limits) override;
  // clearContents, then one item whose NSPasteboardTypeString comes from a
  // data provider, so the text is produced when an application asks for it.
  // The same item is marked transient and concealed (the nspasteboard.org
  // types), so clipboard managers neither keep nor show dictated text; they
  // look at the types and skip it without asking for the text, which matters
  // because the pasteboard asks a provider only once.
  void set_string(const std::string& utf8, ReadNotice on_read) override;
  // Whether changeCount is still the one right after set_string.
  bool holds_text() override;
  // clearContents, then one new NSPasteboardItem per saved item with the
  // types in order, each written with its own writeObjects: call, all in one
  // turn of the main thread. Restored items carry no marks of ours.
  bool restore(const std::vector<PasteboardItem>& items) override;
  bool keep_text() override;

  // When a snapshot was skipped because reading the pasteboard needs the
  // user's consent (macOS 15.4 and later), the status line that says how to
  // give it; the first time only, empty afterwards and before.
  std::string consent_notice_once();

  static constexpr const char* kConsentNotice =
      "已貼上；剪貼簿原本的內容這次沒有保留：要保留，請在「系統設定 → 隱私權與安全性 → 從其他 App 貼上」中允許 Orlavo";

 private:
  struct Offer;
  std::unique_ptr<Offer> offer_;  // main thread only
  std::atomic<bool> consent_missing_{false};
  std::atomic<bool> consent_told_{false};
};

// The key that types "v" with Command held in the current keyboard layout
// (key code 9, the V position, in most layouts and whenever the layout can't
// tell), down and up, made from an event source with the HID system's state,
// with the flags set to exactly Command, posted at the HID tap. Made and
// posted on the main thread; a call from another thread waits for it.
//
// Not posted, and thrown instead, while an Orlavo dialog is open (it would
// paste into the dialog) or while posting key events is not allowed (the
// system would drop it silently): the text then waits on the clipboard.
class MacPasteKeystroke : public PasteKeystroke {
 public:
  SentKeystroke post_paste() override;  // "Command+V"
  // The status line for the last post_paste when it was refused; empty when
  // it was posted.
  std::string refusal_status();

  static constexpr const char* kDialogOpenStatus = "⚠️ Orlavo 的對話框開著，沒有自動貼上：文字已複製，請按 ⌘V 貼上";
  static constexpr const char* kNotAllowedStatus =
      "⚠️ 無法模擬按鍵（輔助使用權限未開啟）：文字已複製，請按 ⌘V 貼上；設定方法見選單「權限設定教學」";

 private:
  struct Refusal {
    std::string log;     // English; empty: not refused
    std::string status;  // Traditional Chinese
  };
  static Refusal refusal_now();  // main thread

  std::mutex mutex_;
  std::string last_refusal_status_;  // under mutex_
};

}  // namespace orlavo
