#pragma once
// The application object: the status item with its menu, the state the menu
// commands and the dictation flow share, and the commands themselves.
#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "app/one_shot_timer.h"
#include "platform/desktop.h"
#include "settings/config.h"
#include "settings/timing.h"

namespace orlavo {

// Title icons of the status item.
inline constexpr const char* ICON_LOADING = "⏳";
inline constexpr const char* ICON_READY = "🎙️";
inline constexpr const char* ICON_NO_KEY = "⚠️";

// Status line texts of start-up and the key dialog.
inline constexpr const char* STATUS_LOADING = "狀態：載入模型中...";
inline constexpr const char* STATUS_READY = "狀態：就緒（Groq Whisper）";
inline constexpr const char* STATUS_NO_KEY = "⚠️ 請先設定 Groq API Key";
inline constexpr const char* STATUS_KEY_FILE_UNREADABLE = "⚠️ 無法讀取 API Key 檔案（groq_key.txt）";

inline constexpr const char* GROQ_CONSOLE_URL = "https://console.groq.com";

// How the key dialog shows the current key: long keys by their ends only.
std::string masked_key(const std::string& key);

class OrlavoApp {
  // The desktop comes first: every field below may use it while it is set.
  Desktop desktop_;
  Timing timing_;
  // Shown on the status line instead of the ready text when start-up had to
  // fall back on something the user should know about (an unreadable config.json).
  std::string startup_notice_;

 public:
  // Builds the status item and its menu, starts the readiness check and the
  // key listener. `desktop` must outlive the application.
  explicit OrlavoApp(Desktop& desktop, Timing timing = {});
  OrlavoApp(const OrlavoApp&) = delete;
  OrlavoApp& operator=(const OrlavoApp&) = delete;

  // Menu commands (main thread; the chosen item is ignored).
  void setup_groq_key(MenuItem& item);
  void quit_app(MenuItem& item);

  // The readiness check; runs once on its own thread.
  void _init_model();

  // Fields, in the order construction sets them.
  ConfigRecord cfg;
  // `dictionary` (the user dictionary) goes here once text/ provides load_dict.
  // `recorder` (AudioRecorder for cfg "sample_rate") goes here once audio/ lands.
  // `transcriber` (Transcriber for cfg "model" and "language") goes here once speech/ lands.
  std::atomic<bool> _recording{false};
  std::atomic<bool> _processing{false};
  // `mods`, `trigger`, `single_mod`: the hotkey binding from hotkey/ goes here.
  std::set<Key> pressed_mods;
  KeyListener* kb_listener = nullptr;
  std::atomic<bool> _model_ready{false};
  std::atomic<bool> _capturing_hotkey{false};
  std::string _mode = "typing";
  MenuItem* record_item = nullptr;
  MenuItem* status_item = nullptr;
  std::optional<std::chrono::steady_clock::time_point> _rec_start_time;
  std::optional<OneShotTimer> _rec_timer;

 private:
  ordered_json _load_config_or_defaults();
  void _build_menu();
  MenuItem& _build_mode_menu();
  MenuItem& _build_hotkey_menu();
  MenuItem& _build_dict_menu();
  MenuItem& _build_cleanup_toggle();

  void _start_kb();
  void _kp(const KeyIdentity& key);
  void _kr(const KeyIdentity& key);

  // Whether a transcription client can be used: for now, whether a key is
  // present. Throws when the key file exists but cannot be read.
  bool _load_model_and_check();
  void _show_ready(const std::string& status = STATUS_READY);
  void _show_not_ready(const std::string& status);

  void set_title(const std::string& title);
  void set_status(const std::string& text);
};

}  // namespace orlavo
