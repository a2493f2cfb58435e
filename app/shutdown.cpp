// Quitting: the quit command, also reached by the quit signals, and the
// winding down of the background threads once the event loop has ended.
#include <filesystem>
#include <future>
#include <memory>

#include "app/app_log.h"
#include "app/orlavo_app.h"
#include "settings/paths.h"

namespace orlavo {

void OrlavoApp::quit_app(MenuItem&) { quit(); }

void OrlavoApp::quit() {
  _leave();
  desktop_.status_bar.quit();
}

void OrlavoApp::_leave() {
  KeyListener* listener = nullptr;
  {
    // A listener that starts late (with the desktop's methods) either has
    // started by now, and is stopped here, or never will.
    std::lock_guard lock(kb_mutex_);
    if (left_.exchange(true)) return;
    listener = kb_listener;
  }
  _stop_kb_within(listener, timing_.quit_wait);
  std::error_code ignored;  // already gone or not removable: nothing to do about it now
  std::filesystem::remove(paths().LOCK_FILE, ignored);
}

// The listener's stop waits for its thread, which may be inside a handler that
// itself waits, for a sound server that does not answer, say: quitting waits
// for the stop only so long, and then goes on without it.
void OrlavoApp::_stop_kb_within(KeyListener* listener, Seconds limit) {
  if (!listener) return;
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  try {
    background_.start([listener, stopped] {
      try {
        listener->stop();
      } catch (const std::exception&) {
        // Quitting goes on: the listener ends with the process anyway.
      }
      stopped->set_value();
    });
  } catch (const std::exception&) {
    log_line("Quit: no thread to stop the key listener on; quitting without stopping it");
    return;
  }
  if (done.wait_for(limit) != std::future_status::ready)
    log_line("Quit: the key listener did not stop in time; quitting without it");
}

bool OrlavoApp::wind_down(Seconds limit) {
  _leave();
  {
    // A recording still running is dropped: its auto-stop must not fire.
    std::lock_guard lock(rec_mutex_);
    if (_rec_timer) _rec_timer->cancel();
  }
  background_.end_sleeps();
  if (background_.wait_until_none(limit)) return true;
  log_line("Quit: background work still running; ending without tearing the desktop down");
  return false;
}

}  // namespace orlavo
