// orlavo-cli as a user runs it: a real process with its own HOME, talking to
// a local HTTP server through GROQ_BASE_URL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/child_process.h"
#include "tests/app/child.h"
#include "base/json_text.h"
#include "settings/paths.h"
#include "tests/support/local_service.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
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

// One sentence through the whole correction chain for each choice of
// "conversion", with the shipped regional dictionary beside orlavo-cli.
TEST_F(CliTest, CorrectFollowsTheConfiguredConversionAndPunctuation) {
  struct Case {
    const char* dictated;
    const char* s2tw;
    const char* s2twp;
    const char* s2t;
  };
  const Case cases[] = {
      {"宣布这个软件的信息，里面着重说明了文件和视频的内容。我们一起去台湾吃面条，他才来。",
       "宣佈這個軟體的訊息，裡面著重說明了文件和影片的內容。我們一起去臺灣吃麵條，他才來。",
       "宣佈這個軟體的訊息，裡面著重說明了檔案和影片的內容。我們一起去臺灣吃麵條，他才來。",
       "宣佈這個軟體的訊息，裏面着重說明了文件和影片的內容。我們一起去臺灣喫麪條，他纔來。"},
      // Already Traditional, as Whisper often answers.
      {"我們去吃飯吧，吃完再說。才不是呢。", "我們去吃飯吧，吃完再說。才不是呢。", "我們去吃飯吧，吃完再說。才不是呢。",
       "我們去喫飯吧，喫完再說。纔不是呢。"},
      {"用戶界面的鼠標和屏幕裏面", "使用者介面的滑鼠和螢幕裡面", "使用者介面的滑鼠和螢幕裡面", "使用者介面的滑鼠和螢幕裏面"},
      // Words the regional dictionary writes that the conversions would rewrite.
      {"把光标移到端口设置", "把游標移到連接埠設置", "把游標移到連接埠設定", "把遊標移到連接埠設置"},
  };
  const std::pair<const char*, const char* Case::*> choices[] = {
      {"s2tw", &Case::s2tw}, {"s2twp", &Case::s2twp}, {"s2t", &Case::s2t}};
  for (const auto& [name, expected] : choices) {
    SCOPED_TRACE(name);
    write_data_file(paths().CONFIG_FILE, std::string(R"({"conversion": ")") + name + "\"}");
    for (const Case& c : cases) {
      const ChildResult result = cli({"correct"}, c.dictated);
      EXPECT_TRUE(result.succeeded()) << result.errors;
      EXPECT_EQ(result.output, std::string(c.*expected) + "\n") << c.dictated;
    }
  }

  // No key is s2tw; a value that names none counts as s2tw and is reported.
  write_data_file(paths().CONFIG_FILE, R"({"conversion": 3})");
  const ChildResult unknown = cli({"correct"}, cases[0].dictated);
  EXPECT_EQ(unknown.output, std::string(cases[0].s2tw) + "\n");
  EXPECT_THAT(unknown.errors, HasSubstr("\"conversion\" is 3, which names no conversion; using s2tw"));
  fs::remove(paths().CONFIG_FILE);
  EXPECT_EQ(cli({"correct"}, cases[0].dictated).output, std::string(cases[0].s2tw) + "\n");

  write_data_file(paths().CONFIG_FILE, R"({"fullwidth_punctuation": true})");
  EXPECT_EQ(cli({"correct"}, "申请用例之后,我们再谈. 版本3.5, 见 https://example.com/a?b=1").output,
            "申請用例之後，我們再談。版本3.5，見 https://example.com/a?b=1\n");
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

TEST_F(CliTest, CtrlCDuringATranscriptionLeavesNoTemporaryFile) {
  service.script({Answer::stall()});
  const fs::path file = sound("speech.wav", 16000, {tone(1.0, 16000)});
  orlavo::testing::Child cli(ORLAVO_CLI, {"transcribe", file.string()}, {});
  for (int i = 0; i < 3000 && service.request_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(service.request_count(), 1u) << "the upload never came: " << cli.error_output();
  const auto temporary_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_home.tmp()))
      if (entry.path().filename().string().starts_with("orlavo-")) names.push_back(entry.path().filename());
    return names;
  };
  ASSERT_FALSE(temporary_files().empty()) << "the recording's files exist while it is uploaded";

  ::kill(cli.pid(), SIGINT);
  EXPECT_EQ(cli.wait_for_exit(10), 128 + SIGINT);
  EXPECT_EQ(temporary_files(), std::vector<std::string>{});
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
      {Answer::transcript("谢谢观看"), {{"text", nullptr}, {"status", "狀態：未辨識到文字"}}},
      {Answer::transcript("YouTube 上面有一個很好的影片"),
       {{"text", "YouTube 上面有一個很好的影片"}, {"status", "上次：YouTube 上面有一個很好的影片"}}},
      {Answer::transcript("Thank you for your help with the report"),
       {{"text", "Thank you for your help with the report"}, {"status", "上次：Thank you for your help with the report"}}},
      {Answer::transcript("Music festival 下週開始"),
       {{"text", "Music festival 下週開始"}, {"status", "上次：Music festival 下週開始"}}},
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
