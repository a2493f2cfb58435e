#pragma once
// The processing run: one finished recording turned into inserted text. It
// stands apart from the application object so that orlavo-cli runs exactly
// the same steps without inserting anything.
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.h"
#include "settings/timing.h"
#include "speech/transcriber.h"
#include "text/dictionary.h"
#include "text/traditional.h"

namespace orlavo {

// The phrases speech recognition invents for silence or noise, matched
// against the trimmed, lower-cased transcript (see is_hallucination).
inline constexpr std::array<std::string_view, 18> HALLUCINATION_PATTERNS = {
    "thank you", "thanks for watching", "subscribe", "like and subscribe", "please subscribe",
    "see you next time", "bye bye", "good bye", "字幕", "字幕由", "謝謝觀看", "感謝收看",
    "請訂閱", "music", "♪", "...", "you", "bye"};

inline constexpr const char* STATUS_CLEANING_UP = "狀態：整理中...";
inline constexpr const char* STATUS_NOTHING_RECOGNISED = "狀態：未辨識到文字";
inline constexpr const char* STATUS_RUN_FAILED = "狀態：辨識失敗 - ";
inline constexpr const char* STATUS_RUN_ABORTED = "狀態：辨識異常中斷";

// Whether a transcript is one of those invented phrases, by the first pattern
// that matches. "you", "bye", "thank you" and "music" match only the whole
// transcript, white space and punctuation aside; the other patterns match its
// beginning: one in Latin letters only as a whole word (no letter or digit
// after it), one in Chinese also in a Traditional copy of the transcript.
bool is_hallucination(std::string_view text);

// "上次：" and the text, cut to its first 60 code points and "..." when longer.
std::string last_result_status(std::string_view text);

// The configured conversion to Traditional Chinese: "conversion" in the
// configuration, the default when it is missing or names none.
Conversion configured_conversion(const ConfigRecord& cfg);
// The log line about a "conversion" that names no conversion; empty when the
// value is missing or fine.
std::string unknown_conversion_note(const ConfigRecord& cfg);

// The corrected text and the Taiwan words the regional dictionary wrote into it.
struct Corrected {
  std::string text;
  std::vector<std::string> regional_words;
};

// The correction stages before the cleanup, in their order: the pinyin
// homophone fix, the regional dictionary, then the user dictionary. Throws
// only when the user dictionary cannot be applied.
Corrected apply_dictionaries(std::string_view text, const Dictionary& user_dictionary);

// The stages after the cleanup, just before the paste: the configured
// conversion to Traditional Chinese, then, when switched on, full-width
// punctuation. The Taiwan conversions keep `regional_words` as the regional
// dictionary wrote them (s2twp would turn its 游標 into 遊標 and its 連接埠
// into 連線埠); s2t is OpenCC's own output, word for word.
std::string finish_text(std::string_view text, const ConfigRecord& cfg,
                        const std::vector<std::string>& regional_words);

// What a run reads from its surroundings. Each read happens when the step
// that needs it comes, so a change made meanwhile from the menu counts.
struct RunInputs {
  Transcriber& transcriber;
  const ConfigRecord& cfg;  // "sample_rate", "smart_cleanup", "conversion", "fullwidth_punctuation"
  std::function<Dictionary()> user_dictionary;   // a copy taken under the dictionary's lock
  std::function<std::string()> mode;
  Timing timing;
};

// Where a run's results go: the status line and the focused window.
struct RunSink {
  std::function<void(const std::string&)> show_status;
  std::function<void(const std::string&)> paste;
  // Shown after the paste in place of the text pasted, when the desktop
  // leaves the text on the clipboard for the user to paste.
  std::string paste_hint = {};
  // Asked after the paste when there is no paste_hint: a status line in place
  // of the text pasted when the keystroke was refused (empty: none).
  std::function<std::string()> paste_problem = {};
};

// How long a run of this many samples may take before its watchdog gives up:
// the fixed watchdog, and on top the time its uploads are allowed (the first
// attempt and its one retry), which grows with the recording, so a long
// recording on a slow line is not declared timed out while it is still sent.
// Counted for the largest body a run may send, the WAV file of the fallback.
Seconds watchdog_for(std::size_t sample_count, int sample_rate, const Timing& timing);

// One run as its watchdog sees it. Whichever comes first settles it: the run,
// by reaching its paste or its end, or the watchdog, by firing.
class RunWatch {
 public:
  // The run is about to paste: false when the watchdog has fired already, and
  // then the text must not go into a window the user has since moved on from.
  bool may_paste() { return settle(State::pasting); }
  // The run is over: false when the watchdog fired first and so has already
  // released the run's hold on the application.
  bool end() { return state_.exchange(State::ended) != State::timed_out; }
  // The watchdog fires: false when the run has reached its paste or its end.
  bool time_out() { return settle(State::timed_out); }
  bool timed_out() const { return state_ == State::timed_out; }

 private:
  enum class State { running, pasting, timed_out, ended };
  bool settle(State to) {
    State expected = State::running;
    return state_.compare_exchange_strong(expected, to);
  }
  std::atomic<State> state_{State::running};
};

// Does now what the first run would otherwise do on its way: OpenCC reads
// the configurations of the hallucination screen and of `conversion`, the
// conditioning plans its transforms.
void prepare_processing(Conversion conversion);

// What became of a run, for what the menu offers afterwards.
struct RunOutcome {
  std::optional<std::string> pasted;  // the text handed to the paste
  bool may_succeed_later = false;     // failed in a way a later try of the same recording could cure
};

// Transcribes, screens, corrects, converts and pastes one recording, logging
// every step. Every failure ends in a status text; nothing is thrown.
RunOutcome process_recording(const std::vector<float>& samples, const RunInputs& inputs, const RunSink& sink);

}  // namespace orlavo
