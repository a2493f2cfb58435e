// The key listener's press and release handlers: the hotkey toggles
// recording, and while capture is on every press goes to the capture.
#include "app/app_log.h"
#include "app/orlavo_app.h"

namespace orlavo {

void OrlavoApp::_kp(const KeyIdentity& key) {
  if (_capturing_hotkey) {
    _capture_press(key);
    return;
  }
  if (!hotkey_matcher.press(*binding.load(), key)) return;
  // A failure must not reach the listener: the next press has to arrive.
  try {
    if (_recording) _stop_rec();
    else if (!_processing) _start_rec();
  } catch (const std::exception& error) {
    log_line(std::string("Hotkey handling failed: ") + error.what());
  } catch (...) {
    log_line("Hotkey handling failed with an unknown error");
  }
}

void OrlavoApp::_kr(const KeyIdentity& key) {
  if (_capturing_hotkey) return;
  hotkey_matcher.release(*binding.load(), key);
}

}  // namespace orlavo
