// The processing run: transcription, the hallucination screen, correction,
// cleanup, conversion to Traditional Chinese and insertion, with its log.
#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <typeinfo>

#include "app/orlavo_app.h"
#include "app/processing_run.h"
#include "insert/paste.h"
#include "settings/api_key.h"
#include "settings/debug_log.h"
#include "base/unicode.h"
#include "speech/condition_audio.h"
#include "text/cleanup.h"
#include "text/pinyin.h"
#include "text/punctuation.h"
#include "text/regional_dict.h"
#include "text/traditional.h"

namespace orlavo {
namespace {

constexpr std::size_t SHOWN_LIMIT = 60;   // code points of the result on the status line
constexpr std::size_t REASON_LIMIT = 40;  // code points of a failure's message
constexpr const char* STATUS_KEPT_LATE = "狀態：辨識逾時後才完成，未貼上（可從「最近的聽寫」複製）";
constexpr const char* STATUS_KEPT_DESKTOP_PENDING = "狀態：桌面入口還沒回應，未貼上（可從「最近的聽寫」複製）";

std::string fixed4(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

float peak_of(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                       &std::free);
  return status == 0 && readable ? readable.get() : name;
}

// The kind of the exception being handled, also inside catch (...).
std::string current_exception_kind() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  return type ? demangled(type->name()) : "unknown";
}

// The phrases that also open ordinary sentences ("YouTube", "Thank you for
// your help", "Music festival"): Whisper invents them for silence as the
// whole transcript only ("Thank you.", "you").
constexpr std::array<std::string_view, 4> WHOLE_TEXT_PATTERNS = {"you", "bye", "thank you", "music"};

bool is_latin_pattern(std::string_view pattern) {
  return std::any_of(pattern.begin(), pattern.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::u32string without_spaces_and_punctuation(std::string_view text) {
  std::u32string kept;
  for (char32_t c : to_code_points(text))
    if (!is_white_space(c) && !is_punctuation(c)) kept.push_back(c);
  return kept;
}

// Whether the text begins with the pattern as a whole word: no letter or digit
// follows it ("subscribe" is not in "subscribers").
bool begins_with_word(std::string_view text, std::string_view pattern) {
  if (!text.starts_with(pattern)) return false;
  const std::u32string rest = to_code_points(text.substr(pattern.size(), 4));
  return rest.empty() || !is_letter_or_digit(rest.front());
}

void show_quietly(const RunSink& sink, const std::string& text) noexcept {
  try {
    sink.show_status(text);
  } catch (...) {
  }
}

}  // namespace

bool is_hallucination(std::string_view text) {
  const std::string screened = lower_case(strip_white_space(text));
  // Made only to compare with: "谢谢观看" is as invented as "謝謝觀看".
  std::optional<std::string> traditional;
  const auto traditional_copy = [&]() -> const std::string& {
    if (!traditional) traditional = to_traditional(screened, DEFAULT_CONVERSION);
    return *traditional;
  };
  return std::any_of(HALLUCINATION_PATTERNS.begin(), HALLUCINATION_PATTERNS.end(), [&](std::string_view pattern) {
    if (std::find(WHOLE_TEXT_PATTERNS.begin(), WHOLE_TEXT_PATTERNS.end(), pattern) != WHOLE_TEXT_PATTERNS.end())
      return without_spaces_and_punctuation(screened) == without_spaces_and_punctuation(pattern);
    if (is_latin_pattern(pattern)) return begins_with_word(screened, pattern);
    return screened.starts_with(pattern) || traditional_copy().starts_with(pattern);
  });
}

std::string last_result_status(std::string_view text) {
  std::string shown = first_code_points(text, SHOWN_LIMIT);
  if (shown.size() < text.size()) shown += "...";
  return "上次：" + shown;
}

Corrected apply_dictionaries(std::string_view text, const Dictionary& user_dictionary) {
  RegionalCorrection regional = apply_regional_dict_noting(apply_pinyin_fix(text));
  return {apply_dict(regional.text, user_dictionary), std::move(regional.written)};
}

Conversion configured_conversion(const ConfigRecord& cfg) {
  const ordered_json value = cfg.get(CONVERSION_KEY);
  const std::optional<Conversion> named = value.is_string() ? conversion_named(value.get<std::string>()) : std::nullopt;
  return named.value_or(DEFAULT_CONVERSION);
}

std::string unknown_conversion_note(const ConfigRecord& cfg) {
  const ordered_json value = cfg.get(CONVERSION_KEY);
  if (value.is_null() || (value.is_string() && conversion_named(value.get<std::string>()))) return "";
  return "config.json: \"conversion\" is " + value.dump(-1, ' ', false, ordered_json::error_handler_t::replace) +
         ", which names no conversion; using " + conversion_name(DEFAULT_CONVERSION);
}

std::string finish_text(std::string_view text, const ConfigRecord& cfg,
                        const std::vector<std::string>& regional_words) {
  const Conversion conversion = configured_conversion(cfg);
  std::string finished = conversion == Conversion::s2t ? to_traditional(text, conversion)
                                                       : to_traditional(text, conversion, regional_words);
  if (cfg.get_bool(FULLWIDTH_PUNCTUATION_KEY, false)) finished = fullwidth_punctuation(finished);
  return finished;
}

Seconds watchdog_for(std::size_t sample_count, int sample_rate, const Timing& timing) {
  // The conditioned signal is sent at 16 kHz; as a 16-bit WAV file that is
  // two bytes a sample, with a header.
  constexpr double SENT_RATE = 16000.0, BYTES_PER_SAMPLE = 2.0, HEADER_BYTES = 44.0;
  const double seconds = sample_rate > 0 ? static_cast<double>(sample_count) / sample_rate : 0.0;
  const auto wav_bytes = static_cast<std::uintmax_t>(seconds * SENT_RATE * BYTES_PER_SAMPLE + HEADER_BYTES);
  const Seconds upload = transcription_options(timing, wav_bytes).timeouts.deadline - timing.transcribe_deadline;
  return timing.watchdog + 2 * upload;
}

void prepare_processing(Conversion conversion) {
  prepare_traditional(DEFAULT_CONVERSION);
  prepare_traditional(conversion);
  const std::vector<float> silence(16000);
  condition_audio(silence, 16000);
}

RunOutcome process_recording(const std::vector<float>& samples, const RunInputs& inputs, const RunSink& sink) {
  RunOutcome outcome;
  append_debug_log("\n--- " + log_time() + " ---\n");
  append_debug_log("Audio samples: " + std::to_string(samples.size()) + ", amp: " + fixed4(peak_of(samples)) + "\n");

  // Named in the failure report: where the run was when it failed.
  const char* stage = "transcribe";
  try {
    const int sample_rate = static_cast<int>(inputs.cfg.get_int("sample_rate", 16000));
    Transcriber::Result transcribed = inputs.transcriber.transcribe_result(samples, sample_rate);
    std::string text = std::move(transcribed.text);

    stage = "debug log";
    const char* bracket = text.empty() ? "N/A" : text.starts_with("[") ? "True" : "False";
    append_debug_log("Transcribe result: [" + text + "]\n");
    append_debug_log("Check condition: text='" + text + "', startswith_bracket=" + bracket + "\n");

    stage = "hallucination screen";
    if (!text.empty() && is_hallucination(text)) {
      append_debug_log("Filtered hallucination: [" + text + "]\n");
      text.clear();
    }

    if (text.empty()) {
      append_debug_log("SKIPPED paste: text is empty\n");
      sink.show_status(STATUS_NOTHING_RECOGNISED);
      return outcome;
    }
    if (text.starts_with("[")) {
      append_debug_log("SKIPPED paste: text starts with '[', treated as error msg\n");
      outcome.may_succeed_later = transcribed.may_succeed_later;
      sink.show_status(text);
      return outcome;
    }

    stage = "dictionaries";
    Corrected corrected = apply_dictionaries(text, inputs.user_dictionary());
    text = std::move(corrected.text);
    append_debug_log("After apply_dict: [" + text + "]\n");

    // A value other than true or false counts as true, as the cleanup switch shows it.
    if (inputs.cfg.get_bool("smart_cleanup", true)) {
      stage = "clean_transcript";
      sink.show_status(STATUS_CLEANING_UP);
      text = clean_transcript(text, get_groq_key(), inputs.mode(), inputs.timing);
      append_debug_log("After clean_transcript: [" + text + "]\n");
    }

    stage = "conversion";
    text = finish_text(text, inputs.cfg, corrected.regional_words);
    append_debug_log("Calling paste_text with: [" + text + "]\n");

    stage = "paste_text";
    outcome.pasted = text;
    sink.paste(text);
    stage = "status line";
    std::string hint = sink.paste_hint;
    if (hint.empty() && sink.paste_problem) hint = sink.paste_problem();
    sink.show_status(hint.empty() ? last_result_status(text) : hint);
  } catch (const std::exception& error) {
    const std::string message = error.what();
    append_debug_log("ERROR: " + demangled(typeid(error).name()) + ": " + message + "\n  in stage: " + stage + "\n");
    show_quietly(sink, STATUS_RUN_FAILED + first_code_points(message, REASON_LIMIT));
  } catch (...) {
    append_debug_log(stamped("CRITICAL ERROR in _process: " + current_exception_kind() +
                             ": (no message; in stage: " + stage + ")\n"));
    show_quietly(sink, STATUS_RUN_ABORTED);
  }
  return outcome;
}

void OrlavoApp::_process(std::vector<float> samples, std::uint64_t recording, std::shared_ptr<RunWatch> watch) {
  const auto user_dictionary = [this] {
    std::lock_guard lock(dictionary_mutex);
    return dictionary;
  };
  const RunInputs inputs{transcriber, cfg, user_dictionary, [this] { return _mode.get(); }, timing_};
  // After its watchdog has fired the user has been told to try again and may
  // be working elsewhere: the text is kept in the recent results, not pasted.
  // A desktop still waiting for its portals cannot paste yet: the text is
  // kept the same way.
  bool kept_late = false, kept_desktop_pending = false;
  const auto paste = [&](const std::string& text) {
    if (!watch->may_paste()) {
      kept_late = true;
      append_debug_log(stamped("Not pasted: the run ended after its watchdog had fired; the text is kept in the "
                               "recent results\n"));
    } else if (_session().later) {
      kept_desktop_pending = true;
      append_debug_log(stamped("Not pasted: the desktop's methods are not chosen yet (its portals have not "
                               "answered); the text is kept in the recent results\n"));
    } else {
      paste_text(text, desktop_, timing_);
    }
  };
  // The status line after the paste: the desktop's hint or problem speaks of
  // a paste, so not when there was none.
  const auto after_paste = [&]() -> std::string {
    if (kept_late) return STATUS_KEPT_LATE;
    if (kept_desktop_pending) return STATUS_KEPT_DESKTOP_PENDING;
    const SessionReport session = _session();
    if (!session.paste_hint.empty()) return session.paste_hint;
    return session.paste_problem ? session.paste_problem() : "";
  };
  const RunSink sink{[this](const std::string& text) { set_status(text); }, paste, "", after_paste};
  const RunOutcome outcome = process_recording(samples, inputs, sink);
  try {
    _remember(outcome, std::move(samples), recording);
  } catch (...) {
    // Only the menu's extras are missed; the run itself is over.
  }
  // Whatever happened above, the run ends here, unless its watchdog ended it
  // already: the flag may belong to a newer run by now.
  if (!watch->end()) return;
  _processing = false;
  try {
    set_title(ICON_READY);
  } catch (...) {
  }
}

}  // namespace orlavo
