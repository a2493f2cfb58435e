#include "text/pinyin_source.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>
#include <stdexcept>

#include "text/pinyin_readings.h"

namespace orlavo {

std::vector<std::string> pinyin_readings_from_icu() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> converter(
      icu::Transliterator::createInstance("Han-Latin; Latin-ASCII", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !converter)
    throw std::runtime_error(std::string("no Han-Latin transliterator: ") + u_errorName(status));

  std::vector<std::string> readings;
  readings.reserve(kLastChinese - kFirstChinese + 1);
  for (char32_t c = kFirstChinese; c <= kLastChinese; ++c) {
    icu::UnicodeString reading(static_cast<UChar32>(c));
    converter->transliterate(reading);
    reading.toUTF8String(readings.emplace_back());
  }
  return readings;
}

}  // namespace orlavo
