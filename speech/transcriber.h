#pragma once
// Turns one recording into text with the speech-to-text service.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "settings/timing.h"
#include "speech/http_client.h"

namespace orlavo {

class Transcriber {
 public:
  // The request always names this model, whatever `model_name` says.
  static constexpr std::string_view MODEL = "whisper-large-v3-turbo";
  static constexpr std::string_view PROMPT =
      "ChatGPT, Landing Page, iPhone, Facebook, LINE, YouTube, Instagram, Notion。繁體中文，標點符號。";
  static constexpr std::string_view ENDPOINT = "/openai/v1/audio/transcriptions";

  Transcriber(std::string model_name, std::string language, Timing timing = {});

  // Readiness means only that an API key is present; no request is made.
  void load_model();
  bool is_ready() const;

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
  Result _attempt(std::span<const float> audio, int sr, int _retry);
  Result _map_answer(long status, const std::string& body, std::span<const float> conditioned, int sr,
                     int _retry);

  std::atomic<bool> _ready{false};
  const Timing timing_;
};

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
