#pragma once
// Simplified to Traditional Chinese with OpenCC.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlavo {

// OpenCC's three conversions to Traditional Chinese that Orlavo offers.
// s2t writes OpenCC's standard forms, which a Taiwan reader takes for
// classical or foreign usage (喫, 纔, 裏, 着) even where the text was right;
// s2tw follows it with Taiwan's standard forms; s2twp also replaces words
// (软件 → 軟體, 视频 → 影片, 文件 → 檔案).
enum class Conversion { s2tw, s2twp, s2t };
inline constexpr Conversion DEFAULT_CONVERSION = Conversion::s2tw;

// Its name in config.json and in OpenCC's configuration file name.
std::string conversion_name(Conversion conversion);
// The conversion a name stands for; none for any other text.
std::optional<Conversion> conversion_named(std::string_view name);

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

// The text through the process's shared converter for `conversion`. Every
// occurrence of a word in `kept` (the longest one where several start at the
// same place) passes through as it is, and the text around it is converted
// piece by piece.
std::string to_traditional(std::string_view text, Conversion conversion,
                           const std::vector<std::string>& kept = {});

// Loads the shared converter now, so that the first conversion does not wait
// for OpenCC to read its configuration and dictionaries.
void prepare_traditional(Conversion conversion);

}  // namespace orlavo
