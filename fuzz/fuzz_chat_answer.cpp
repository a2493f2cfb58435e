// The body of a 200 answer from the chat-completion endpoint.
#include "fuzz/fuzz_support.h"
#include "base/json_text.h"
#include "text/cleanup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlavo;
  const std::string body(fuzz::as_text(data, size));
  std::string content;
  try {
    content = parse_chat_answer(body);
  } catch (const nlohmann::json::exception&) {
    return 0;  // the documented failure; anything else escaping is a fault
  }
  if (!content.empty()) {
    FUZZ_EXPECT(std::string_view(" \t\r\n").find(content.front()) == std::string_view::npos);
    FUZZ_EXPECT(std::string_view(" \t\r\n").find(content.back()) == std::string_view::npos);
  }
  FUZZ_EXPECT(content.size() <= body.size());
  return 0;
}
