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

namespace {

const ChineseConverter& shared_s2t() {
  static const ChineseConverter s2t("s2t.json");
  return s2t;
}

}  // namespace

std::string to_traditional(std::string_view text) { return shared_s2t().convert(text); }

// One character through the dictionaries as well: OpenCC maps them in lazily.
void prepare_traditional() { shared_s2t().convert("简"); }

}  // namespace orlavo
