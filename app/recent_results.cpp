/*
 * Holds a bounded history of texts, each add moving older ones up an index, and shortens texts
 * into titles.
 */
#include "app/recent_results.h"

#include <algorithm>

#include "base/unicode.h"

namespace orlavo {
namespace {

constexpr std::size_t TITLE_LIMIT = 20;  // code points

}  // namespace

void RecentResults::add(std::string text) {
  texts_.push_front(std::move(text));
  // One removal is enough, as each call adds one text.
  if (texts_.size() > LIMIT) texts_.pop_back();
}

std::optional<std::string> RecentResults::at(std::size_t index) const {
  if (index >= texts_.size()) return std::nullopt;
  return texts_[index];
}

std::string recent_result_title(std::string_view text) {
  std::string shown = first_code_points(text, TITLE_LIMIT);
  // Byte sizes suffice to compare: a text of exactly 20 code points stays whole and gets no dots.
  const bool cut = shown.size() < text.size();
  std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  return cut ? shown + "..." : shown;
}

}  // namespace orlavo
