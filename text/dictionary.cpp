#include "text/dictionary.h"

#include <algorithm>
#include <bitset>
#include <vector>

#include "base/unicode.h"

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
  const std::string* value;
};

// Which pairs of neighbouring code points occur in a text, hashed into a bit
// set. A key with a pair that is not there cannot occur, so most keys of a
// long dictionary are passed over without a search. False positives only
// cost a search.
class PairFilter {
 public:
  void rebuild(const std::u32string& folded) {
    bits_.reset();
    for (size_t i = 1; i < folded.size(); ++i) bits_.set(slot(folded[i - 1], folded[i]));
  }
  bool may_contain(const std::u32string& folded_key) const {
    for (size_t i = 1; i < folded_key.size(); ++i)
      if (!bits_.test(slot(folded_key[i - 1], folded_key[i]))) return false;
    return true;
  }

 private:
  static size_t slot(char32_t a, char32_t b) { return (a * 0x9E3779B1u ^ b * 0x85EBCA77u) % kSlots; }
  static constexpr size_t kSlots = 1 << 16;
  std::bitset<kSlots> bits_;
};

// The text and its case-folded twin, kept in step: simple folding maps one code
// point to one, so a position in one is the same position in the other.
class WorkingText {
 public:
  explicit WorkingText(std::string_view text) : text_(to_code_points(text)), folded_(fold_case(text_)) {
    filter_.rebuild(folded_);
  }

  void replace_every(const Replacement& r) {
    if (r.folded_key.empty()) {
      insert_everywhere(to_code_points(*r.value));
      return;
    }
    if (r.folded_key.size() > folded_.size() || !filter_.may_contain(r.folded_key)) return;
    size_t found = folded_.find(r.folded_key);
    if (found == std::u32string::npos) return;

    const std::u32string value = to_code_points(*r.value);
    const std::u32string folded_value = fold_case(value);
    std::u32string new_text, new_folded;
    new_text.reserve(text_.size() + value.size());
    new_folded.reserve(text_.size() + value.size());
    size_t from = 0;
    while (found != std::u32string::npos) {
      new_text.append(text_, from, found - from).append(value);
      new_folded.append(folded_, from, found - from).append(folded_value);
      from = found + r.folded_key.size();
      found = folded_.find(r.folded_key, from);
    }
    new_text.append(text_, from);
    new_folded.append(folded_, from);
    adopt(std::move(new_text), std::move(new_folded));
  }

  bool changed() const { return changed_; }
  std::string utf8() const { return to_utf8(text_); }

 private:
  // The empty key occurs before every character and once at the end.
  void insert_everywhere(const std::u32string& value) {
    const std::u32string folded_value = fold_case(value);
    std::u32string new_text, new_folded;
    for (size_t i = 0; i < text_.size(); ++i) {
      new_text.append(value).push_back(text_[i]);
      new_folded.append(folded_value).push_back(folded_[i]);
    }
    new_text.append(value);
    new_folded.append(folded_value);
    adopt(std::move(new_text), std::move(new_folded));
  }

  void adopt(std::u32string text, std::u32string folded) {
    text_ = std::move(text);
    folded_ = std::move(folded);
    filter_.rebuild(folded_);
    changed_ = true;
  }

  bool changed_ = false;
  std::u32string text_;
  std::u32string folded_;
  PairFilter filter_;
};

}  // namespace

std::string apply_dict(std::string_view text, const Dictionary& dictionary) {
  if (dictionary.empty()) return std::string(text);

  std::vector<Replacement> replacements;
  replacements.reserve(dictionary.size());
  for (const auto& [key, value] : dictionary) replacements.push_back({fold_case(to_code_points(key)), &value});
  std::stable_sort(replacements.begin(), replacements.end(), [](const Replacement& a, const Replacement& b) {
    return a.folded_key.size() > b.folded_key.size();
  });

  WorkingText working(text);
  for (const Replacement& r : replacements) working.replace_every(r);
  // Untouched text goes back byte for byte, even where it is not valid UTF-8.
  return working.changed() ? working.utf8() : std::string(text);
}

}  // namespace orlavo
