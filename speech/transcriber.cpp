#include "speech/transcriber.h"

#include <filesystem>
#include <thread>
#include <vector>

#include "settings/api_key.h"
#include "settings/config.h"
#include "settings/debug_log.h"
#include "base/json_text.h"
#include "base/temporary_files.h"
#include "base/unicode.h"
#include "speech/condition_audio.h"
#include "speech/http_client.h"
#include "speech/ogg_encoder.h"
#include "speech/service_address.h"
#include "speech/wav_file.h"

namespace orlavo {
namespace {

constexpr const char* NO_KEY_TEXT = "[請先設定 Groq API Key]";
constexpr const char* BAD_KEY_TEXT = "[API Key 無效，請重新設定]";
constexpr const char* BUSY_TEXT = "[API 忙碌中，請稍後再試]";
constexpr const char* TIMEOUT_TEXT = "[辨識逾時，請重試]";
constexpr const char* BAD_ADDRESS_TEXT = "[語音服務位址無效：";
constexpr std::size_t MESSAGE_LIMIT = 50;  // code points of a failure shown to the user

std::string failure_text(const std::exception& failure) {
  return "[辨識失敗: " + first_code_points(failure.what(), MESSAGE_LIMIT) + "]";
}

// The attempt's two files, removed when the attempt ends however it ends
// (after a retry it started has returned): the WAV first, then the Ogg,
// each on its own, failures ignored. Both are listed as live temporary files
// meanwhile, so a quit in the middle of the attempt removes them too.
class AttemptFiles {
 public:
  AttemptFiles(std::filesystem::path wav, std::filesystem::path ogg)
      : wav_(std::move(wav)), ogg_(std::move(ogg)) {
    track_temporary_file(wav_);
    track_temporary_file(ogg_);
  }
  ~AttemptFiles() {
    remove_temporary_file(wav_);
    remove_temporary_file(ogg_);
  }
  AttemptFiles(const AttemptFiles&) = delete;
  AttemptFiles& operator=(const AttemptFiles&) = delete;

 private:
  std::filesystem::path wav_, ogg_;
};

struct Upload {
  std::filesystem::path file;
  std::string file_name;
  std::string media_type;
};

// What the form's parts weigh: the file and the texts, without the few
// hundred bytes of boundaries and part headers.
std::uintmax_t content_bytes(const std::vector<FormPart>& parts) {
  std::uintmax_t total = 0;
  for (const FormPart& part : parts) {
    std::error_code unknown;
    const std::uintmax_t file_bytes = part.file.empty() ? 0 : std::filesystem::file_size(part.file, unknown);
    total += part.data.size() + (unknown ? 0 : file_bytes);
  }
  return total;
}

// nlohmann's messages start with an identifier like "[json.exception.x.101] ";
// the user sees only the first 50 characters, so keep the readable part.
std::string json_reason(const std::exception& e) {
  std::string_view what = e.what();
  if (!what.empty() && what.front() == '[') {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

HttpOptions transcription_options(const Timing& timing, std::uintmax_t body_bytes) {
  HttpOptions options;
  options.timeouts.connect = timing.transcribe_connect;
  options.timeouts.write = timing.transcribe_write;
  options.timeouts.read = timing.transcribe_read;
  options.timeouts.pool = timing.transcribe_pool;
  const Seconds upload{static_cast<double>(body_bytes) * 8.0 / timing.transcribe_uplink_bits_per_s};
  options.timeouts.deadline = timing.transcribe_deadline + upload;
  return options;
}

std::string parse_transcription_answer(const std::string& body) {
  ordered_json answer;
  try {
    answer = parse_json_text(body);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("answer is not JSON: " + json_reason(e));
  }
  if (!answer.is_object()) throw std::runtime_error("answer is not a JSON object");
  auto text = answer.find("text");
  if (text == answer.end()) return "";
  if (!text->is_string()) throw std::runtime_error(std::string("text is not a string but ") + text->type_name());
  return strip_white_space(text->get_ref<const std::string&>());
}

std::optional<CustomService> configured_custom_service(const ConfigRecord& cfg) {
  const std::string address = cfg.get_string(SERVICE_URL_KEY, "");
  if (address.empty()) return std::nullopt;
  return CustomService{address, cfg.get_string("model", ""), get_service_key()};
}

std::string test_speech_service(const std::optional<CustomService>& service, const std::string& language,
                                const Timing& timing) {
  Transcriber transcriber("", language, timing);
  transcriber.use_service(service);
  const std::vector<float> silence(8000);
  return transcriber.transcribe(silence, 16000);
}

// Where one attempt's request goes, with what key and model.
struct Transcriber::Target {
  std::string url;
  std::string model;
  std::string key;  // empty: no Authorization header
  std::string name;  // how the log names the service
};

Transcriber::Transcriber(std::string model_name, std::string language, Timing timing)
    : model_name(std::move(model_name)), language(std::move(language)), timing_(timing) {}

namespace {

bool usable_address(const CustomService& service) {
  try {
    checked_custom_service_address(service.base_address);
    return true;
  } catch (const ServiceAddressError&) {
    return false;
  }
}

}  // namespace

void Transcriber::load_model() {
  const std::optional<CustomService> custom = custom_service();
  _ready = custom ? usable_address(*custom) : !get_groq_key().empty();
}

bool Transcriber::is_ready() const {
  const std::optional<CustomService> custom = custom_service();
  return _ready && (custom ? usable_address(*custom) : !get_groq_key().empty());
}

void Transcriber::use_service(std::optional<CustomService> service) {
  std::lock_guard lock(service_mutex_);
  custom_ = std::move(service);
}

std::optional<CustomService> Transcriber::custom_service() const {
  std::lock_guard lock(service_mutex_);
  return custom_;
}

std::string Transcriber::transcribe(std::span<const float> audio, int sr, int _retry) {
  return _attempt(audio, sr, _retry).text;
}

Transcriber::Result Transcriber::transcribe_result(std::span<const float> audio, int sr) {
  return _attempt(audio, sr, 0);
}

Transcriber::Result Transcriber::_attempt(std::span<const float> audio, int sr, int _retry) {
  // The default service's key goes to the default service only; a chosen
  // service gets its own key, and its address is checked before anything
  // is made or sent.
  Target target;
  if (const std::optional<CustomService> custom = custom_service()) {
    try {
      target.url = checked_custom_service_address(custom->base_address) + std::string(CUSTOM_ENDPOINT);
    } catch (const ServiceAddressError& refused) {
      return {BAD_ADDRESS_TEXT + refused.user_text + "]"};
    }
    target.model = custom->model;
    target.key = custom->key;
    target.name = "Speech service";
  } else {
    target.key = get_groq_key();
    if (target.key.empty()) return {NO_KEY_TEXT};
    try {
      target.url = service_url(ENDPOINT);
    } catch (const ServiceAddressError& refused) {
      return {failure_text(refused)};
    }
    target.model = std::string(MODEL);
    target.name = "Groq";
  }

  const std::vector<float> conditioned = condition_audio(audio, sr);
  const std::filesystem::path wav_path = write_temp_wav(conditioned, sr);
  const std::filesystem::path ogg_path = ogg_path_for(wav_path);
  AttemptFiles files(wav_path, ogg_path);

  const Upload upload = encode_ogg_opus(wav_path, ogg_path, timing_.ffmpeg_limit)
                            ? Upload{ogg_path, "audio.ogg", "audio/ogg"}
                            : Upload{wav_path, "audio.wav", "audio/wav"};
  try {
    const std::vector<FormPart> parts{
        FormPart::file_upload("file", upload.file, upload.file_name, upload.media_type),
        FormPart::text("model", target.model),
        FormPart::text("language", language),
        FormPart::text("prompt", std::string(PROMPT)),
    };
    HttpHeaders headers;
    if (!target.key.empty()) headers.emplace_back("Authorization", "Bearer " + target.key);
    const HttpResponse answer =
        http_post_form(target.url, headers, parts, transcription_options(timing_, content_bytes(parts)));
    return _map_answer(target, answer.status, answer.body, conditioned, sr, _retry);
  } catch (const HttpTimeout&) {
    if (_retry >= 1) return {TIMEOUT_TEXT, true};
    // Retried from inside the handler: what the retry throws goes to the caller.
    append_debug_log(stamped(target.name + " timeout, retrying...\n"));
    return _attempt(conditioned, sr, _retry + 1);
  } catch (const HttpConnectionFailed& e) {
    return {failure_text(e), true};
  } catch (const std::exception& e) {
    return {failure_text(e)};
  }
}

// Runs inside the request's try block, so whatever a retry started here
// throws becomes "[辨識失敗: ...]" of this attempt.
Transcriber::Result Transcriber::_map_answer(const Target& target, long status, const std::string& body,
                                             std::span<const float> conditioned, int sr, int _retry) {
  if (status == 200) return {parse_transcription_answer(body)};
  if (status == 401) return {BAD_KEY_TEXT};
  const std::string code = std::to_string(status);
  if (status == 429) {
    if (_retry >= 1) return {BUSY_TEXT, true};
    append_debug_log(stamped(target.name + " 429 rate limited, retrying in 2s...\n"));
    std::this_thread::sleep_for(timing_.rate_limit_wait);
    return _attempt(conditioned, sr, _retry + 1);
  }
  if (status >= 500) {
    if (_retry >= 1) return {"[API 伺服器錯誤: " + code + "]", true};
    append_debug_log(stamped(target.name + " " + code + ", retrying in 1s...\n"));
    std::this_thread::sleep_for(timing_.server_error_wait);
    return _attempt(conditioned, sr, _retry + 1);
  }
  return {"[API 錯誤: " + code + "]"};
}

}  // namespace orlavo
