// orlavo-cli as a user runs it: a real process with its own HOME, talking to
// a local HTTP server through GROQ_BASE_URL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/child_process.h"
#include "base/json_text.h"
#include "settings/paths.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using orlavo::testing::Answer;
using orlavo::testing::LocalService;
using orlavo::testing::write_file;
using ::testing::HasSubstr;

constexpr const char* KEY = "gsk_cli_test_key_0123456789";


// A 16-bit PCM WAV file; `frames` holds one vector of samples per channel.
void write_wav(const fs::path& path, int rate, const std::vector<std::vector<float>>& channels) {
  const auto count = static_cast<uint32_t>(channels[0].size());
  const auto channel_count = static_cast<uint16_t>(channels.size());
  std::string data;
  for (uint32_t i = 0; i < count; ++i)
    for (const auto& channel : channels) {
      const auto value = static_cast<int16_t>(std::lround(channel[i] * 32767.0f));
      data.append(reinterpret_cast<const char*>(&value), 2);
    }
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + static_cast<uint32_t>(data.size()));
  out << "WAVEfmt ";
  u32(16), u16(1), u16(channel_count), u32(rate), u32(rate * 2 * channel_count), u16(2 * channel_count), u16(16);
  out << "data";
  u32(static_cast<uint32_t>(data.size()));
  out << data;
}

std::vector<float> tone(double seconds, int rate, float amplitude = 0.3f) {
  std::vector<float> samples(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / rate));
  return samples;
}

std::vector<float> negated(std::vector<float> samples) {
  for (float& s : samples) s = -s;
  return samples;
}

// What the header of a WAV file says, and its float samples when it holds floats.
struct WavContent {
  uint16_t format = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  std::vector<float> samples;
};

WavContent read_float_wav(const fs::path& path) {
  const std::string bytes = orlavo::testing::read_file(path);
  WavContent wav;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (id == "fmt ") {
      std::memcpy(&wav.format, bytes.data() + at + 8, 2);
      std::memcpy(&wav.channels, bytes.data() + at + 10, 2);
      std::memcpy(&wav.rate, bytes.data() + at + 12, 4);
    } else if (id == "data" && wav.format == 3) {
      wav.samples.resize(size / 4);
      std::memcpy(wav.samples.data(), bytes.data() + at + 8, size);
    }
    at += 8 + size + (size & 1);
  }
  return wav;
}

class CliTest : public orlavo::testing::TempHomeTest {
 protected:
  CliTest() {
    ::setenv("GROQ_BASE_URL", service.base_address().c_str(), 1);
    ::setenv("GROQ_API_KEY", KEY, 1);
  }
  ~CliTest() override { ::unsetenv("GROQ_BASE_URL"); }

  ChildResult cli(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    args.insert(args.begin(), ORLAVO_CLI);
    ChildOptions options;
    options.input = std::move(input);
    options.limit = std::chrono::seconds(30);
    return run_child(args, options);
  }

  fs::path sound(const std::string& name, int rate, const std::vector<std::vector<float>>& channels) {
    const fs::path path = temp_home.home() / name;
    write_wav(path, rate, channels);
    return path;
  }

  void write_data_file(const fs::path& path, const std::string& content) {
    fs::create_directories(temp_home.data_dir());
    write_file(path, content);
  }

  LocalService service;
};

TEST_F(CliTest, UsageMistakesExitWith2AndProblemsWith1) {
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"transcribe"}, 2},
      {{"condition", "only-one"}, 2},
      {{"correct", "--bogus"}, 2},
      {{"correct", "--mode"}, 2},
      {{"transcribe", "/no/such/file.wav"}, 1},
      {{"process", "/no/such/file.wav"}, 1},
  };
  for (const auto& [args, status] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ChildResult result = cli(args);
    EXPECT_EQ(result.outcome, ChildResult::Outcome::exited);
    EXPECT_EQ(result.exit_status, status);
    EXPECT_EQ(result.output, "");
    EXPECT_THAT(result.errors, HasSubstr(status == 2 ? "usage:" : "cannot read /no/such/file.wav"));
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(CliTest, CorrectAppliesTheDictionariesAndConvertsToTraditional) {
  write_data_file(paths().DICT_FILE, R"({"欧拉沃": "Orlavo"})");
  const ChildResult result = cli({"correct"}, "欧拉沃让软件开发更快\n\n");
  EXPECT_TRUE(result.succeeded()) << result.errors;
  EXPECT_EQ(result.output, "Orlavo讓軟體開發更快\n\n") << "one line end removed, one added";
  EXPECT_EQ(service.request_count(), 0u) << "no cleanup unless asked for";
}

TEST_F(CliTest, CorrectWithCleanupAsksTheChatService) {
  service.script({Answer::json(200, R"({"choices": [{"message": {"content": "我们明天开会。"}}]})")});
  const ChildResult result = cli({"correct", "--cleanup", "--mode", "meeting"}, "那个我们明天开会吧");
  EXPECT_TRUE(result.succeeded()) << result.errors;
  EXPECT_EQ(result.output, "我們明天開會。\n");
  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/openai/v1/chat/completions");
  EXPECT_EQ(service.requests()[0].header("Authorization"), std::string("Bearer ") + KEY);

  ::unsetenv("GROQ_API_KEY");
  const ChildResult keyless = cli({"correct", "--cleanup"}, "那个我们明天开会吧");
  EXPECT_EQ(keyless.exit_status, 1);
  EXPECT_THAT(keyless.errors, HasSubstr("API key"));
  EXPECT_THAT(keyless.errors, ::testing::Not(HasSubstr(KEY)));
}

TEST_F(CliTest, TranscribePrintsTheTranscriptOrReportsTheErrorText) {
  const fs::path stereo = sound("stereo.wav", 44100, {tone(1.0, 44100), tone(1.0, 44100)});
  service.script({Answer::transcript("檔案裡的一句話"), Answer::json(401, R"({"error": {"message": "bad key"}})")});

  const ChildResult result = cli({"transcribe", stereo.string()});
  EXPECT_TRUE(result.succeeded()) << result.errors;
  EXPECT_EQ(result.output, "檔案裡的一句話\n");
  const auto requests = service.requests();  // a copy: the field below points into it
  ASSERT_EQ(requests.size(), 1u);
  const auto* file = requests[0].field("file");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->content.empty());

  const ChildResult refused = cli({"transcribe", stereo.string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.output, "");
  EXPECT_THAT(refused.errors, HasSubstr("[API Key 無效，請重新設定]"));
}

TEST_F(CliTest, StartedWithSigchldIgnoredStillSeesFfmpegSucceed) {
  // Some launchers start programs with SIGCHLD ignored, which makes every
  // child's exit status impossible to collect; the CLI takes the default back,
  // so the encoder's success counts and the Ogg file is what goes up.
  const fs::path file = sound("speech.wav", 16000, {tone(1.0, 16000)});
  service.script({Answer::transcript("一句話")});
  ChildOptions options;
  options.limit = std::chrono::seconds(30);
  const ChildResult result =
      run_child({"sh", "-c", "trap '' CHLD; exec \"$@\"", "sh", ORLAVO_CLI, "transcribe", file.string()}, options);
  EXPECT_TRUE(result.succeeded()) << result.errors;
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto* upload = requests[0].field("file");
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->file_name, "audio.ogg");
}

TEST_F(CliTest, ProcessPrintsWhatWouldBeInsertedAndTheFinalStatus) {
  write_data_file(paths().CONFIG_FILE, R"({"smart_cleanup": false})");
  const fs::path file = sound("speech.wav", 16000, {tone(1.0, 16000)});
  struct Case {
    Answer answer;
    ordered_json expected;
  };
  const std::vector<Case> cases = {
      {Answer::transcript("我们开会讨论软件开发"), {{"text", "我們開會討論軟體開發"}, {"status", "上次：我們開會討論軟體開發"}}},
      {Answer::transcript("Thank you."), {{"text", nullptr}, {"status", "狀態：未辨識到文字"}}},
      {Answer::json(401, "{}"), {{"text", nullptr}, {"status", "[API Key 無效，請重新設定]"}}},
  };
  for (const Case& c : cases) {
    service.script({c.answer});
    const ChildResult result = cli({"process", file.string()});
    EXPECT_TRUE(result.succeeded()) << result.errors;
    ASSERT_TRUE(result.output.ends_with("}\n")) << result.output;
    EXPECT_EQ(parse_json_text(result.output), c.expected);
  }
  EXPECT_THAT(orlavo::testing::read_file(paths().DEBUG_LOG), HasSubstr("Calling paste_text with: [我們開會討論軟體開發]"));
}

// The dialog's choice can be tried from a terminal: config.json names the
// service and model, service_key.txt its key; the Groq key stays home.
TEST_F(CliTest, TranscribeAndProcessUseTheChosenSpeechServiceWithItsOwnKey) {
  const std::string own_key = "sk-cli-own-service-77";
  write_data_file(paths().CONFIG_FILE, R"({"service_url": ")" + service.base_address() +
                                           R"(/v1", "model": "lan-model", "smart_cleanup": false})");
  write_data_file(paths().SERVICE_KEY_FILE, own_key + "\n");
  const fs::path file = sound("speech.wav", 16000, {tone(1.0, 16000)});
  service.script({Answer::transcript("區網的一句話"), Answer::transcript("另一句")});

  const ChildResult transcribed = cli({"transcribe", file.string()});
  EXPECT_TRUE(transcribed.succeeded()) << transcribed.errors;
  EXPECT_EQ(transcribed.output, "區網的一句話\n");
  const ChildResult processed = cli({"process", file.string()});
  EXPECT_TRUE(processed.succeeded()) << processed.errors;
  EXPECT_EQ(parse_json_text(processed.output)["text"], "另一句");

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    EXPECT_EQ(request.field("model")->content, "lan-model");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + own_key);
  }

  write_data_file(paths().CONFIG_FILE, R"({"service_url": "http://203.0.113.5/v1"})");
  const ChildResult refused = cli({"transcribe", file.string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_THAT(refused.errors, HasSubstr("[語音服務位址無效：http:// 只能用於本機或私人網路"));
  EXPECT_EQ(service.request_count(), 2u);
}

TEST_F(CliTest, ConditionAveragesTheChannelsAndKeepsTheRate) {
  const fs::path out = temp_home.home() / "out.wav";
  struct Case {
    const char* name;
    std::vector<std::vector<float>> channels;
    bool silent;
  };
  const std::vector<float> left = tone(1.0, 22050);
  const std::vector<Case> cases = {
      {"channels in phase", {left, left}, false},
      {"channels in opposite phase cancel out", {left, negated(left)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult result = cli({"condition", sound("in.wav", 22050, c.channels).string(), out.string()});
    ASSERT_TRUE(result.succeeded()) << result.errors;
    EXPECT_EQ(result.output, "");
    const WavContent wav = read_float_wav(out);
    EXPECT_EQ(wav.format, 3) << "IEEE float";
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.rate, 22050u);
    ASSERT_EQ(wav.samples.size(), left.size());
    float peak = 0.0f;
    for (float s : wav.samples) peak = std::max(peak, std::fabs(s));
    if (c.silent) EXPECT_EQ(peak, 0.0f);
    else EXPECT_GT(peak, 0.1f);
  }
}

}  // namespace
}  // namespace orlavo
