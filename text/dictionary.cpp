#include "text/dictionary.h"

#include <algorithm>
#include <vector>

#include "text/unicode.h"

namespace orlavo {

const Dictionary& DEFAULT_DICT() {
  static const Dictionary defaults = [] {
    Dictionary d;
    // GitHub: heard as Chinese syllables, as mixed forms and as English words.
    d["吉特哈布"] = "GitHub";
    d["git哈布"] = "GitHub";
    d["Git哈布"] = "GitHub";
    d["get hub"] = "GitHub";
    d["Get hub"] = "GitHub";
    // NVIDIA
    d["in video"] = "NVIDIA";
    d["Envidia"] = "NVIDIA";
    d["恩維迪亞"] = "NVIDIA";
    // USB-C: the hyphen heard as a pause, or the letters spelled out.
    d["USB C"] = "USB-C";
    d["U S B C"] = "USB-C";
    // Apple Watch in the cases the recogniser writes it.
    d["apple watch"] = "Apple Watch";
    d["Apple watch"] = "Apple Watch";
    // iPad
    d["愛派"] = "iPad";
    d["哀派"] = "iPad";
    // GPU: matching ignores case, so this only puts the letters in upper case.
    d["GPU"] = "GPU";
    // MediaTek's Dimensity chips.
    d["天機"] = "天璣";
    d["天基"] = "天璣";
    d["添機"] = "天璣";
    // Jensen Huang
    d["黃仁熏"] = "黃仁勳";
    d["黃人勳"] = "黃仁勳";
    d["皇仁勳"] = "黃仁勳";
    // algorithm
    d["演蒜法"] = "演算法";
    d["眼算法"] = "演算法";
    // JKOPAY, the mobile payment app.
    d["接口支付"] = "街口支付";
    d["街口之付"] = "街口支付";
    // Shopee, by its short name.
    d["蝦皮"] = "蝦皮購物";
    return d;
  }();
  return defaults;
}

namespace {

struct Replacement {
  std::u32string folded_key;
  std::u32string value;
  std::u32string folded_value;
};

// The text and its case-folded twin, kept in step: simple folding maps one code
// point to one, so a position in one is the same position in the other.
struct WorkingText {
  std::u32string text;
  std::u32string folded;

  void replace_every(const Replacement& r) {
    if (r.folded_key.empty()) {
      insert_everywhere(r);
      return;
    }
    size_t found = folded.find(r.folded_key);
    if (found == std::u32string::npos) return;
    std::u32string new_text, new_folded;
    new_text.reserve(text.size() + r.value.size());
    new_folded.reserve(text.size() + r.value.size());
    size_t from = 0;
    while (found != std::u32string::npos) {
      new_text.append(text, from, found - from).append(r.value);
      new_folded.append(folded, from, found - from).append(r.folded_value);
      from = found + r.folded_key.size();
      found = folded.find(r.folded_key, from);
    }
    new_text.append(text, from);
    new_folded.append(folded, from);
    text.swap(new_text);
    folded.swap(new_folded);
  }

  // The empty key occurs before every character and once at the end.
  void insert_everywhere(const Replacement& r) {
    std::u32string new_text, new_folded;
    for (size_t i = 0; i < text.size(); ++i) {
      new_text.append(r.value).push_back(text[i]);
      new_folded.append(r.folded_value).push_back(folded[i]);
    }
    new_text.append(r.value);
    new_folded.append(r.folded_value);
    text.swap(new_text);
    folded.swap(new_folded);
  }
};

}  // namespace

std::string apply_dict(std::string_view text, const Dictionary& dictionary) {
  if (dictionary.empty()) return std::string(text);

  std::vector<Replacement> replacements;
  replacements.reserve(dictionary.size());
  for (const auto& [key, value] : dictionary) {
    std::u32string value_points = to_code_points(value);
    replacements.push_back({fold_case(to_code_points(key)), value_points, fold_case(value_points)});
  }
  std::stable_sort(replacements.begin(), replacements.end(), [](const Replacement& a, const Replacement& b) {
    return a.folded_key.size() > b.folded_key.size();
  });

  WorkingText working{to_code_points(text), {}};
  working.folded = fold_case(working.text);
  for (const Replacement& r : replacements) working.replace_every(r);
  return to_utf8(working.text);
}

}  // namespace orlavo
