#include "text/punctuation.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "base/unicode.h"

namespace orlavo {
namespace {

constexpr std::u32string_view MARKS = U",.?!:;";

bool is_mark(char32_t c) { return MARKS.find(c) != std::u32string_view::npos; }

char32_t fullwidth(char32_t c) {
  switch (c) {
    case U',': return U'，';
    case U'.': return U'。';
    case U'?': return U'？';
    case U'!': return U'！';
    case U':': return U'：';
    case U';': return U'；';
    case U'(': return U'（';
    case U')': return U'）';
  }
  return c;
}

// Chinese text around a mark: Chinese characters and the punctuation of
// Chinese text (、。「」 and the full-width forms).
bool is_chinese(char32_t c) {
  return is_han(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF65 && !is_letter_or_digit(c));
}

class Punctuator {
 public:
  explicit Punctuator(std::u32string text) : text_(std::move(text)), change_(text_.size(), false) {}

  std::string result() {
    mark_parentheses();
    for (std::size_t i = 0; i < text_.size(); ++i)
      if (is_mark(text_[i])) change_[i] = text_[i] == U'.' ? ends_chinese_sentence(i) : touches_chinese(i);
    return spelled();
  }

 private:
  // The character before position `at` past any marks; none at the start.
  std::optional<char32_t> before(std::size_t at) const {
    while (at > 0 && is_mark(text_[at - 1])) --at;
    if (at == 0) return std::nullopt;
    return text_[at - 1];
  }
  // The character after position `at` past any marks and spaces ("3.5, 見"); none at the end.
  std::optional<char32_t> after(std::size_t at) const {
    ++at;
    while (at < text_.size() && (is_mark(text_[at]) || text_[at] == U' ')) ++at;
    if (at == text_.size()) return std::nullopt;
    return text_[at];
  }

  bool touches_chinese(std::size_t at) const {
    const auto prev = before(at);
    const auto next = after(at);
    return (prev && is_chinese(*prev)) || (next && is_chinese(*next));
  }

  bool ends_chinese_sentence(std::size_t at) const {
    const bool in_ellipsis = (at > 0 && text_[at - 1] == U'.') || (at + 1 < text_.size() && text_[at + 1] == U'.');
    if (in_ellipsis) return false;
    // What directly follows: a file name's extension, a domain, a decimal.
    const bool latin_follows = at + 1 < text_.size() && is_letter_or_digit(text_[at + 1]) && !is_han(text_[at + 1]);
    const auto prev = before(at);
    return prev && is_chinese(*prev) && !latin_follows;
  }

  void mark_parentheses() {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == U'(') {
        open.push_back(i);
      } else if (text_[i] == U')' && !open.empty()) {
        const std::size_t start = open.back();
        open.pop_back();
        paired_[start] = paired_[i] = true;
        const bool change = encloses_chinese(start, i) || (start > 0 && is_chinese(text_[start - 1]));
        change_[start] = change_[i] = change;
      }
    }
    for (std::size_t i = 0; i < text_.size(); ++i)
      if ((text_[i] == U'(' || text_[i] == U')') && !paired_[i]) change_[i] = touches_chinese(i);
  }

  bool encloses_chinese(std::size_t open, std::size_t close) const {
    for (std::size_t i = open + 1; i < close; ++i)
      if (is_han(text_[i])) return true;
    return false;
  }

  std::string spelled() const {
    std::u32string out;
    out.reserve(text_.size());
    bool after_changed_mark = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      const char32_t c = text_[i];
      if (after_changed_mark && c == U' ') continue;
      after_changed_mark = change_[i] && is_mark(c);
      out.push_back(change_[i] ? fullwidth(c) : c);
    }
    return to_utf8(out);
  }

  std::u32string text_;
  std::vector<bool> change_;
  std::vector<bool> paired_ = std::vector<bool>(text_.size(), false);
};

}  // namespace

std::string fullwidth_punctuation(std::string_view text) { return Punctuator(to_code_points(text)).result(); }

}  // namespace orlavo
