// The body of a 200 answer from the transcription endpoint.
#include "base/unicode.h"
#include "fuzz/fuzz_support.h"
#include "speech/transcriber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlavo;
  const std::string body(fuzz::as_text(data, size));
  std::string transcript;
  try {
    transcript = parse_transcription_answer(body);
  } catch (const std::runtime_error&) {
    return 0;  // the documented failure; anything else escaping is a fault
  }
  // Trimmed: no ASCII white space at either end.
  if (!transcript.empty()) {
    FUZZ_EXPECT(std::string_view(" \t\r\n").find(transcript.front()) == std::string_view::npos);
    FUZZ_EXPECT(std::string_view(" \t\r\n").find(transcript.back()) == std::string_view::npos);
  }
  FUZZ_EXPECT(transcript.size() <= body.size());
  // Shown to the user cut to 50 code points; the cut must stay inside the text.
  FUZZ_EXPECT(first_code_points(body, 50).size() <= body.size());
  return 0;
}
