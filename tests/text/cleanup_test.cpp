#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "base/json_text.h"
#include "tests/support/local_service.h"
#include "text/cleanup.h"

namespace orlavo {
namespace {

using testing::Answer;
using testing::LocalService;

// Points GROQ_BASE_URL somewhere for one test and puts it back afterwards.
class BaseAddress {
 public:
  explicit BaseAddress(const std::string& address) {
    if (const char* old = std::getenv("GROQ_BASE_URL")) old_ = old;
    ::setenv("GROQ_BASE_URL", address.c_str(), 1);
  }
  ~BaseAddress() {
    if (old_) ::setenv("GROQ_BASE_URL", old_->c_str(), 1);
    else ::unsetenv("GROQ_BASE_URL");
  }

 private:
  std::optional<std::string> old_;
};

std::string chat_answer(const std::string& content) {
  return ordered_json{{"choices", ordered_json::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}}
      .dump();
}

class CleanTranscriptTest : public ::testing::Test {
 protected:
  std::string clean(const std::string& text, const std::string& mode = "typing") {
    return clean_transcript(text, "test-key", mode);
  }
  // The text the model was asked to work on, with the prompt it was given.
  std::pair<std::string, std::string> sent(size_t request = 0) const {
    ordered_json body = parse_json_text(service.requests().at(request).body);
    return {body["messages"][0]["content"], body["messages"][1]["content"]};
  }

  LocalService service;
  BaseAddress address{service.base_address()};
};

TEST_F(CleanTranscriptTest, SendsTheExactRequestAndReturnsTheTrimmedAnswer) {
  service.script({Answer::json(200, chat_answer("\u3000\n 今天天氣很好。 \t"))});
  EXPECT_EQ(clean("今天天氣很好"), "今天天氣很好。");

  ASSERT_EQ(service.request_count(), 1u);
  const auto request = service.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/openai/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer test-key");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body,
            "{\"model\":\"llama-3.3-70b-versatile\",\"messages\":[{\"role\":\"system\",\"content\":\"" +
                std::string(PROOFREAD_PROMPT) +
                "\"},{\"role\":\"user\",\"content\":\"今天天氣很好\"}],\"temperature\":0.05,\"max_tokens\":2000}");
}

TEST_F(CleanTranscriptTest, ShortTextsAndAMissingKeyMakeNoRequest) {
  EXPECT_EQ(clean("五個字而已"), "五個字而已") << "5 characters";
  EXPECT_EQ(clean(""), "");
  EXPECT_EQ(clean_transcript("a text that is long enough", ""), "a text that is long enough");
  EXPECT_EQ(service.request_count(), 0u);

  service.script({Answer::json(200, chat_answer("六個字正好。"))});
  EXPECT_EQ(clean("六個字正好了"), "六個字正好。") << "6 characters are sent";
}

TEST_F(CleanTranscriptTest, AnyListMarkerMakesAListWithoutTheLengthGuard) {
  const std::string kLists[] = {"我們最後還是去了那裡", "這是第10項和第12項", "首先打開電腦", "第二點是這樣"};
  for (const std::string& text : kLists) {
    service.script({Answer::json(200, chat_answer("一份比原文長很多很多很多很多很多很多很多的條列清單"))});
    EXPECT_EQ(clean(text), "一份比原文長很多很多很多很多很多很多很多的條列清單") << text;
    EXPECT_EQ(sent(service.request_count() - 1), std::make_pair(std::string(LIST_PROMPT), text));
  }
}

TEST_F(CleanTranscriptTest, ATextThatIsNoListMayGrowByTenCharactersAtMost) {
  const std::string text = "這是一段普通的句子";  // 9 characters
  service.script({Answer::json(200, chat_answer(text + "一二三四五六七八九十")),
                  Answer::json(200, chat_answer(text + "一二三四五六七八九十壹")),
                  Answer::json(200, chat_answer("  \n "))});
  EXPECT_EQ(clean(text), text + "一二三四五六七八九十");
  EXPECT_EQ(clean(text), text) << "eleven more characters: the input comes back";
  EXPECT_EQ(clean(text), "") << "an empty answer is an empty result";
}

TEST_F(CleanTranscriptTest, EveryFailureGivesBackTheInputWithoutRetry) {
  const std::string text = "請幫我整理這段文字";
  const Answer kFailures[] = {
      Answer::json(401, chat_answer("unauthorised")),
      Answer::json(429, chat_answer("too many")),
      Answer::json(500, chat_answer("broken")),
      Answer::json(200, "not json"),
      Answer::json(200, R"({"choices": []})"),
      Answer::json(200, R"({"choices": [{"message": {}}]})"),
      Answer::json(200, R"({"choices": [{"message": {"content": 42}}]})"),
  };
  for (const Answer& failure : kFailures) {
    const size_t before = service.request_count();
    service.script({failure});
    EXPECT_EQ(clean(text), text) << failure.status << " " << failure.body;
    EXPECT_EQ(service.request_count(), before + 1) << "no retry";
  }
}

TEST_F(CleanTranscriptTest, EveryModeSendsTheSameRequest) {
  service.script({Answer::json(200, chat_answer("好")), Answer::json(200, chat_answer("好")),
                  Answer::json(200, chat_answer("好"))});
  for (const char* mode : {"typing", "meeting", "summary"}) clean("模式不同請求相同", mode);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[2].body, requests[0].body);
}

TEST(CleanTranscriptUnreachable, ARefusedConnectionOrATimeOutGivesBackTheInput) {
  {
    BaseAddress address(testing::refused_base_address());
    EXPECT_EQ(clean_transcript("無法連線的服務", "k"), "無法連線的服務");
  }
  testing::SilentPort silent;
  BaseAddress address(silent.base_address());
  Timing quick;
  quick.chat_read = Seconds(0.2);
  quick.chat_deadline = Seconds(1.0);
  EXPECT_EQ(clean_transcript("永遠不回答的服務", "k", "typing", quick), "永遠不回答的服務");
}

}  // namespace
}  // namespace orlavo
