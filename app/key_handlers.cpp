// The key listener's press and release handlers: the hotkey toggles
// recording, and while capture is on every press goes to the capture. With
// hold to talk on, releasing a single-key hotkey that was held ends the
// recording its press started.
#include "app/app_log.h"
#include "app/orlavo_app.h"

namespace orlavo {
namespace {

template <typename Action>
void without_escape(Action action) noexcept {
  // A failure must not reach the listener: the next event has to arrive.
  try {
    action();
  } catch (const std::exception& error) {
    log_line(std::string("Hotkey handling failed: ") + error.what());
  } catch (...) {
    log_line("Hotkey handling failed with an unknown error");
  }
}

}  // namespace

bool OrlavoApp::_hold_to_talk(const Binding& binding, const KeyIdentity& key) const {
  return HotkeyMatcher::is_single_key(binding, key) && cfg.get_bool(HOLD_TO_TALK_KEY, false);
}

void OrlavoApp::_kp(const KeyIdentity& key) {
  if (_capturing_hotkey) {
    held_key_.reset();
    _capture_press(key);
    return;
  }
  const std::shared_ptr<const Binding> current = binding.load();
  if (!hotkey_matcher.press(*current, key)) return;
  const bool hold = _hold_to_talk(*current, key);
  // A key held down repeats its press; while a hold goes on, that is no new press.
  if (hold && held_key_ && held_key_->binding == current && _recording) return;
  held_key_.reset();
  without_escape([&] {
    if (_recording) {
      _stop_rec();
    } else if (!_processing) {
      _start_rec();
      if (hold && _recording) held_key_ = HeldKey{current, std::chrono::steady_clock::now()};
    }
  });
}

void OrlavoApp::_kr(const KeyIdentity& key) {
  if (_capturing_hotkey) {
    // Capture owns the keyboard now: the recording goes on until a press stops it.
    held_key_.reset();
    return;
  }
  const std::shared_ptr<const Binding> current = binding.load();
  hotkey_matcher.release(*current, key);
  if (!held_key_ || held_key_->binding != current || !HotkeyMatcher::is_single_key(*current, key)) return;
  const auto held_for = std::chrono::steady_clock::now() - held_key_->since;
  held_key_.reset();
  // A quick tap leaves the recording going, as without hold to talk.
  if (held_for >= timing_.hold_minimum && _recording) without_escape([&] { _stop_rec(); });
}

}  // namespace orlavo
