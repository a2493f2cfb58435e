#include "text/cleanup.h"

#include "base/unicode.h"

#include "base/json_text.h"
#include "speech/http_client.h"
#include "speech/service_address.h"

namespace orlavo {
namespace {

constexpr size_t kShortestText = 6;   // code points; shorter texts are not sent
constexpr size_t kAllowedGrowth = 10;  // code points an answer may add to a text that is no list

std::string request_body(std::string_view prompt, const std::string& text) {
  ordered_json body = ordered_json::object();
  body["model"] = CHAT_MODEL;
  body["messages"] = ordered_json::array({
      ordered_json{{"role", "system"}, {"content", prompt}},
      ordered_json{{"role", "user"}, {"content", text}},
  });
  body["temperature"] = 0.05;
  body["max_tokens"] = 2000;
  return body.dump();
}

HttpOptions chat_options(const Timing& timing) {
  HttpOptions options;
  options.timeouts.connect = timing.chat_connect;
  options.timeouts.read = timing.chat_read;
  options.timeouts.write = timing.chat_write;
  options.timeouts.pool = timing.chat_pool;
  options.timeouts.deadline = timing.chat_deadline;
  return options;
}

}  // namespace

std::string parse_chat_answer(const std::string& body) {
  const ordered_json answer = parse_json_text(body);
  return strip_white_space(answer.at("choices").at(0).at("message").at("content").get<std::string>());
}

bool is_list(std::string_view text) {
  for (std::string_view marker : LIST_MARKERS)
    if (text.find(marker) != std::string_view::npos) return true;
  return false;
}

std::string clean_transcript(const std::string& text, const std::string& key, const std::string& /*mode*/,
                             const Timing& timing) {
  const size_t length = code_point_count(text);
  if (key.empty() || length < kShortestText) return text;
  try {
    const bool list = is_list(text);
    const HttpResponse response =
        http_post(service_url(CHAT_PATH), {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}},
                  request_body(list ? LIST_PROMPT : PROOFREAD_PROMPT, text), chat_options(timing));
    if (response.status != 200) return text;
    std::string cleaned = parse_chat_answer(response.body);
    if (!list && code_point_count(cleaned) > length + kAllowedGrowth) return text;
    return cleaned;
  } catch (...) {
    return text;
  }
}

}  // namespace orlavo
