// A hostile speech and chat service: every way it can misbehave ends in the
// right text within the bound the time-outs and deadlines imply, with the
// attempt's files removed, memory bounded and no redirect followed. Each
// case prints its time to the result; ORLAVO_PRODUCT_TIMING=1 runs the same
// cases with the product's time-outs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "settings/api_key.h"
#include "settings/paths.h"
#include "speech/transcriber.h"
#include "tests/reliability/reliability_support.h"
#include "tests/speech/transcriber_support.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_home.h"
#include "text/cleanup.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using orlavo::testing::Answer;
using orlavo::testing::LocalService;
using orlavo::testing::ResettingPort;
using orlavo::testing::ScopedEnv;
using orlavo::testing::SilentPort;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* KEY = "gsk_hostile_Qm42secretvalue";
constexpr std::size_t ONE_GB = std::size_t(1) << 30;
// What an attempt may take beyond its time-outs on a loaded machine: the
// conditioning and ffmpeg's encoding of one second of sound.
constexpr double ATTEMPT_OVERHEAD_S = 5.0;

// The hostile services a case can point the client at.
struct Services {
  LocalService service;
  LocalService elsewhere;  // where redirects point
  SilentPort silent;
  ResettingPort resetting{512};
};

struct HostileCase {
  const char* name;
  // Scripts the services and returns the base address to use.
  std::function<std::string(Services&)> arrange;
  ::testing::Matcher<std::string> transcript;  // what transcribe() gives
  int attempts;                                 // transcription requests made
  // The time-outs' bound on one transcription attempt, before overhead.
  std::function<Seconds(const Timing&)> attempt_bound;
  // The bound on the chat request.
  std::function<Seconds(const Timing&)> chat_bound;
};

Seconds no_wait(const Timing&) { return Seconds(0); }

std::vector<HostileCase> hostile_cases() {
  const Seconds drip = orlavo::testing::drip_interval();
  return {
      {"AcceptsAndNeverAnswers",
       [](Services& s) { s.service.set_fallback(Answer::stall()); return s.service.base_address(); },
       "[辨識逾時，請重試]", 2, [](const Timing& t) { return t.transcribe_read; },
       [](const Timing& t) { return t.chat_read; }},
      {"NeverReadsTheUpload", [](Services& s) { return s.silent.base_address(); }, "[辨識逾時，請重試]", 2,
       [](const Timing& t) { return std::max(t.transcribe_read, t.transcribe_write); },
       [](const Timing& t) { return std::max(t.chat_read, t.chat_write); }},
      {"DripsOneByteAtATime",
       [drip](Services& s) { s.service.set_fallback(Answer::drip(drip)); return s.service.base_address(); },
       "[辨識逾時，請重試]", 2, [](const Timing& t) { return t.transcribe_deadline; },
       [](const Timing& t) { return t.chat_deadline; }},
      {"AnswersAGigabyte",
       [](Services& s) { s.service.set_fallback(Answer::huge(ONE_GB)); return s.service.base_address(); },
       "[辨識失敗: answer longer than 4194304 bytes]", 1, [](const Timing& t) { return t.transcribe_deadline; },
       [](const Timing& t) { return t.chat_deadline; }},
      {"ResetsMidUpload", [](Services& s) { return s.resetting.base_address(); },
       AllOf(StartsWith("[辨識失敗: "), Not(HasSubstr(KEY))), 1,
       [](const Timing& t) { return t.transcribe_read; }, [](const Timing& t) { return t.chat_read; }},
      {"InvalidUtf8InText",
       [](Services& s) {
         s.service.set_fallback(Answer::json(200, "{\"text\":\"ok \xff\xfe \xc3\x28\"}"));
         return s.service.base_address();
       },
       StartsWith("[辨識失敗: answer is not JSON: "), 1, no_wait, no_wait},
      {"RateLimitStorm",
       [](Services& s) { s.service.set_fallback(Answer::json(429, R"({"error":"slow down"})")); return s.service.base_address(); },
       "[API 忙碌中，請稍後再試]", 2, [](const Timing& t) { return t.rate_limit_wait; }, no_wait},
      {"ServerErrorStorm",
       [](Services& s) { s.service.set_fallback(Answer::json(503, R"({"error":"down"})")); return s.service.base_address(); },
       "[API 伺服器錯誤: 503]", 2, [](const Timing& t) { return t.server_error_wait; }, no_wait},
      {"RedirectsElsewhere",
       [](Services& s) {
         s.elsewhere.set_fallback(Answer::json(200, R"({"text":"followed"})"));
         s.service.set_fallback(Answer::redirect(307, s.elsewhere.base_address() + "/openai/v1/x"));
         return s.service.base_address();
       },
       "[API 錯誤: 307]", 1, no_wait, no_wait},
      {"PermanentRedirect",
       [](Services& s) {
         s.elsewhere.set_fallback(Answer::json(200, R"({"text":"followed"})"));
         s.service.set_fallback(Answer::redirect(301, s.elsewhere.base_address() + "/"));
         return s.service.base_address();
       },
       "[API 錯誤: 301]", 1, no_wait, no_wait},
  };
}

class HostileServiceTest : public orlavo::testing::TempHomeTest,
                           public ::testing::WithParamInterface<HostileCase> {
 protected:
  void SetUp() override {
    ensure_config_dir();
    ::setenv("GROQ_API_KEY", KEY, 1);
    init_key_cache_from_environment();
  }

  std::vector<fs::path> files_in_tmp() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_home.tmp())) found.push_back(entry.path());
    return found;
  }

  void report(const char* level, double seconds, double bound, const std::string& result) {
    std::printf("[ hostile  ] %s %s: %.2f s (bound %.1f s) -> %s\n", level, GetParam().name, seconds, bound,
                result.c_str());
    RecordProperty(std::string(level) + "_seconds", std::to_string(seconds));
  }

  const Timing timing = orlavo::testing::hostile_timing();
  Services services;
};

TEST_P(HostileServiceTest, TranscriptionEndsWithTheRightTextInTime) {
  const HostileCase& c = GetParam();
  ScopedEnv base("GROQ_BASE_URL", c.arrange(services));
  Transcriber transcriber("whisper-large-v3", "zh", timing);
  const orlavo::testing::ResidentGrowth memory;

  const auto start = std::chrono::steady_clock::now();
  const std::string result = transcriber.transcribe(orlavo::testing::tone(1.0), 16000);
  const double took = orlavo::testing::seconds_since(start);

  const double waits = c.attempt_bound(timing).count();
  const double bound = c.attempts * (waits + ATTEMPT_OVERHEAD_S);
  report("transcribe", took, bound, result);
  EXPECT_THAT(result, c.transcript);
  EXPECT_THAT(result, Not(HasSubstr(KEY)));
  EXPECT_LT(took, bound);
  // Every attempt removed its WAV and Ogg files.
  EXPECT_THAT(files_in_tmp(), ::testing::IsEmpty());
  if (c.attempts == 2 && std::string(c.name) != "NeverReadsTheUpload" && std::string(c.name) != "ResetsMidUpload") {
    EXPECT_EQ(services.service.request_count(), 2u);
  }
  // A redirect is an answer, never followed.
  EXPECT_EQ(services.elsewhere.request_count(), 0u);
  // No answer is held whole: the gigabyte is cut off after the size cap.
  EXPECT_LT(services.service.streamed_bytes(), 256u << 20);
  EXPECT_LT(memory.peak_mib(), 64.0);
}

TEST_P(HostileServiceTest, CleanupGivesBackTheTextInTime) {
  const HostileCase& c = GetParam();
  ScopedEnv base("GROQ_BASE_URL", c.arrange(services));
  const std::string text = "這是一段需要校對的語音辨識文字";
  const orlavo::testing::ResidentGrowth memory;

  const auto start = std::chrono::steady_clock::now();
  const std::string result = clean_transcript(text, KEY, "typing", timing);
  const double took = orlavo::testing::seconds_since(start);

  // One request, no retries: its time-outs and a little slack bound it.
  const double bound = c.chat_bound(timing).count() + 2.0;
  report("cleanup", took, bound, result);
  EXPECT_EQ(result, text);
  EXPECT_LT(took, bound);
  EXPECT_EQ(services.elsewhere.request_count(), 0u);
  EXPECT_LT(services.service.streamed_bytes(), 256u << 20);
  EXPECT_LT(memory.peak_mib(), 64.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileServiceTest, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orlavo
