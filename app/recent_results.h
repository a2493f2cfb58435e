#pragma once
// The texts of the last dictations, for the menu that lets the user copy one
// again. Kept in memory only: nothing dictated is written anywhere by it.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace orlavo {

class RecentResults {
 public:
  static constexpr std::size_t LIMIT = 10;

  // Newest first; the oldest goes once there are more than LIMIT.
  void add(std::string text);
  void clear() { texts_.clear(); }

  const std::deque<std::string>& texts() const { return texts_; }
  std::optional<std::string> at(std::size_t index) const;

 private:
  std::deque<std::string> texts_;
};

// How the menu shows a text: its first 20 code points, and "..." when it is
// longer. Line breaks and tabs show as spaces, so every entry keeps to one line.
std::string recent_result_title(std::string_view text);

}  // namespace orlavo
