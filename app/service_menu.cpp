// The dialog that chooses the speech service: the default one, or a server of
// the user's own (a Whisper server on the local network, another provider).
#include <system_error>

#include "app/app_log.h"
#include "app/orlavo_app.h"
#include "base/unicode.h"
#include "settings/api_key.h"
#include "speech/service_address.h"

namespace orlavo {
namespace {

constexpr const char* DIALOG_MESSAGE =
    "可以改用自己的 Whisper 伺服器，或其他與 OpenAI 相容的語音辨識服務。\n"
    "位址要包含版本路徑，例如 http://192.168.1.20:8000/v1；留空則使用 Groq。\n"
    "\n"
    "自訂服務只會收到下面這把它自己的金鑰；Groq API Key 只會送到 Groq。\n"
    "http:// 只能用於本機或私人網路，其他位址請用 https://。";
constexpr const char* TESTING = "正在測試連線...";

enum Field { ADDRESS, MODEL, KEY };

std::string field(const std::vector<std::string>& texts, Field which) {
  return which < static_cast<int>(texts.size()) ? strip_white_space(texts[which]) : "";
}

// The service the texts name (nothing: the default one). Throws
// ServiceAddressError for an address that may not be used.
std::optional<CustomService> service_of(const std::vector<std::string>& texts) {
  const std::string address = field(texts, ADDRESS);
  if (address.empty()) return std::nullopt;
  return CustomService{checked_custom_service_address(address), field(texts, MODEL), field(texts, KEY)};
}

std::string refusal_text(const ServiceAddressError& refused) { return "無法使用這個位址：" + refused.user_text; }

// The connection test's answer as the dialog shows it.
std::string test_outcome(const std::string& result) {
  if (result.starts_with("[")) return "連線失敗：" + result;
  if (result.empty()) return "連線成功：服務收到靜音，回答了空白的文字。";
  return "連線成功，服務回答：" + result;
}

std::string described(const std::optional<CustomService>& service) {
  if (!service) return "Speech service: Groq";
  return "Speech service: " + service->base_address + " (model " + service->model + ", " +
         (service->key.empty() ? "no key" : "with its own key") + ")";
}

}  // namespace

void OrlavoApp::_use_configured_service() {
  std::optional<CustomService> service;
  try {
    service = configured_custom_service(cfg);
  } catch (const std::exception& error) {
    log_line(std::string("Cannot read service_key.txt (") + error.what() + "); the speech service gets no key");
    service = CustomService{cfg.get_string(SERVICE_URL_KEY, ""), cfg.get_string("model", ""), ""};
  }
  transcriber.use_service(service);
  if (service) log_line(described(service));
}

void OrlavoApp::setup_speech_service(MenuItem&) {
  std::string current_key;
  try {
    current_key = get_service_key();
  } catch (const std::exception& error) {
    log_line(std::string("Cannot read service_key.txt: ") + error.what());
  }
  FormRequest request;
  request.title = "語音服務";
  request.message = DIALOG_MESSAGE;
  request.fields = {
      {"服務位址", cfg.get_string(SERVICE_URL_KEY, ""), "留空則使用 Groq", false},
      {"模型", cfg.get_string("model", ""), "例如 whisper-large-v3", false},
      {"金鑰（選填）", current_key, "服務不需要金鑰時留空", true},
  };
  request.ok_label = "儲存";
  request.cancel_label = "取消";
  request.action_label = "測試連線";
  const std::string language = cfg.get_string("language", "zh");
  request.action = [this, language](const std::vector<std::string>& texts, FormNote note) {
    std::optional<CustomService> service;
    try {
      service = service_of(texts);
    } catch (const ServiceAddressError& refused) {
      note(refusal_text(refused));  // refused before any connection
      return;
    }
    note(TESTING);
    auto test = [service, language, timing = timing_, note] {
      note(test_outcome(test_speech_service(service, language, timing)));
    };
    try {
      background_.start(test);
    } catch (const std::system_error&) {
      test();  // the dialog waits for it instead
    }
  };
  request.check = [](const std::vector<std::string>& texts) -> std::string {
    try {
      const std::optional<CustomService> service = service_of(texts);
      if (service && service->model.empty()) return "請輸入模型名稱。";
    } catch (const ServiceAddressError& refused) {
      return refusal_text(refused);
    }
    return "";
  };
  const FormResult answer = desktop_.status_bar.form(request);
  if (!answer.ok) return;
  _save_speech_service(answer.texts);
}

// Writes only what changed; the transcriber takes the new choice even when a
// write fails, as the key dialog does, and the user is told.
void OrlavoApp::_save_speech_service(const std::vector<std::string>& texts) {
  const std::optional<CustomService> service = service_of(texts);  // checked by the dialog
  try {
    if (!service) {
      cfg.erase_and_save(SERVICE_URL_KEY);
    } else {
      if (cfg.get_string(SERVICE_URL_KEY, "") != service->base_address)
        cfg.set_and_save(SERVICE_URL_KEY, service->base_address);
      if (cfg.get_string("model", "") != service->model) cfg.set_and_save("model", service->model);
    }
    const std::string key = field(texts, KEY);
    if (key != get_service_key()) save_service_key(key);
  } catch (const std::exception& error) {
    log_line(std::string("Cannot save the speech service settings: ") + error.what());
    desktop_.status_bar.alert("無法儲存語音服務設定",
                              "這次執行會使用剛輸入的設定，但無法把它存到檔案，下次啟動時需要重新設定。");
  }
  transcriber.use_service(service);
  log_line(described(service));
  try {
    if (_load_model_and_check()) {
      _show_ready(_ready_status());
      return;
    }
  } catch (const std::exception& error) {
    log_line(std::string("Cannot read the API key file: ") + error.what());
  }
  _model_ready = false;
  _show_not_ready(STATUS_NO_KEY);
}

}  // namespace orlavo
