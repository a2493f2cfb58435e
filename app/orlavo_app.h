#pragma once
// The application object: the status item with its menu, the state the menu
// commands and the dictation flow share, and the commands themselves.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <mutex>

#include "app/detached_threads.h"
#include "app/one_shot_timer.h"
#include "app/processing_run.h"
#include "app/recent_results.h"
#include "audio/audio_recorder.h"
#include "hotkey/hotkey_matcher.h"
#include "hotkey/hotkey_spec.h"
#include "platform/desktop.h"
#include "settings/config.h"
#include "settings/timing.h"
#include "speech/transcriber.h"
#include "text/dictionary.h"

namespace orlavo {

// Title icons of the status item.
inline constexpr const char* ICON_LOADING = "⏳";
inline constexpr const char* ICON_READY = "🎙️";
inline constexpr const char* ICON_NO_KEY = "⚠️";

// Status line texts of start-up and the key dialog.
inline constexpr const char* STATUS_LOADING = "狀態：載入模型中...";
inline constexpr const char* STATUS_READY = "狀態：就緒（Groq Whisper）";
inline constexpr const char* STATUS_READY_CUSTOM = "狀態：就緒（自訂語音服務）";
inline constexpr const char* STATUS_BAD_SERVICE_ADDRESS = "⚠️ 語音服務位址無效，請從「語音服務...」重新設定";
inline constexpr const char* STATUS_NO_KEY = "⚠️ 請先設定 Groq API Key";
inline constexpr const char* STATUS_KEY_FILE_UNREADABLE = "⚠️ 無法讀取 API Key 檔案（groq_key.txt）";

inline constexpr const char* GROQ_CONSOLE_URL = "https://console.groq.com";

// How the key dialog shows the current key: long keys by their ends only.
std::string masked_key(const std::string& key);

// A text that one thread replaces while others read it, always whole.
class SharedText {
 public:
  explicit SharedText(std::string initial) : value_(std::move(initial)) {}
  std::string get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::string value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

class OrlavoApp {
  // The desktop comes first: every field below may use it while it is set.
  // Its session report changes once, on the main thread, when a desktop
  // that chose its methods late reports them: under `session_mutex_`, and
  // other threads read a copy (_session()).
  Desktop desktop_;
  std::mutex session_mutex_;
  Timing timing_;
  // Filled while the fields below are loaded; see _add_startup_notice.
  SharedText startup_notice_{""};
  // Held while a start-up notice is added and shown, and while the readiness
  // check shows what the notice says: a notice that comes from another thread
  // (the microphone's answer) is never overwritten by an older one.
  std::mutex startup_status_mutex_;

 public:
  // Builds the status item and its menu, starts the key listener and then
  // the readiness check. `desktop` must outlive the application. `microphone` is
  // the recorder's sample source: the default input device when null.
  explicit OrlavoApp(Desktop& desktop, Timing timing = {},
                     std::shared_ptr<AudioInput> microphone = nullptr);
  OrlavoApp(const OrlavoApp&) = delete;
  OrlavoApp& operator=(const OrlavoApp&) = delete;

  // Menu commands (main thread; the chosen item is ignored).
  void setup_groq_key(MenuItem& item);
  // The dialog that chooses the speech service: address, model, own key,
  // with a connection test.
  void setup_speech_service(MenuItem& item);
  void quit_app(MenuItem& item);

  // What quit_app does, from any thread (a quit signal's): stops the key
  // listener, waiting at most Timing::quit_wait for it, deletes the lock
  // file and ends the event loop.
  void quit();
  // Once the event loop has ended, however it ended (the quit command, or the
  // toolkit on its own when a session manager logs out): stops the key
  // listener and deletes the lock file as quit() does, if that has not been
  // done, cuts the background threads' sleeps short and waits up to `limit`
  // for every thread this object started to end. True when none is left, and
  // only then may the object and the desktop be destroyed.
  bool wind_down(Seconds limit);

  // The start-at-login switch (main thread).
  void _toggle_login_item(MenuItem& item);

  // Mode menu, cleanup switch and guides (main thread).
  void _set_mode(const std::string& mode_key);
  void _toggle_cleanup(MenuItem& item);
  void show_help(MenuItem& item);
  void show_permissions(MenuItem& item);

  // The conversion to Traditional Chinese and the full-width punctuation
  // switch (main thread). A failed save is reported on the status line and
  // leaves the setting as it was.
  void _set_conversion(Conversion conversion);
  void _toggle_fullwidth(MenuItem& item);

  // Hotkey menu and capture. _set_hotkey runs on the main thread for a preset
  // and on the listener thread when capture ends; a failed save is reported
  // on the status line and leaves the hotkey as it was.
  void _set_hotkey(const std::string& spec);
  void _custom_hotkey(MenuItem& item);
  void _activate_capture();  // capture timer thread
  void _finish_capture(const std::string& spec);
  void _cancel_capture();
  // A spec as the menus show it, in the words of the desktop's keyboard.
  std::string _hotkey_display(const std::string& spec) const;
  // The evdev switch of the hotkey submenu (main thread); turning it on asks first.
  void _toggle_evdev(MenuItem& item);

  // Dictionary menu (main thread). A failed save is reported on the status
  // line and the change is taken back, so memory and file agree.
  void dict_add(MenuItem& item);
  void dict_remove(MenuItem& item);
  void dict_list(MenuItem& item);

  // Recording controller. toggle_record is the record item's command (main
  // thread); _start_rec and _stop_rec also run on the listener thread, and
  // _stop_rec on the auto-stop timer's. _update_title is the elapsed-time
  // ticker, _timeout_reset the watchdog.
  void toggle_record(MenuItem& item);
  void _start_rec();
  void _stop_rec();
  void _auto_stop();
  void _update_title();
  void _timeout_reset(RunWatch& watch, Seconds limit);
  // Starts a thread whose work is not essential (a cue, the ticker, the
  // watchdog); when none can be made, that is logged and the caller goes on.
  void start_quietly(const char* what, std::function<void()> work);

  // Processing run, on a thread of its own; owns the samples. `recording`
  // numbers the recording they come from (see _hand_off). Never throws.
  void _process(std::vector<float> samples, std::uint64_t recording, std::shared_ptr<RunWatch> watch);

  // The last recording, kept in memory after a run that failed in a way a
  // later try could cure; the retry item at the top of the menu runs it again
  // (main thread). Only the last recording is kept: a new one drops it.
  void _retry_last_recording(MenuItem& item);
  // The recent results submenu (main thread): one item copies its text to the
  // clipboard, "清除" empties the list.
  void _copy_recent(std::size_t index);
  void _clear_recent(MenuItem& item);
  // The hold-to-talk switch of the hotkey submenu (main thread).
  void _toggle_hold_to_talk(MenuItem& item);

  // Whether every thread this object started (readiness check, cues, ticker,
  // run, watchdog) has ended within `limit`.
  bool wait_for_background_threads(Seconds limit) const;
  // For tests: the next `count` threads this object starts cannot be made.
  void fail_thread_starts_for_testing(int count) { background_.fail_starts_for_testing(count); }

  // The readiness check; runs once on its own thread.
  void _init_model();

  // Fields, in the order construction sets them.
  ConfigRecord cfg;
  // The user dictionary. The dictionary commands change it and processing
  // runs copy it, both under `dictionary_mutex`.
  Dictionary dictionary;
  std::mutex dictionary_mutex;
  AudioRecorder recorder;
  Transcriber transcriber;
  std::atomic<bool> _recording{false};
  std::atomic<bool> _processing{false};
  // The hotkey binding (`mods`, `trigger`, `single_mod`), replaced as one unit.
  BindingHolder binding;
  // `pressed_mods` and the press/release rules; listener thread only.
  HotkeyMatcher hotkey_matcher;
  KeyListener* kb_listener = nullptr;  // once started, under kb_mutex_
  std::mutex kb_mutex_;  // kb_listener, and the start against left_
  std::atomic<bool> left_{false};  // the listener stopped and the lock file deleted, on the way out
  std::atomic<bool> _model_ready{false};
  std::atomic<bool> _capturing_hotkey{false};
  SharedText _mode{"typing"};
  MenuItem* record_item = nullptr;
  MenuItem* status_item = nullptr;
  // Both are shared between the controller's threads under `rec_mutex_`.
  std::optional<std::chrono::steady_clock::time_point> _rec_start_time;
  std::shared_ptr<OneShotTimer> _rec_timer;
  std::uint64_t rec_number_ = 0;  // which recording (see recordings_started_), under rec_mutex_

 private:
  ordered_json _load_config_or_defaults();
  Dictionary _load_dict_reporting();
  void _report_key_listener_failure(const std::string& reason, const std::string& notice);
  void _report_startup_problem(const std::string& log_text, const std::string& notice);
  void _add_startup_notice(const std::string& text);
  void _drop_startup_notice(const std::string& text);
  void _ask_for_microphone();
  void _build_menu();
  MenuItem& _build_mode_menu();
  MenuItem& _build_hotkey_menu();
  void _fill_hotkey_menu(MenuItem& menu);
  void _build_shortcut_guide(MenuItem& menu);
  MenuItem& _build_paste_key_menu();
  void _choose_paste_key(const std::string& value);
  MenuItem& _build_dict_menu();
  MenuItem& _build_cleanup_toggle();
  MenuItem& _build_login_switch();
  void _show_login_item(MenuItem& item);
  MenuItem& _build_text_form_menu();
  MenuItem& _build_fullwidth_toggle();
  MenuItem& _build_retry_item();
  MenuItem& _build_recent_menu();
  void _add_hold_switch(MenuItem& menu);

  // The desktop's log lines and later status texts of its methods.
  void _log_desktop_methods(const SessionReport& report);
  // The methods of a desktop that chose them after construction (main thread).
  void _use_late_session(const SessionReport& report);
  SessionReport _session();

  void _start_kb();
  void _stop_kb_within(KeyListener* listener, Seconds limit);
  // Stops the key listener and deletes the lock file, the first time only.
  void _leave();
  void _kp(const KeyIdentity& key);
  void _kr(const KeyIdentity& key);
  // What a key press does while capture is on (listener thread). Never throws.
  void _capture_press(const KeyIdentity& key);

  // Mode menu, cleanup switch and guides
  MenuItem* mode_menu_ = nullptr;
  MenuItem* text_form_menu_ = nullptr;
  // Hotkey menu and capture
  MenuItem* hotkey_menu_ = nullptr;
  MenuItem* paste_key_menu_ = nullptr;  // Linux only
  // What the desktop reports of a binding it made (a shortcuts portal).
  MenuItem* desktop_binding_item_ = nullptr;
  // Shown while the desktop has still to choose its methods.
  MenuItem* methods_pending_item_ = nullptr;
  MenuItem* ask_consent_again_item_ = nullptr;
  void _add_evdev_switch(MenuItem& menu);
  // A preset (main thread) and a captured key (listener thread) can arrive
  // together: each change is saved, bound and marked whole, one after the other.
  std::mutex hotkey_change_mutex_;
  // Dictionary menu
  Dictionary _dictionary_copy();
  // Applies `change` under the lock and saves when it reports a change; a
  // failed save takes the change back. False only when the save failed.
  bool _change_dictionary(const std::function<bool(Dictionary&)>& change);

  // Retry and recent results
  MenuItem* retry_item_ = nullptr;
  MenuItem* recent_menu_ = nullptr;
  std::vector<MenuItem*> recent_slots_;
  // Hands a recording to a processing run watched by the watchdog; when no
  // thread can be made, keeps it for the retry item.
  // `hold` (see _keep_responsive) is let go once the run has ended.
  void _hand_off(std::vector<float> samples, std::uint64_t recording, std::shared_ptr<void> hold = nullptr);
  // What the desktop holds for a dictation under way (SessionReport's
  // keep_responsive); null where it has nothing, or fails to make it.
  std::shared_ptr<void> _keep_responsive();
  // After a run: the recent list and the recording kept for a retry.
  void _remember(const RunOutcome& outcome, std::vector<float> samples, std::uint64_t recording);
  void _keep_for_retry(std::vector<float> samples, std::uint64_t recording);
  void _show_recent();
  // Counts the recordings started (under kept_mutex_): a run's outcome only
  // decides about the kept recording while no newer recording has started.
  std::mutex kept_mutex_;
  std::uint64_t recordings_started_ = 0;
  std::optional<std::vector<float>> kept_recording_;
  std::mutex recent_mutex_;  // guards recent_ and the titles of its items
  RecentResults recent_;

  // Hold to talk (listener thread only): the press that started the current
  // recording, while its key is down.
  struct HeldKey {
    std::shared_ptr<const Binding> binding;
    std::chrono::steady_clock::time_point since;
  };
  std::optional<HeldKey> held_key_;
  bool _hold_to_talk(const Binding& binding, const KeyIdentity& key) const;

  // Recording controller
  // Held from claiming `_recording` through recorder.start(), and from
  // releasing it through recorder.stop(), so the recorder never starts and
  // stops at the same time on two threads.
  std::mutex recorder_mutex_;

  // Whether the transcription client can be used (a key is present). Throws
  // when the key file exists but cannot be read.
  bool _load_model_and_check();
  // The ready status line of the service in use.
  std::string _ready_status() const;
  // Points the transcriber at the service config.json names; logged.
  void _use_configured_service();
  void _save_speech_service(const std::vector<std::string>& texts);
  void _show_ready(const std::string& status);
  void _show_not_ready(const std::string& status);

  void set_title(const std::string& title);
  void set_status(const std::string& text);
  // Sets and saves one configuration value; a failed save is logged, said on
  // the status line and leaves the value as it was. False when it failed.
  bool _save_setting(const std::string& key, ordered_json value);

  std::mutex rec_mutex_;  // guards _rec_start_time, _rec_timer and dictation_hold_
  std::shared_ptr<void> dictation_hold_;  // from a recording's start to its stop

  // Recording controller: the threads it starts (cues, ticker, processing
  // runs, watchdogs). Declared last, so that when a test destroys the object
  // they have ended before any member they use goes.
  DetachedThreads background_;
};

}  // namespace orlavo
