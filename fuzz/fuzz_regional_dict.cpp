// tw_dictionary.json beside the executable, and the text it is applied to.
// The input is "text\0file content".
#include "fuzz/fuzz_support.h"
#include "base/atomic_file.h"
#include "text/regional_dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlavo;
  static const bool placed = [] {
    set_program_path((fuzz::private_home() / "orlavo").string());
    return true;
  }();
  (void)placed;
  const std::string_view input = fuzz::as_text(data, size);
  const size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  const std::string_view file = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  write_file_atomically(TW_DICT_FILE(), file);

  const std::string result = apply_regional_dict(text);  // documented never to throw
  // A file that is not a JSON object leaves the text exactly as it was.
  if (file.empty() || file.find('{') == std::string_view::npos) FUZZ_EXPECT(result == text);
  return 0;
}
