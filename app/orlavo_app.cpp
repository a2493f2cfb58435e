// Construction of the application object, the menu layout and the helpers
// that set the title icon and the status line.
#include "app/orlavo_app.h"

#include <system_error>

#include "app/app_log.h"
#include "app/processing_run.h"
#include "base/atomic_file.h"
#include "settings/debug_log.h"
#include "settings/paths.h"
#include "text/user_dict.h"

namespace orlavo {
namespace {

constexpr const char* RECORD_ITEM_TITLE = "按快捷鍵開始/停止錄音";
constexpr const char* HOTKEY_UNAVAILABLE = "⚠️ 無法啟動全域快捷鍵，請用選單的錄音項目";
constexpr const char* STATUS_DESKTOP_PENDING = "⏳ 正在等待桌面入口回應：快捷鍵稍後才能使用，可先用選單的錄音項目";
constexpr const char* NOTICE_SEPARATOR = "；";
}  // namespace

OrlavoApp::OrlavoApp(Desktop& desktop, Timing timing, std::shared_ptr<AudioInput> microphone)
    : desktop_(desktop),
      timing_(timing),
      cfg(_load_config_or_defaults()),
      dictionary(_load_dict_reporting()),
      recorder(static_cast<int>(cfg.get_int("sample_rate", 16000)),
               microphone ? std::move(microphone) : portaudio_input()),
      transcriber(cfg.get_string("model", "whisper-large-v3"), cfg.get_string("language", "zh"), timing),
      binding(parse_hotkey(cfg.get_string("hotkey", ""))) {
  set_title(ICON_LOADING);
  // What the desktop picked for this session, where it is not the usual.
  _log_desktop_methods(desktop_.session);
  for (const std::string& notice : desktop_.session.notices) _add_startup_notice(notice);
  if (desktop_.session.later) _add_startup_notice(STATUS_DESKTOP_PENDING);
  record_item = &desktop_.status_bar.item(RECORD_ITEM_TITLE, [this](MenuItem& item) { toggle_record(item); });
  const std::string notice = startup_notice_.get();
  status_item = &desktop_.status_bar.item(notice.empty() ? STATUS_LOADING : notice);
  desktop_.status_bar.remove_command(*status_item);
  desktop_.status_bar.mark_status_line(*status_item);
  _build_menu();
  // The listener first: a notice that it could not start is in place before
  // the readiness check reads the notices. A desktop still choosing its
  // methods has no listener yet: it starts with the choice.
  if (const auto later = desktop_.session.later)
    later->when_chosen([this](const SessionReport& report) { _use_late_session(report); });
  else
    _start_kb();
  _ask_for_microphone();
  try {
    background_.start([this] { _init_model(); });
  } catch (const std::system_error& error) {
    // The check only reads the key: done here, it delays the menu a moment.
    log_line(std::string("Cannot start the readiness check's thread (") + error.what() + "); checking now");
    _init_model();
  }
  try {
    // Otherwise the first dictation would wait for it: starting the audio
    // system at the first press takes a few hundred milliseconds, all of
    // them lost from the start of the recording.
    background_.start([this, conversion = configured_conversion(cfg)] {
      try {
        recorder.prepare();
        log_line("Audio system ready");
      } catch (const std::exception& error) {
        log_line(std::string("Cannot prepare the audio system: ") + error.what());
      }
      try {
        prepare_processing(conversion);
      } catch (...) {
        // The first run does it then, and reports what fails.
      }
    });
  } catch (const std::system_error&) {
    // Then the first run prepares it too.
  }
}

ordered_json OrlavoApp::_load_config_or_defaults() {
  try {
    return load_config();
  } catch (const std::exception& error) {
    // The user's file is copied aside before any later save can replace it.
    std::error_code ec;
    Backup backup;
    if (std::filesystem::is_regular_file(paths().CONFIG_FILE, ec)) backup = back_up_beside(paths().CONFIG_FILE);
    std::string log_text = std::string("Cannot load config.json (") + error.what() + "); running on the defaults";
    std::string notice = "⚠️ 無法讀取設定檔，已改用預設值";
    const std::string copy_name = backup.copy.filename().string();
    if (backup.made_now) {
      log_text += ", the file was copied to " + backup.copy.string();
      notice += "（原檔已備份為 " + copy_name + "）";
    } else if (!backup.copy.empty()) {
      log_text += ", an identical copy is already at " + backup.copy.string();
      notice += "（原檔的備份已在 " + copy_name + "）";
    }
    log_line(log_text);
    _add_startup_notice(notice);
    return DEFAULT_CONFIG();
  }
}

Dictionary OrlavoApp::_load_dict_reporting() {
  LoadedDict loaded = load_dict();
  if (loaded.has_problem()) {
    append_debug_log(loaded.log);
    _add_startup_notice(loaded.status);
  }
  return std::move(loaded.dictionary);
}

void OrlavoApp::_log_desktop_methods(const SessionReport& report) {
  for (const std::string& line : report.log_lines) log_line("Desktop: " + line);
  // Later texts of the desktop's methods (a consent dialog, a refusal).
  if (report.status_relay) report.status_relay->connect([this](const std::string& text) { set_status(text); });
}

// What construction does with the desktop's methods, once they are chosen:
// the status line says what it would have said had they been chosen at once.
void OrlavoApp::_use_late_session(const SessionReport& report) {
  {
    std::lock_guard lock(session_mutex_);
    desktop_.session = report;
    desktop_.session.later = nullptr;
  }
  _log_desktop_methods(report);
  StatusBar& bar = desktop_.status_bar;
  bar.set_visible(*methods_pending_item_, false);
  _fill_hotkey_menu(*hotkey_menu_);
  bar.set_visible(*paste_key_menu_, report.offers_paste_key_choice);
  bar.set_visible(*ask_consent_again_item_, static_cast<bool>(report.ask_paste_consent_again));
  {
    std::lock_guard lock(startup_status_mutex_);
    _drop_startup_notice(STATUS_DESKTOP_PENDING);
    for (const std::string& notice : report.notices) _add_startup_notice(notice);
    // Before the readiness check has ended, it shows them itself.
    if (_model_ready) {
      const std::string notice = startup_notice_.get();
      set_status(notice.empty() ? _ready_status() : notice);
    }
  }
  _start_kb();
}

SessionReport OrlavoApp::_session() {
  std::lock_guard lock(session_mutex_);
  return desktop_.session;
}

// Several start-up problems share the status line, one after the other.
void OrlavoApp::_add_startup_notice(const std::string& text) {
  std::string notice = startup_notice_.get();
  startup_notice_.set(notice.empty() ? text : notice + NOTICE_SEPARATOR + text);
}

void OrlavoApp::_drop_startup_notice(const std::string& text) {
  // Between separators on both sides, the notice is found only whole.
  const std::string separator = NOTICE_SEPARATOR;
  std::string notices = separator + startup_notice_.get() + separator;
  const auto at = notices.find(separator + text + separator);
  if (at == std::string::npos) return;
  notices.erase(at, separator.size() + text.size());
  notices = notices.substr(separator.size());
  if (notices.ends_with(separator)) notices.resize(notices.size() - separator.size());
  startup_notice_.set(notices);
}

void OrlavoApp::_build_menu() {
  StatusBar& bar = desktop_.status_bar;
  MenuItem& mode_menu = _build_mode_menu();
  MenuItem& text_form_menu = _build_text_form_menu();
  MenuItem& hotkey_menu = _build_hotkey_menu();
  MenuItem& dict_menu = _build_dict_menu();
  MenuItem& recent_menu = _build_recent_menu();
  MenuItem& cleanup_toggle = _build_cleanup_toggle();
  MenuItem& fullwidth_toggle = _build_fullwidth_toggle();
  MenuItem& key_item = bar.item("設定 Groq API Key...", [this](MenuItem& item) { setup_groq_key(item); });
  MenuItem& service_item = bar.item("語音服務...", [this](MenuItem& item) { setup_speech_service(item); });
  MenuItem& help_item = bar.item("使用說明", [this](MenuItem& item) { show_help(item); });
  MenuItem& permissions_item = bar.item("權限設定教學", [this](MenuItem& item) { show_permissions(item); });
  MenuItem& quit_item = bar.item("離開", [this](MenuItem& item) { quit_app(item); });
  // The retry item and the recent results show only once they have something.
  std::vector<MenuItem*> entries = {&_build_retry_item(), record_item, status_item, nullptr,
                                    &mode_menu, &text_form_menu, &hotkey_menu};
  // Where the desktop has still to choose its methods, the items that depend
  // on them are made hidden, in their places, and shown if the choice has them.
  const bool chosen_later = desktop_.session.later != nullptr;
  if (desktop_.session.offers_paste_key_choice || chosen_later) entries.push_back(&_build_paste_key_menu());
  entries.insert(entries.end(), {&dict_menu, &recent_menu, nullptr, &cleanup_toggle, &fullwidth_toggle});
  if (desktop_.login_item) entries.push_back(&_build_login_switch());
  entries.insert(entries.end(), {&key_item, &service_item, &help_item, &permissions_item});
  if (desktop_.session.ask_paste_consent_again || chosen_later) {
    ask_consent_again_item_ = &bar.item(ASK_PASTE_CONSENT_AGAIN_TITLE, [this](MenuItem&) {
      if (!desktop_.session.ask_paste_consent_again) return;
      desktop_.session.ask_paste_consent_again();
      set_status("下次貼上時，桌面會再次詢問是否允許控制鍵盤");
    });
    entries.push_back(ask_consent_again_item_);
  }
  entries.insert(entries.end(), {nullptr, &quit_item});
  bar.set_menu(std::move(entries));
  if (chosen_later) {
    bar.set_visible(*paste_key_menu_, false);
    bar.set_visible(*ask_consent_again_item_, false);
  }
}

bool OrlavoApp::_save_setting(const std::string& key, ordered_json value) {
  try {
    cfg.set_and_save(key, std::move(value));
    return true;
  } catch (const std::exception& error) {
    log_line(std::string("Cannot save config.json: ") + error.what());
    set_status("⚠️ 無法儲存設定");
    return false;
  }
}

void OrlavoApp::_start_kb() {
  // Not once quitting has begun: nothing would stop it then.
  std::lock_guard lock(kb_mutex_);
  if (left_) return;
  KeyListener& listener = desktop_.key_listener;
  listener.use_desktop_binding(cfg.get_string("hotkey", ""), [this](const std::string& text) {
    if (desktop_binding_item_) desktop_.status_bar.set_item_title(*desktop_binding_item_, text);
  });
  try {
    listener.start([this](const KeyIdentity& key) { _kp(key); },
                   [this](const KeyIdentity& key) { _kr(key); });
    kb_listener = &listener;
  } catch (const KeyListenerRefused& refused) {
    // The system withheld a permission: the hint names the setting to open.
    _report_key_listener_failure(refused.what(), refused.user_hint());
  } catch (const std::exception& error) {
    _report_key_listener_failure(error.what(), HOTKEY_UNAVAILABLE);
  }
}

// The record item still works; the user learns why the hotkey doesn't.
void OrlavoApp::_report_key_listener_failure(const std::string& reason, const std::string& notice) {
  _report_startup_problem("Cannot start the key listener: " + reason, notice);
}

// Asked at start, so that the system's prompt doesn't come in the middle of
// the first recording; a refusal would otherwise only show as recordings in
// which no speech is found.
void OrlavoApp::_ask_for_microphone() {
  desktop_.accessibility.request_microphone_access(
      [this](const std::string& log_text, const std::string& hint) { _report_startup_problem(log_text, hint); });
}

// The notice also replaces the ready text if the readiness check ends later.
void OrlavoApp::_report_startup_problem(const std::string& log_text, const std::string& notice) {
  log_line(log_text);
  std::lock_guard lock(startup_status_mutex_);
  _add_startup_notice(notice);
  set_status(startup_notice_.get());
}

void OrlavoApp::set_title(const std::string& title) { desktop_.status_bar.set_title(title); }

void OrlavoApp::set_status(const std::string& text) { desktop_.status_bar.set_item_title(*status_item, text); }

}  // namespace orlavo
