// Transcriber against a real HTTP server on 127.0.0.1 and the real ffmpeg
// (or fake ones on a PATH of the test's own).
#include "speech/transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "settings/api_key.h"
#include "base/child_process.h"
#include "settings/paths.h"
#include "speech/condition_audio.h"
#include "speech/wav_file.h"
#include "tests/speech/transcriber_support.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using orlavo::testing::Answer;
using orlavo::testing::Clock;
using orlavo::testing::LocalService;
using orlavo::testing::RecordedRequest;
using orlavo::testing::ScopedEnv;
using orlavo::testing::tone;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using namespace std::chrono_literals;

constexpr const char* KEY = "gsk_test_Zq81secretvalue";
constexpr const char* ENDPOINT = "/openai/v1/audio/transcriptions";

// Shorter waits, so the table runs in seconds; ffmpeg keeps its product
// limit, which a loaded machine needs for a real encoding.
Timing fast_timing() {
  Timing timing;
  timing.rate_limit_wait = 0.4s;
  timing.server_error_wait = 0.2s;
  timing.transcribe_read = 1s;
  return timing;
}

// "[辨識失敗: {message}]" whose message is exactly `length` code points and
// begins with `start`.
MATCHER_P2(FailureCutTo, length, start, "") {
  const std::string head = "[辨識失敗: ";
  if (arg.rfind(head, 0) != 0 || arg.back() != ']') return false;
  const std::string message = arg.substr(head.size(), arg.size() - head.size() - 1);
  size_t code_points = 0;
  for (unsigned char c : message) code_points += (c & 0xc0) != 0x80;
  return code_points == static_cast<size_t>(length) && message.rfind(start, 0) == 0;
}

class TranscriberTest : public orlavo::testing::TempHomeTest {
 protected:
  void SetUp() override {
    ensure_config_dir();
    ::setenv("GROQ_API_KEY", KEY, 1);
    init_key_cache_from_environment();
  }

  std::string transcribe(std::vector<Answer> answers, std::vector<float> audio = tone(1.0)) {
    service.script(std::move(answers));
    return transcriber.transcribe(audio, 16000);
  }

  std::vector<fs::path> files_in_tmp() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_home.tmp())) found.push_back(entry.path());
    return found;
  }

  // The log's lines without their "[HH:MM:SS] " stamps; every line must have one.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream log(orlavo::testing::read_file(paths().DEBUG_LOG));
    static const std::regex stamped_line(R"(^\[\d\d:\d\d:\d\d\] (.*)$)");
    for (std::string line; std::getline(log, line);) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(line, match, stamped_line)) << line;
      lines.push_back(match.size() > 1 ? match[1].str() : line);
    }
    return lines;
  }

  // A PATH holding only a fake ffmpeg made of `script` (sh).
  std::unique_ptr<ScopedEnv> fake_ffmpeg(const std::string& script) {
    const fs::path bin = temp_home.home() / "bin";
    fs::create_directories(bin);
    if (!script.empty()) {
      orlavo::testing::write_file(bin / "ffmpeg", "#!/bin/sh\n" + script);
      fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    }
    return std::make_unique<ScopedEnv>("PATH", bin.string());
  }

  fs::path args_file() const { return temp_home.home() / "ffmpeg-args"; }

  LocalService service;
  ScopedEnv base_address{"GROQ_BASE_URL", service.base_address()};
  Transcriber transcriber{"whisper-large-v3", "zh", fast_timing()};
};

// Every request is the Part's multipart POST with the key, in field order.
void expect_well_formed(const RecordedRequest& request, const std::string& file_name,
                        const std::string& media_type) {
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, ENDPOINT);
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);
  EXPECT_THAT(request.header("Content-Type").value_or(""), StartsWith("multipart/form-data; boundary="));
  ASSERT_EQ(request.fields.size(), 4u);
  EXPECT_EQ(request.fields[0].name, "file");
  EXPECT_EQ(request.fields[0].file_name, file_name);
  EXPECT_EQ(request.fields[0].content_type, media_type);
  EXPECT_EQ(request.fields[1].name, "model");
  EXPECT_EQ(request.fields[1].content, "whisper-large-v3-turbo");
  EXPECT_EQ(request.fields[2].name, "language");
  EXPECT_EQ(request.fields[2].content, "zh");
  EXPECT_EQ(request.fields[3].name, "prompt");
  EXPECT_EQ(request.fields[3].content,
            "ChatGPT, Landing Page, iPhone, Facebook, LINE, YouTube, Instagram, Notion。繁體中文，標點符號。");
}

// ---- The outcome table, one scripted conversation per case ----

struct Case {
  const char* name;
  std::vector<Answer> answers;
  ::testing::Matcher<std::string> result;
  size_t requests;
  std::vector<std::string> log;  // without stamps
  Seconds gap_at_least{0};       // between the two requests
};

Answer with_location(int status) {
  Answer answer = Answer::json(status, "");
  answer.headers = {{"Location", "/elsewhere"}};
  return answer;
}

Answer dropped() {
  Answer answer = Answer::json(200, R"({"text":"never arrives"})");
  answer.drop_connection = true;
  return answer;
}

const Timing FAST = fast_timing();

std::vector<Case> outcome_cases() {
  return {
      {"WordIsTrimmed", {Answer::json(200, R"({"text":"  word "})")}, "word", 1, {}},
      {"EmptyObjectGivesEmptyText", {Answer::json(200, "{}")}, "", 1, {}},
      {"UnicodeSpaceIsTrimmed", {Answer::json(200, "{\"text\":\"\u3000你好\\n\"}")}, "你好", 1, {}},
      {"BracketTranscriptIsReturnedUnchanged", {Answer::json(200, R"({"text":"[笑聲] 好"})")}, "[笑聲] 好", 1, {}},
      {"Unauthorized", {Answer::json(401, "{}")}, "[API Key 無效，請重新設定]", 1, {}},
      {"BadRequestNotRetried", {Answer::json(400, "{}")}, "[API 錯誤: 400]", 1, {}},
      {"NotFoundNotRetried", {Answer::json(404, "{}")}, "[API 錯誤: 404]", 1, {}},
      {"CreatedIsAnError", {Answer::json(201, R"({"text":"x"})")}, "[API 錯誤: 201]", 1, {}},
      {"RedirectNotFollowed", {with_location(302)}, "[API 錯誤: 302]", 1, {}},
      {"RateLimitedTwice",
       {Answer::json(429, "{}"), Answer::json(429, "{}")},
       "[API 忙碌中，請稍後再試]", 2,
       {"Groq 429 rate limited, retrying in 2s..."}, FAST.rate_limit_wait},
      {"ServerErrorThenTranscript",
       {Answer::json(503, "{}"), Answer::json(200, R"({"text":"second"})")},
       "second", 2,
       {"Groq 503, retrying in 1s..."}, FAST.server_error_wait},
      {"TwoServerErrorsReportTheLast",
       {Answer::json(500, "{}"), Answer::json(502, "{}")},
       "[API 伺服器錯誤: 502]", 2,
       {"Groq 500, retrying in 1s..."}, FAST.server_error_wait},
      {"TimeoutThenRateLimit",
       {Answer::stall(), Answer::json(429, "{}")},
       "[API 忙碌中，請稍後再試]", 2,
       {"Groq timeout, retrying..."}},
      {"RateLimitThenTimeout",
       {Answer::json(429, "{}"), Answer::stall()},
       "[辨識逾時，請重試]", 2,
       {"Groq 429 rate limited, retrying in 2s..."}},
      {"NotJsonIsCutTo50CodePoints",
       {Answer::json(200, "<html>busy</html>")},
       FailureCutTo(50, "answer is not JSON: parse error"), 1, {}},
      {"ArrayIsNotAnObject", {Answer::json(200, "[1]")}, "[辨識失敗: answer is not a JSON object]", 1, {}},
      {"TextNotAString", {Answer::json(200, R"({"text":5})")}, "[辨識失敗: text is not a string but number]", 1, {}},
      {"TextNull", {Answer::json(200, R"({"text":null})")}, "[辨識失敗: text is not a string but null]", 1, {}},
      {"ConnectionDroppedMidAnswer", {dropped()}, StartsWith("[辨識失敗: "), 1, {}},
  };
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OutcomeTable : public TranscriberTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OutcomeTable, GivesTheResultAfterTheScriptedConversation) {
  const Case& c = GetParam();
  const std::string result = transcribe(c.answers);

  EXPECT_THAT(result, c.result);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), c.requests);
  for (const auto& request : requests) expect_well_formed(request, "audio.ogg", "audio/ogg");
  if (requests.size() == 2) {
    EXPECT_GE(requests[1].received - requests[0].received, c.gap_at_least);
  }
  EXPECT_EQ(log_lines(), c.log);
  EXPECT_THAT(files_in_tmp(), IsEmpty());
  EXPECT_THAT(result, Not(HasSubstr(KEY)));
  EXPECT_THAT(orlavo::testing::read_file(paths().DEBUG_LOG), Not(HasSubstr(KEY)));
}

INSTANTIATE_TEST_SUITE_P(Transcriber, OutcomeTable, ::testing::ValuesIn(outcome_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The upload ----

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

TEST_F(TranscriberTest, UploadIsAnOggOpusStreamThatDecodesAt16kHzWithTheRecordingsLength) {
  const auto audio = tone(1.5);
  ASSERT_EQ(transcribe({Answer::json(200, R"({"text":"ok"})")}, audio), "ok");

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  expect_well_formed(requests[0], "audio.ogg", "audio/ogg");
  const std::string& ogg = requests[0].fields[0].content;
  ASSERT_EQ(ogg.substr(0, 4), "OggS");
  const size_t head = ogg.find("OpusHead");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(le32(ogg, head + 12), 16000u) << "the encoder's input rate";
  // About 32 kbit/s, far below the 256 kbit/s of the WAV file.
  EXPECT_LT(ogg.size(), 1.5 * 32000 / 8 * 1.5);

  const fs::path copy = temp_home.home() / "upload.ogg";
  orlavo::testing::write_file(copy, ogg);
  ChildOptions options;
  options.limit = 10s;
  const auto decoded = run_child({"ffmpeg", "-v", "error", "-i", copy.string(), "-f", "s16le",
                                  "-ac", "1", "-ar", "16000", "-"},
                                 options);
  ASSERT_TRUE(decoded.succeeded()) << decoded.errors;
  const double samples = decoded.output.size() / 2.0;
  EXPECT_NEAR(samples, audio.size(), audio.size() * 0.01);
  EXPECT_THAT(files_in_tmp(), IsEmpty());
}

struct EncoderCase {
  const char* name;
  std::string script;  // empty: no ffmpeg on PATH at all
  bool writes_args;
};

void PrintTo(const EncoderCase& c, std::ostream* out) { *out << c.name; }

class EncoderFallback : public TranscriberTest, public ::testing::WithParamInterface<EncoderCase> {};

TEST_P(EncoderFallback, SendsTheWavFileAndLeavesNoFile) {
  auto path = fake_ffmpeg(GetParam().script);
  Timing short_limit = fast_timing();
  short_limit.ffmpeg_limit = 1s;
  Transcriber transcriber("whisper-large-v3", "zh", short_limit);
  const auto audio = tone(0.5);
  service.script({Answer::json(200, R"({"text":"ok"})")});
  const auto started = Clock::now();
  ASSERT_EQ(transcriber.transcribe(audio, 16000), "ok");
  EXPECT_LT(Clock::now() - started, short_limit.ffmpeg_limit + 4s) << "the hanging encoder was not stopped";

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  expect_well_formed(requests[0], "audio.wav", "audio/wav");
  EXPECT_EQ(requests[0].fields[0].content, wav_bytes(condition_audio(audio, 16000), 16000));
  EXPECT_THAT(files_in_tmp(), IsEmpty());

  if (GetParam().writes_args) {
    std::vector<std::string> args;
    std::istringstream lines(orlavo::testing::read_file(args_file()));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    ASSERT_EQ(args.size(), 10u);
    const fs::path wav = args[2];
    EXPECT_EQ(wav.parent_path(), temp_home.tmp());
    EXPECT_EQ(wav.extension(), ".wav");
    fs::path ogg = wav;
    ogg.replace_extension(".ogg");
    EXPECT_THAT(args, ElementsAre("-y", "-i", wav.string(), "-c:a", "libopus", "-b:a", "32k", "-ar",
                                  "16000", ogg.string()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transcriber, EncoderFallback,
    ::testing::Values(
        EncoderCase{"Absent", "", false},
        // Leaves a half-written Ogg file behind, which must still be removed.
        EncoderCase{"ExitsWithOne", "printf '%s\\n' \"$@\" > \"$HOME/ffmpeg-args\"\n"
                                    "printf 'OggS-partial' > \"${10}\"\nexit 1\n", true},
        // Its own child must die with it, or the test's PATH sleep would linger.
        EncoderCase{"Hangs", "printf '%s\\n' \"$@\" > \"$HOME/ffmpeg-args\"\n/bin/sleep 30\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TranscriberTest, RetryConditionsTheConditionedSamplesAgainWhileTheFirstFilesStillExist) {
  auto path = fake_ffmpeg("");  // WAV uploads: the samples can be compared exactly
  size_t files_during_retry = 0;
  Answer second = Answer::json(200, R"({"text":"ok"})");
  second.before_answer = [&] { files_during_retry = files_in_tmp().size(); };
  const auto audio = tone(0.5);

  ASSERT_EQ(transcribe({Answer::json(503, "{}"), second}, audio), "ok");

  const auto once = condition_audio(audio, 16000);
  const auto twice = condition_audio(once, 16000);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].fields[0].content, wav_bytes(once, 16000));
  EXPECT_EQ(requests[1].fields[0].content, wav_bytes(twice, 16000));
  EXPECT_EQ(files_during_retry, 2u);
  EXPECT_THAT(files_in_tmp(), IsEmpty());
}

// ---- Before any request ----

TEST_F(TranscriberTest, WithoutAKeyNothingIsCreatedOrSent) {
  ::unsetenv("GROQ_API_KEY");
  init_key_cache_from_environment();
  EXPECT_EQ(transcribe({Answer::json(200, R"({"text":"x"})")}), "[請先設定 Groq API Key]");
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_THAT(files_in_tmp(), IsEmpty());
}

TEST_F(TranscriberTest, AnUnsafeBaseAddressIsRefusedWithoutARequest) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://example.com", "[辨識失敗: plain http is allowed only for a loopback host]"},
      {"http://127.0.0.1.nip.io", "[辨識失敗: plain http is allowed only for a loopback host]"},
      {"ftp://127.0.0.1", "[辨識失敗: service address must use https, not ftp]"},
      {"api.groq.com", "[辨識失敗: service address is not a valid URL]"},
  };
  for (const auto& [address, expected] : cases) {
    ScopedEnv base("GROQ_BASE_URL", address);
    EXPECT_EQ(transcribe({}), expected) << address;
  }
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_THAT(files_in_tmp(), IsEmpty());
}

TEST_F(TranscriberTest, RefusedConnectionIsAFailureAndNotRetried) {
  ScopedEnv base("GROQ_BASE_URL", orlavo::testing::refused_base_address());
  EXPECT_THAT(transcribe({}), StartsWith("[辨識失敗: "));
  EXPECT_THAT(log_lines(), IsEmpty());
  EXPECT_THAT(files_in_tmp(), IsEmpty());
}

// ---- A WAV file that cannot be created ----

// A regular file where the temporary directory belongs.
void block_tmp(const fs::path& tmp) {
  fs::rename(tmp, fs::path(tmp.string() + ".moved"));
  orlavo::testing::write_file(tmp, "not a directory");
}

// Only the retry after a rate limit turns the failure into a text; elsewhere
// it passes to the caller, which reports it with its stage.
TEST_F(TranscriberTest, AnUnwritableWavFileEndsTheTranscription) {
  struct Case {
    const char* name;
    std::optional<Answer> first;  // blocks the directory as it answers; none: blocked from the start
    std::optional<std::string> text;  // none: the failure is thrown
    size_t requests;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"in a first attempt", std::nullopt, std::nullopt, 0, {}},
      {"in a retry after a rate limit", Answer::json(429, "{}"),
       "[辨識失敗: cannot create WAV file: Not a directory]", 1, {"Groq 429 rate limited, retrying in 2s..."}},
      {"in a retry after a time-out", Answer::stall(), std::nullopt, 1, {"Groq timeout, retrying..."}},
  };
  const fs::path tmp = temp_home.tmp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t requests_before = service.request_count();
    fs::remove(paths().DEBUG_LOG);
    std::vector<Answer> answers;
    if (c.first) {
      answers.push_back(*c.first);
      answers.back().before_answer = [&] { block_tmp(tmp); };
    } else {
      block_tmp(tmp);
    }
    service.script(answers);
    if (c.text) {
      EXPECT_EQ(transcriber.transcribe(tone(0.5), 16000), *c.text);
    } else {
      EXPECT_THROW(transcriber.transcribe(tone(0.5), 16000), std::system_error);
    }
    EXPECT_EQ(service.request_count() - requests_before, c.requests);
    EXPECT_EQ(fs::exists(paths().DEBUG_LOG) ? log_lines() : std::vector<std::string>{}, c.logged);
    // The directory back, for the next case.
    fs::remove(tmp);
    fs::rename(fs::path(tmp.string() + ".moved"), tmp);
  }
}

// ---- The deadline ----

TEST(TranscriptionOptions, DeadlineGrowsByTheUploadAt128kbitPerSecondAndNothingElseChanges) {
  struct Case {
    const char* name;
    std::uintmax_t body_bytes;
    Seconds deadline;
  } cases[] = {
      {"empty body", 0, 60s},
      {"a 5 s dictation as Ogg Opus at 32 kbit/s", 20'000, 61.25s},
      {"300 s as Ogg Opus", 1'200'000, 135s},
      {"300 s as WAV, the encoder failed", 9'600'044, 660.00275s},
  };
  const Timing product;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpTimeouts timeouts = transcription_options(product, c.body_bytes).timeouts;
    EXPECT_NEAR(timeouts.deadline.count(), c.deadline.count(), 1e-9);
    EXPECT_EQ(timeouts.connect, 5s);
    EXPECT_EQ(timeouts.write, 10s);
    EXPECT_EQ(timeouts.read, 15s);
    EXPECT_EQ(timeouts.pool, 5s);
  }
}

// An answer that comes after the base deadline: only a request whose upload
// takes long at the uplink rate has the time to receive it.
TEST_F(TranscriberTest, AnAnswerAfterTheBaseDeadlineArrivesOnlyWhenTheUploadEarnedTheTime) {
  struct Case {
    const char* name;
    double uplink_bits_per_s;
    std::string result;
    size_t requests;
  } cases[] = {
      {"upload counted as instant: the base deadline ends both attempts", 1e12, "[辨識逾時，請重試]", 2},
      {"upload of a few kilobytes at 8 kbit/s: seconds more", 8000.0, "late", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalService slow;
    ScopedEnv address("GROQ_BASE_URL", slow.base_address());
    Timing timing = fast_timing();
    timing.transcribe_read = 5s;
    timing.transcribe_deadline = 0.3s;
    timing.transcribe_uplink_bits_per_s = c.uplink_bits_per_s;
    slow.script({Answer::transcript("late", 0.8s), Answer::transcript("late", 0.8s)});
    EXPECT_EQ(Transcriber("whisper-large-v3", "zh", timing).transcribe(tone(1.0), 16000), c.result);
    EXPECT_EQ(slow.request_count(), c.requests);
  }
}

// ---- Readiness ----

TEST_F(TranscriberTest, ReadinessNeedsLoadModelAndAKeyAtThisMoment) {
  Transcriber fresh("whisper-large-v3", "zh");
  EXPECT_FALSE(fresh.is_ready()) << "not loaded yet";
  fresh.load_model();
  EXPECT_TRUE(fresh.is_ready());

  ::unsetenv("GROQ_API_KEY");
  init_key_cache_from_environment();
  EXPECT_FALSE(fresh.is_ready()) << "the key is gone";
  fresh.load_model();
  save_groq_key("  gsk_from_the_dialog\n");
  EXPECT_FALSE(fresh.is_ready()) << "loaded while there was no key";
  fresh.load_model();
  EXPECT_TRUE(fresh.is_ready());
}

TEST(TranscriberTiming, ProductValuesAreThoseOfTheService) {
  const Timing product;
  EXPECT_EQ(product.transcribe_connect, 5s);
  EXPECT_EQ(product.transcribe_write, 10s);
  EXPECT_EQ(product.transcribe_read, 15s);
  EXPECT_EQ(product.transcribe_pool, 5s);
  EXPECT_EQ(product.ffmpeg_limit, 10s);
  EXPECT_EQ(product.rate_limit_wait, 2s);
  EXPECT_EQ(product.server_error_wait, 1s);
}

// ---- A speech service of the user's choice ----

constexpr const char* SERVICE_KEY = "sk-own-service-Kq27";

// The chosen service gets the same request at its own address, naming its
// model, with its own key; the default service's key is in the environment
// all along and must never reach it.
TEST_F(TranscriberTest, AChosenServiceGetsItsAddressModelAndOwnKeyNeverTheGroqKey) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> authorization;
  } cases[] = {
      {"own key", SERVICE_KEY, std::string("Bearer ") + SERVICE_KEY},
      {"no key", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = service.request_count();
    transcriber.use_service(CustomService{service.base_address() + "/v1/", "large-v3-local", c.key});
    EXPECT_EQ(transcribe({Answer::transcript("你好")}), "你好");
    ASSERT_EQ(service.request_count(), before + 1);
    const RecordedRequest request = service.requests().back();
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    EXPECT_EQ(request.header("Authorization"), c.authorization);
    ASSERT_NE(request.field("model"), nullptr);
    EXPECT_EQ(request.field("model")->content, "large-v3-local");
    EXPECT_EQ(request.field("language")->content, "zh");
    EXPECT_EQ(request.field("prompt")->content, std::string(Transcriber::PROMPT));
    for (const auto& [name, value] : request.headers) EXPECT_THAT(value, Not(HasSubstr(KEY))) << name;
    for (const auto& field : request.fields) EXPECT_THAT(field.content, Not(HasSubstr(KEY))) << field.name;
  }
  // Back on the default service, the Groq key goes with the request again.
  transcriber.use_service(std::nullopt);
  EXPECT_EQ(transcribe({Answer::transcript("好")}), "好");
  EXPECT_EQ(service.requests().back().header("Authorization"), std::string("Bearer ") + KEY);
}

// Plain http to a public address is refused before a connection is tried:
// every connection of the process goes to a proxy that records it, and an
// address of a private network reaches it while a public one never does.
TEST_F(TranscriberTest, PlainHttpToAPublicAddressIsRefusedBeforeAnyConnection) {
  LocalService proxy;
  ScopedEnv through_proxy("http_proxy", proxy.base_address());
  ScopedEnv no_exceptions("no_proxy", std::nullopt);
  ScopedEnv no_exceptions_upper("NO_PROXY", std::nullopt);
  proxy.set_fallback(Answer::transcript("via proxy"));

  transcriber.use_service(CustomService{"http://10.20.30.40:8000/v1", "m", SERVICE_KEY});
  EXPECT_EQ(transcriber.transcribe(tone(1.0), 16000), "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u) << "the proxy does not see the requests; the test proves nothing";
  EXPECT_THAT(proxy.requests()[0].path, HasSubstr("10.20.30.40:8000/v1/audio/transcriptions"));

  for (const char* address : {"http://93.184.216.34/v1", "http://speech.example.com/v1"}) {
    transcriber.use_service(CustomService{address, "m", SERVICE_KEY});
    EXPECT_FALSE(transcriber.is_ready()) << address;
    EXPECT_THAT(transcriber.transcribe(tone(1.0), 16000), StartsWith("[語音服務位址無效：http:// 只能用於")) << address;
  }
  EXPECT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(service.request_count(), 0u);
  EXPECT_THAT(files_in_tmp(), IsEmpty()) << "nothing is made for a refused address";
}

TEST_F(TranscriberTest, AChosenServiceIsReadyWithoutAGroqKey) {
  ScopedEnv no_key("GROQ_API_KEY", std::nullopt);
  init_key_cache_from_environment();
  transcriber.load_model();
  EXPECT_FALSE(transcriber.is_ready());
  transcriber.use_service(CustomService{service.base_address() + "/v1", "m", ""});
  transcriber.load_model();
  EXPECT_TRUE(transcriber.is_ready());
  EXPECT_EQ(transcribe({Answer::transcript("好")}), "好");
}

TEST_F(TranscriberTest, TheConnectionTestUploadsHalfASecondOfSilenceAndReportsTheAnswer) {
  service.script({Answer::transcript("(silence)"), Answer::json(401, "{}")});
  const CustomService chosen{service.base_address() + "/v1", "tiny", SERVICE_KEY};
  EXPECT_EQ(test_speech_service(chosen, "en", fast_timing()), "(silence)");
  EXPECT_EQ(test_speech_service(chosen, "en", fast_timing()), "[API Key 無效，請重新設定]");
  ASSERT_EQ(service.request_count(), 2u);
  const RecordedRequest request = service.requests()[0];
  EXPECT_EQ(request.path, "/v1/audio/transcriptions");
  EXPECT_EQ(request.field("language")->content, "en");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + SERVICE_KEY);
}

}  // namespace
}  // namespace orlavo
