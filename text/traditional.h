#pragma once
// Simplified to Traditional Chinese with OpenCC's "s2t" configuration.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace orlavo {

// One OpenCC configuration, loaded on first use. When it cannot be loaded the
// text passes unchanged, and the reason is logged once, not on every call.
class ChineseConverter {
 public:
  explicit ChineseConverter(std::string config);
  ~ChineseConverter();
  ChineseConverter(const ChineseConverter&) = delete;
  ChineseConverter& operator=(const ChineseConverter&) = delete;

  // The converted text, or the text unchanged when loading or converting fails.
  std::string convert(std::string_view text) const;

 private:
  struct Loaded;
  const Loaded& loaded() const;

  std::string config_;
  mutable std::once_flag load_once_;
  mutable std::unique_ptr<Loaded> loaded_;
};

// The shared "s2t" converter of the process.
std::string to_traditional(std::string_view text);

// Loads the shared converter now, so that the first conversion does not wait
// for OpenCC to read its configuration and dictionaries.
void prepare_traditional();

}  // namespace orlavo
