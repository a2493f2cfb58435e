#include "text/traditional.h"

#include <opencc/SimpleConverter.hpp>

#include "settings/debug_log.h"

namespace orlavo {

struct ChineseConverter::Loaded {
  std::unique_ptr<opencc::SimpleConverter> converter;  // null when loading failed
};

ChineseConverter::ChineseConverter(std::string config) : config_(std::move(config)) {}
ChineseConverter::~ChineseConverter() = default;

const ChineseConverter::Loaded& ChineseConverter::loaded() const {
  std::call_once(load_once_, [this] {
    loaded_ = std::make_unique<Loaded>();
    try {
      loaded_->converter = std::make_unique<opencc::SimpleConverter>(config_);
    } catch (const std::exception& e) {
      append_debug_log(stamped("OpenCC " + config_ + " could not be loaded, text stays unconverted: " +
                               e.what() + "\n"));
    }
  });
  return *loaded_;
}

std::string ChineseConverter::convert(std::string_view text) const {
  const Loaded& state = loaded();
  if (!state.converter) return std::string(text);
  try {
    return state.converter->Convert(std::string(text));
  } catch (...) {
    return std::string(text);
  }
}

std::string conversion_name(Conversion conversion) {
  switch (conversion) {
    case Conversion::s2tw: return "s2tw";
    case Conversion::s2twp: return "s2twp";
    case Conversion::s2t: return "s2t";
  }
  return "s2tw";
}

std::optional<Conversion> conversion_named(std::string_view name) {
  for (Conversion conversion : {Conversion::s2tw, Conversion::s2twp, Conversion::s2t})
    if (conversion_name(conversion) == name) return conversion;
  return std::nullopt;
}

namespace {

const ChineseConverter& shared_converter(Conversion conversion) {
  static const ChineseConverter s2tw("s2tw.json");
  static const ChineseConverter s2twp("s2twp.json");
  static const ChineseConverter s2t("s2t.json");
  switch (conversion) {
    case Conversion::s2twp: return s2twp;
    case Conversion::s2t: return s2t;
    case Conversion::s2tw: break;
  }
  return s2tw;
}

// The length of the longest word of `kept` that starts at `at`, 0 when none.
// Every word is whole UTF-8, so a match can only start and end between
// code points.
std::size_t kept_word_at(std::string_view text, std::size_t at, const std::vector<std::string>& kept) {
  std::size_t longest = 0;
  for (const std::string& word : kept)
    if (word.size() > longest && text.substr(at).starts_with(word)) longest = word.size();
  return longest;
}

}  // namespace

std::string to_traditional(std::string_view text, Conversion conversion, const std::vector<std::string>& kept) {
  const ChineseConverter& converter = shared_converter(conversion);
  if (kept.empty()) return converter.convert(text);
  std::string result;
  std::size_t piece = 0;  // where the text not yet converted begins
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = kept_word_at(text, at, kept);
    if (length == 0) {
      ++at;
      continue;
    }
    if (at > piece) result += converter.convert(text.substr(piece, at - piece));
    result += text.substr(at, length);
    at += length;
    piece = at;
  }
  if (piece < text.size()) result += converter.convert(text.substr(piece));
  return result;
}

// One character through the dictionaries as well: OpenCC maps them in lazily.
void prepare_traditional(Conversion conversion) { shared_converter(conversion).convert("简"); }

}  // namespace orlavo
