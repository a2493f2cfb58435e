// Whether a key for the speech service is present, and the dialog that sets one.
#include <vector>

#include "app/app_log.h"
#include "app/orlavo_app.h"
#include "base/unicode.h"
#include "settings/api_key.h"

namespace orlavo {
namespace {

// Byte offsets at which each UTF-8 code point of `text` starts.
std::vector<size_t> code_point_starts(const std::string& text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  return starts;
}

std::string key_dialog_message(const std::string& shown) {
  return "目前：" + shown + "\n"
         "\n"
         "Groq 提供免費的 Whisper 語音辨識 API，速度超快！\n"
         "\n"
         "取得步驟：\n"
         "1. 到 " + GROQ_CONSOLE_URL + " 註冊帳號\n"
         "2. 點「API Keys」→「Create API Key」\n"
         "3. 複製 Key 貼到下面\n";
}

}  // namespace

std::string masked_key(const std::string& key) {
  const std::vector<size_t> starts = code_point_starts(key);
  if (starts.size() <= 12) return "(未設定)";
  return key.substr(0, starts[8]) + "..." + key.substr(starts[starts.size() - 4]);
}

bool OrlavoApp::_load_model_and_check() {
  transcriber.load_model();
  return transcriber.is_ready();
}

std::string OrlavoApp::_ready_status() const {
  return transcriber.custom_service() ? STATUS_READY_CUSTOM : STATUS_READY;
}

// The title icon is set last in both outcomes: it is what tells that the
// readiness check has ended.
void OrlavoApp::_show_ready(const std::string& status) {
  _model_ready = true;
  set_status(status);
  set_title(ICON_READY);
}

void OrlavoApp::_show_not_ready(const std::string& status) {
  set_status(status);
  set_title(ICON_NO_KEY);
}

void OrlavoApp::_init_model() {
  try {
    _use_configured_service();
    if (_load_model_and_check()) {
      // A start-up notice stays readable; the title icon already says "ready".
      std::lock_guard lock(startup_status_mutex_);
      const std::string notice = startup_notice_.get();
      _show_ready(notice.empty() ? _ready_status() : notice);
      return;
    }
    _show_not_ready(transcriber.custom_service() ? STATUS_BAD_SERVICE_ADDRESS : STATUS_NO_KEY);
  } catch (const std::exception& error) {
    // The message names the file and the reason, never its content.
    log_line(std::string("Cannot read the API key file: ") + error.what());
    _show_not_ready(STATUS_KEY_FILE_UNREADABLE);
  }
}

void OrlavoApp::setup_groq_key(MenuItem&) {
  std::string current;
  try {
    current = get_groq_key();
  } catch (const std::exception&) {
    // An unreadable key file reads as no key here; the readiness check reported it.
  }
  TextEntryRequest request;
  request.title = "設定 Groq API Key";
  request.message = key_dialog_message(masked_key(current));
  request.ok_label = "儲存";
  request.cancel_label = "取消";
  request.width = 400;
  request.height = 25;
  const TextEntryResult answer = desktop_.status_bar.text_entry(request);
  const std::string key = strip_white_space(answer.text);
  if (!answer.ok || key.empty()) return;

  try {
    save_groq_key(key);
  } catch (const std::exception& error) {
    // The key cache already holds the new key, so this run goes on with it.
    log_line(std::string("Cannot save the API key: ") + error.what());
    desktop_.status_bar.alert("無法儲存 API Key",
                              "這次執行會使用剛輸入的 API Key，但無法把它存到檔案，下次啟動時需要重新設定。");
  }
  try {
    if (_load_model_and_check()) _show_ready(_ready_status());
  } catch (const std::exception& error) {
    log_line(std::string("Cannot read the API key after saving it: ") + error.what());
  }
}

}  // namespace orlavo
