// The speech service dialog and dictation through a service of the user's
// choice, on the fake desktop against a local HTTP server.
#include <sys/stat.h>

#include "settings/config.h"
#include "tests/app/flow_fixture.h"

namespace orlavo::flow {
namespace {

using orlavo::testing::RecordedRequest;
using ::testing::StartsWith;
using Button = fake::FormStep::Button;

constexpr const char* SERVICE_KEY = "sk-lan-whisper-5521";

class SpeechServiceTest : public FlowTest {
 protected:
  std::string own_service() const { return service_.base_address() + "/v1"; }

  void open_dialog(std::vector<fake::FormStep> steps) {
    bar_.script_form(std::move(steps));
    bar_.click(*bar_.find(nullptr, "語音服務..."));
  }

  fake::FormShown last_dialog() const { return bar_.forms_shown().back(); }

  ordered_json saved_config() const { return parse_json_text(read_file(paths().CONFIG_FILE)); }

  // Waits for the ready title; the status line says which service is in use.
  bool ready_with(const std::string& status) {
    return eventually([&] { return bar_.title() == ICON_READY && this->status() == status; });
  }

  void forget_groq_key() {
    ::unsetenv("GROQ_API_KEY");
    init_key_cache_from_environment();
  }

  // The requests of one dictation, long enough for the cleanup.
  std::vector<RecordedRequest> dictation_requests() {
    const std::string text = "我們明天下午三點在會議室討論這個案子";
    service_.script({Answer::transcript(text), Answer::chat(text)});
    const size_t before = service_.request_count();
    dictate(speech());
    EXPECT_EQ(pasted().back(), text) << log();
    const std::vector<RecordedRequest> all = service_.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }
};

TEST_F(SpeechServiceTest, ASavedServiceGetsEveryDictationWithItsModelAndKeyAndNeverTheGroqKey) {
  start();
  open_dialog({{Button::ok, {own_service() + "/", "large-v3-lan", SERVICE_KEY}}});
  const fake::FormShown dialog = last_dialog();
  ASSERT_EQ(dialog.request.fields.size(), 3u);
  EXPECT_EQ(dialog.request.fields[0].text, "") << "the default service is in use";
  EXPECT_TRUE(dialog.request.fields[2].secret);
  EXPECT_TRUE(ready_with(STATUS_READY_CUSTOM));

  const ordered_json saved = saved_config();
  EXPECT_EQ(saved[SERVICE_URL_KEY], own_service()) << "stored without the trailing slash";
  EXPECT_EQ(saved["model"], "large-v3-lan");
  EXPECT_EQ(read_file(paths().SERVICE_KEY_FILE), SERVICE_KEY);
  struct stat info{};
  ASSERT_EQ(::stat(paths().SERVICE_KEY_FILE.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The cleanup keeps to the default service and its key.
  const std::vector<RecordedRequest> requests = dictation_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, CHAT);
  EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + KEY);
  const RecordedRequest& request = requests[0];
  EXPECT_EQ(request.path, "/v1/audio/transcriptions");
  EXPECT_EQ(request.field("model")->content, "large-v3-lan");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + SERVICE_KEY);
  for (const auto& [name, value] : request.headers) EXPECT_THAT(value, Not(HasSubstr(KEY))) << name;
  EXPECT_THAT(log(), Not(HasSubstr(SERVICE_KEY)));
  EXPECT_THAT(log(), HasSubstr("Speech service: " + own_service() + " (model large-v3-lan, with its own key)"));
}

TEST_F(SpeechServiceTest, AChosenServiceIsReadyAtStartWithoutAGroqKeyAndDictatesWithoutCleanup) {
  forget_groq_key();
  write_config(R"({"service_url": ")" + own_service() + R"(", "model": "small"})");
  app_ = std::make_unique<OrlavoApp>(desktop_, fast_timing(), microphone_);
  ASSERT_TRUE(ready_with(STATUS_READY_CUSTOM)) << status();
  const std::vector<RecordedRequest> requests = dictation_requests();
  ASSERT_EQ(requests.size(), 1u) << "without a Groq key the cleanup is skipped";
  EXPECT_EQ(requests[0].path, "/v1/audio/transcriptions");
  EXPECT_EQ(requests[0].field("model")->content, "small");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt) << "no key of its own: none is sent";
}

TEST_F(SpeechServiceTest, ARefusedAddressIsExplainedInTheDialogAndNothingIsSaved) {
  start();
  const std::string before = read_file(paths().CONFIG_FILE);
  open_dialog({{Button::ok, {"http://203.0.113.9:8000/v1", "m", SERVICE_KEY}},
               {Button::ok, {own_service(), "", SERVICE_KEY}},
               {Button::cancel, {}}});
  EXPECT_THAT(last_dialog().notes,
              ElementsAre(StartsWith("無法使用這個位址：http:// 只能用於本機或私人網路"), "請輸入模型名稱。"));
  EXPECT_EQ(read_file(paths().CONFIG_FILE), before);
  EXPECT_FALSE(fs::exists(paths().SERVICE_KEY_FILE));
  EXPECT_EQ(status(), STATUS_READY);
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(SpeechServiceTest, TheConnectionTestShowsTheAnswerOrTheErrorAndSavesNothing) {
  start();
  const std::string before = read_file(paths().CONFIG_FILE);
  service_.script({Answer::transcript("嗯"), Answer::json(401, "{}")});
  open_dialog({{Button::action, {own_service(), "tiny", SERVICE_KEY}, 2},
               {Button::action, {}, 2},
               {Button::action, {"http://198.51.100.7/v1", "tiny", ""}, 1},
               {Button::cancel, {}}});
  EXPECT_THAT(last_dialog().notes,
              ElementsAre("正在測試連線...", "連線成功，服務回答：嗯", "正在測試連線...",
                          "連線失敗：[API Key 無效，請重新設定]", StartsWith("無法使用這個位址：")));
  ASSERT_EQ(service_.request_count(), 2u) << "the refused address was never tried";
  const RecordedRequest request = service_.requests()[0];
  EXPECT_EQ(request.path, "/v1/audio/transcriptions");
  EXPECT_EQ(request.field("model")->content, "tiny");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + SERVICE_KEY);
  EXPECT_EQ(read_file(paths().CONFIG_FILE), before);
  EXPECT_FALSE(fs::exists(paths().SERVICE_KEY_FILE));
}

TEST_F(SpeechServiceTest, ClearingTheAddressGoesBackToGroqWhichNeedsItsKey) {
  forget_groq_key();
  write_config(R"({"service_url": ")" + own_service() + R"("})");
  fs::create_directories(paths().CONFIG_DIR);
  write_file(paths().SERVICE_KEY_FILE, SERVICE_KEY);
  app_ = std::make_unique<OrlavoApp>(desktop_, fast_timing(), microphone_);
  ASSERT_TRUE(ready_with(STATUS_READY_CUSTOM));

  open_dialog({{Button::ok, {"", "whisper-large-v3", ""}}});
  EXPECT_EQ(last_dialog().request.fields[0].text, own_service());
  EXPECT_EQ(last_dialog().request.fields[2].text, SERVICE_KEY);
  EXPECT_TRUE(eventually([&] { return bar_.title() == ICON_NO_KEY && status() == STATUS_NO_KEY; }));
  EXPECT_FALSE(saved_config().contains(SERVICE_URL_KEY));
  EXPECT_FALSE(fs::exists(paths().SERVICE_KEY_FILE)) << "the emptied key field removes the key";
  EXPECT_FALSE(app_->_model_ready);
}

}  // namespace
}  // namespace orlavo::flow
