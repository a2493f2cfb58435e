// apply_dict over fuzzed text and a fuzzed dictionary. The input is
// "text\0key\0value\0key\0value...". The user's dictionary comes from
// dictionary.json and from the menu's dialogs, so keys and values can be any
// bytes, invalid UTF-8 included.
#include "fuzz/fuzz_support.h"
#include "text/dictionary.h"
#include "base/unicode.h"

namespace {

// Each key may rewrite what earlier keys inserted, so a chain of keys can grow
// the text geometrically ("a"->"bb", "b"->"cc", ...): that is the documented
// behaviour, not a fault, and a handful of entries is enough to exercise the
// matching. One entry multiplies the length in code points by at most its
// value's length + 1 (an empty key inserts its value before every character
// and at the end), so entries are taken only while the product of those
// factors keeps the result within kLongestResult. A count of entries alone is
// no bound: eight keys that each match every character multiply eight times.
constexpr size_t kMostEntries = 8;
constexpr size_t kLongestValue = 64;
constexpr size_t kLongestResult = size_t{1} << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlavo;
  const auto parts = fuzz::pieces(fuzz::as_text(data, size));
  const std::string_view text = parts[0];

  Dictionary dictionary;
  size_t longest_result = text.size() + 1;  // bytes bound code points
  for (size_t i = 1; i + 1 < parts.size() && dictionary.size() < kMostEntries; i += 2) {
    const size_t growth = parts[i + 1].size() + 1;
    if (parts[i + 1].size() > kLongestValue || longest_result > kLongestResult / growth) continue;
    longest_result *= growth;
    dictionary[std::string(parts[i])] = std::string(parts[i + 1]);
  }

  FUZZ_EXPECT(apply_dict(text, Dictionary{}) == text);
  const std::string replaced = apply_dict(text, dictionary);

  // A dictionary none of whose keys occurs in the text (ignoring case)
  // inserts nothing, so nothing can match later either: the text comes back
  // byte for byte. This is what the pair filter must never get wrong.
  const std::u32string folded_text = fold_case(to_code_points(text));
  bool any_key_occurs = false;
  for (const auto& [key, value] : dictionary) {
    const std::u32string folded_key = fold_case(to_code_points(key));
    any_key_occurs |= folded_key.empty() || folded_text.find(folded_key) != std::u32string::npos;
  }
  if (!any_key_occurs) FUZZ_EXPECT(replaced == text);
  // A changed text is written out as well-formed UTF-8.
  if (replaced != text) FUZZ_EXPECT(to_utf8(to_code_points(replaced)) == replaced);
  return 0;
}
