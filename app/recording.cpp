// The recording controller: starts and stops recordings, shows the elapsed
// time, drops recordings too short or too quiet to send, and hands the rest
// to a processing run watched by the watchdog.
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/orlavo_app.h"
#include "audio/cues.h"
#include "settings/debug_log.h"

namespace orlavo {
namespace {

constexpr const char* ICON_RECORDING = "🔴";
constexpr const char* ICON_PROCESSING = "⏳";
constexpr const char* RECORD_ITEM_STOP = "⬛ 停止錄音";
constexpr const char* RECORD_ITEM_START = "按快捷鍵開始錄音";
constexpr const char* STATUS_TRANSCRIBING = "狀態：辨識中...";
constexpr const char* STATUS_NO_SPEECH = "狀態：未偵測到語音";
constexpr const char* STATUS_AUTO_STOPPED = "已自動停止（上限 5 分鐘）";
constexpr const char* STATUS_TIMED_OUT = "狀態：辨識逾時，請重試";
constexpr const char* STATUS_NO_MICROPHONE = "⚠️ 無法開啟麥克風：";
constexpr const char* STATUS_RUN_NOT_STARTED = "⚠️ 無法開始辨識，請重試";

// Quieter than this, a recording holds nothing the recogniser could hear,
// only what it would invent. Both tests are strict: a recording at exactly
// these levels is sent.
constexpr float SILENCE_PEAK = 0.02f;
constexpr float SILENCE_RMS = 0.005f;

constexpr double START_CUE_HZ = 520.0;

using Clock = std::chrono::steady_clock;

const char* flag(bool value) { return value ? "True" : "False"; }

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

struct Loudness {
  float peak = 0.0f;
  float rms = 0.0f;
};

// Values that are not finite can't be measured and count as silence.
Loudness loudness_of(const std::vector<float>& samples) {
  float peak = 0.0f;
  double squares = 0.0;
  for (float s : samples) {
    peak = std::max(peak, std::fabs(s));
    squares += static_cast<double>(s) * s;
  }
  const double rms = samples.empty() ? 0.0 : std::sqrt(squares / static_cast<double>(samples.size()));
  if (!std::isfinite(peak) || !std::isfinite(rms)) return {};
  return {peak, static_cast<float>(rms)};
}

}  // namespace

void OrlavoApp::toggle_record(MenuItem&) {
  if (_recording) _stop_rec();
  else _start_rec();
}

void OrlavoApp::_start_rec() {
  append_debug_log("\n" + stamped("_start_rec called. recording=" + std::string(flag(_recording)) +
                          ", processing=" + flag(_processing) + ", ready=" + flag(_model_ready) + "\n"));
  if (_recording) return;
  if (_processing.exchange(false)) set_title(ICON_READY);  // only the record item gets here
  if (!_model_ready) return;

  std::lock_guard recorder_lock(recorder_mutex_);
  bool idle = false;
  if (!_recording.compare_exchange_strong(idle, true)) return;
  std::uint64_t number;
  {
    // A new recording is the last one now: one kept for a retry goes.
    std::lock_guard lock(kept_mutex_);
    number = ++recordings_started_;
    kept_recording_.reset();
    desktop_.status_bar.set_visible(*retry_item_, false);
  }
  std::shared_ptr<void> hold = _keep_responsive();
  {
    std::lock_guard lock(rec_mutex_);
    _rec_start_time = Clock::now();
    rec_number_ = number;
    dictation_hold_ = std::move(hold);
  }
  set_title(ICON_RECORDING);
  desktop_.status_bar.set_item_title(*record_item, RECORD_ITEM_STOP);
  try {
    recorder.start();
  } catch (const std::exception& error) {
    // Stays in the recording state, so the next stop request (which finds
    // no samples) brings the controller back to idle.
    append_debug_log(stamped(std::string("recorder.start() error: ") + error.what() + "\n"));
    set_status(STATUS_NO_MICROPHONE + std::string(error.what()));
    return;
  }
  start_quietly("start cue", [length = timing_.cue_length.count()] { play_beep(START_CUE_HZ, length); });
  auto timer = std::make_shared<OneShotTimer>(background_, timing_.recording_limit, [this] { _auto_stop(); });
  {
    std::lock_guard lock(rec_mutex_);
    _rec_timer = timer;
  }
  try {
    timer->start();
  } catch (const std::system_error& error) {
    // The recording goes on; only the hotkey or the record item will end it.
    append_debug_log(stamped(std::string("Cannot start the auto-stop timer: ") + error.what() + "\n"));
  }
  start_quietly("elapsed-time ticker", [this] { _update_title(); });
  append_debug_log(stamped("Recording started (max 5min)\n"));
}

void OrlavoApp::_update_title() {
  const auto limit = static_cast<long long>(std::llround(timing_.recording_limit.count()));
  const auto countdown = static_cast<long long>(std::llround(timing_.countdown_from.count()));
  for (;;) {
    {
      // The flag is tested and the texts written under the lock that _stop_rec
      // takes to clear it, so a stopped recording's texts are never overwritten.
      std::lock_guard lock(rec_mutex_);
      if (!_recording || !_rec_start_time) return;
      const auto elapsed = static_cast<long long>(
          std::chrono::duration<double>(Clock::now() - *_rec_start_time).count());
      const long long remaining = limit - elapsed;
      if (remaining <= 0) return;
      set_title(std::string(ICON_RECORDING) + " " + std::to_string(elapsed / 60) + ":" +
                (elapsed % 60 < 10 ? "0" : "") + std::to_string(elapsed % 60));
      if (remaining <= countdown) set_status("⚠️ 剩餘 " + std::to_string(remaining) + " 秒");
    }
    if (!background_.sleep_for(timing_.ticker_period)) return;
  }
}

void OrlavoApp::_auto_stop() {
  if (!_recording) return;
  append_debug_log(stamped("Auto-stop: reached 5 min limit\n"));
  _stop_rec();
  set_status(STATUS_AUTO_STOPPED);
}

void OrlavoApp::_stop_rec() {
  append_debug_log(stamped("_stop_rec called. recording=" + std::string(flag(_recording)) + "\n"));
  std::optional<std::vector<float>> samples;
  std::uint64_t number = 0;
  std::shared_ptr<void> hold;  // let go on every way out but the hand-off
  {
    std::lock_guard recorder_lock(recorder_mutex_);
    std::shared_ptr<OneShotTimer> timer;
    std::optional<Clock::time_point> started;
    {
      std::lock_guard lock(rec_mutex_);
      if (!_recording.exchange(false)) return;
      timer = std::exchange(_rec_timer, nullptr);
      started = _rec_start_time;
      number = rec_number_;
      hold = std::exchange(dictation_hold_, nullptr);
    }
    if (timer) timer->cancel();
    if (started) {
      const double duration = std::chrono::duration<double>(Clock::now() - *started).count();
      append_debug_log(stamped("Recording duration: " + fixed(duration, 1) + "s\n"));
    }
    try {
      samples = recorder.stop();
    } catch (const std::exception& error) {
      append_debug_log(stamped(std::string("recorder.stop() error: ") + error.what() + "\n"));
      set_title(ICON_READY);
      desktop_.status_bar.set_item_title(*record_item, RECORD_ITEM_START);
      return;
    }
  }
  desktop_.status_bar.set_item_title(*record_item, RECORD_ITEM_START);
  start_quietly("stop cue", [this] { play_beep_system(desktop_.system_sound); });

  const double sample_rate = static_cast<double>(cfg.get_int("sample_rate", 16000));
  if (!samples || static_cast<double>(samples->size()) < sample_rate * timing_.minimum_recording_s) {
    set_title(ICON_READY);
    append_debug_log(stamped("Audio too short or None\n"));
    return;
  }
  const Loudness loudness = loudness_of(*samples);
  if (loudness.peak < SILENCE_PEAK || loudness.rms < SILENCE_RMS) {
    set_title(ICON_READY);
    append_debug_log(stamped("Audio too quiet (amp=" + fixed(loudness.peak, 4) + ", rms=" + fixed(loudness.rms, 4) +
                     "), skipping to prevent hallucination\n"));
    set_status(STATUS_NO_SPEECH);
    return;
  }

  // The buffer stop() returned is this stop's own; the run takes it over.
  _hand_off(std::move(*samples), number, std::move(hold));
}

// _processing is set before the thread exists, so no press in between can
// start a recording, and taken back when the thread cannot be made; the
// recording is then kept for the retry item rather than lost.
std::shared_ptr<void> OrlavoApp::_keep_responsive() {
  const auto keep_responsive = _session().keep_responsive;
  if (!keep_responsive) return nullptr;
  try {
    return keep_responsive();
  } catch (const std::exception& error) {
    append_debug_log(stamped(std::string("Cannot keep the system from slowing the dictation down: ") + error.what() +
                             "\n"));
    return nullptr;
  }
}

void OrlavoApp::_hand_off(std::vector<float> samples, std::uint64_t recording, std::shared_ptr<void> hold) {
  _processing = true;
  set_title(ICON_PROCESSING);
  set_status(STATUS_TRANSCRIBING);
  const Seconds limit = watchdog_for(samples.size(), static_cast<int>(cfg.get_int("sample_rate", 16000)), timing_);
  auto watch = std::make_shared<RunWatch>();
  // Shared, so that the samples are still here when the thread cannot be made.
  auto handed = std::make_shared<std::vector<float>>(std::move(samples));
  try {
    background_.start([this, handed, recording, watch, hold]() mutable {
      _process(std::move(*handed), recording, watch);
      hold.reset();
    });
  } catch (const std::system_error& error) {
    _processing = false;
    append_debug_log(stamped(std::string("Cannot start the processing run: ") + error.what() + "\n"));
    set_title(ICON_READY);
    set_status(STATUS_RUN_NOT_STARTED);
    _keep_for_retry(std::move(*handed), recording);
    return;
  }
  // Without a watchdog the run still ends by itself; the watchdog only cuts a hung one short.
  start_quietly("watchdog", [this, watch, limit] { _timeout_reset(*watch, limit); });
}

void OrlavoApp::start_quietly(const char* what, std::function<void()> work) {
  try {
    background_.start(std::move(work));
  } catch (const std::system_error& error) {
    append_debug_log(stamped(std::string("Cannot start the ") + what + ": " + error.what() + "\n"));
  }
}

// Watches its own run only: a run that has ended leaves its watchdog nothing
// to do, even when a newer run holds the flag by then.
void OrlavoApp::_timeout_reset(RunWatch& watch, Seconds limit) {
  if (!background_.sleep_for(limit)) return;
  if (!watch.time_out()) return;
  _processing = false;
  set_title(ICON_READY);
  set_status(STATUS_TIMED_OUT);
  append_debug_log(stamped("TIMEOUT: processing forcibly reset after " + fixed(limit.count(), 0) + "s\n"));
  start_quietly("time-out cue", [this] { play_beep_system(desktop_.system_sound); });
}

bool OrlavoApp::wait_for_background_threads(Seconds limit) const { return background_.wait_until_none(limit); }

}  // namespace orlavo
