#pragma once
// Turns one recording into text with the speech-to-text service.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/timing.h"
#include "speech/http_client.h"

namespace orlavo {

// A speech service the user chose in place of the default one: an
// OpenAI-compatible server, addressed with its version path
// ("http://192.168.1.20:8000/v1"), that gets the same request at
// "{base_address}/audio/transcriptions" naming `model`. It is sent its own
// key, or none; never the default service's key.
struct CustomService {
  std::string base_address;  // checked before every request
  std::string model;
  std::string key;  // empty: no Authorization header
};

class Transcriber {
 public:
  // The request always names this model, whatever `model_name` says.
  static constexpr std::string_view MODEL = "whisper-large-v3-turbo";
  static constexpr std::string_view PROMPT =
      "ChatGPT, Landing Page, iPhone, Facebook, LINE, YouTube, Instagram, Notion。繁體中文，標點符號。";
  static constexpr std::string_view ENDPOINT = "/openai/v1/audio/transcriptions";
  static constexpr std::string_view CUSTOM_ENDPOINT = "/audio/transcriptions";

  Transcriber(std::string model_name, std::string language, Timing timing = {});

  // Readiness means only that an API key is present, or that a chosen
  // service has an address that may be used; no request is made.
  void load_model();
  bool is_ready() const;

  // Where the following requests go: a chosen service, or the default one
  // (with the key of get_groq_key) when nothing. Any thread.
  void use_service(std::optional<CustomService> service);
  std::optional<CustomService> custom_service() const;

  // Conditions the samples, writes and encodes them, uploads them and returns
  // the transcript (possibly empty) or an error text beginning with "[". A
  // rate limit, a server error or a time-out gets one retry, run by calling
  // this again with `_retry` + 1. Blocks for as long as the request takes.
  // A WAV file that cannot be written, a key file that cannot be read and a
  // log that cannot be written in a first attempt pass to the caller.
  std::string transcribe(std::span<const float> audio, int sr = 16000, int _retry = 0);

  // The same, also telling whether a failure is one that a later try of the
  // same recording could cure: a time-out, a rate limit, a server error, or
  // a connection that could not be made or broke off.
  struct Result {
    std::string text;
    bool may_succeed_later = false;
  };
  Result transcribe_result(std::span<const float> audio, int sr = 16000);

  const std::string model_name;  // carried, never sent
  const std::string language;    // sent as the form field "language"

 private:
  struct Target;
  Result _attempt(std::span<const float> audio, int sr, int _retry);
  Result _map_answer(const Target& target, long status, const std::string& body,
                     std::span<const float> conditioned, int sr, int _retry);

  std::atomic<bool> _ready{false};
  mutable std::mutex service_mutex_;
  std::optional<CustomService> custom_;
  const Timing timing_;
};

// Settings of the speech service from config.json ("service_url", "model")
// and service_key.txt; nothing while "service_url" is absent or empty. The
// address is checked only when a request is made. Throws when the key file
// exists but cannot be read.
class ConfigRecord;
std::optional<CustomService> configured_custom_service(const ConfigRecord& cfg);

// One short upload of silence to `service` (the default service when
// nothing), made as a dictation's request is: the transcript or the error text.
std::string test_speech_service(const std::optional<CustomService>& service, const std::string& language,
                                const Timing& timing);

// The time-outs of one transcription request whose body weighs `body_bytes`.
// The deadline for the whole request grows with the body, by the time it
// takes to send at the slowest uplink served, so a long recording on a slow
// line is not cut off while it still makes progress; a stalled upload is
// still ended by the write time-out.
HttpOptions transcription_options(const Timing& timing, std::uintmax_t body_bytes);

// The transcript in a 200 answer's body: the field "text" of a JSON object,
// trimmed; "" when absent. Throws std::runtime_error for anything else (not
// JSON, not an object, "text" not a string), which fails the request.
std::string parse_transcription_answer(const std::string& body);

}  // namespace orlavo
