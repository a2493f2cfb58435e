// Build step: writes the C++ source of the pinyin reading table from ICU, so
// the program looks readings up instead of building the table when it runs
// (creating the transliterator and asking it for 20992 characters takes the
// better part of a second).
//   make_pinyin_readings OUTPUT.cpp
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/pinyin_source.h"

namespace {

// Octal escapes for anything but letters: they end after three digits, so
// the letter after one can never be read as part of it.
std::string c_literal(const std::string& bytes) {
  std::string literal;
  for (unsigned char b : bytes) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
      literal += static_cast<char>(b);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", b);
      literal += escape;
    }
  }
  return literal;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_pinyin_readings OUTPUT.cpp\n");
    return 2;
  }
  try {
    const std::vector<std::string> readings = orlavo::pinyin_readings_from_icu();
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "// Made by make_pinyin_readings from ICU's \"Han-Latin; Latin-ASCII\" transliterator.\n"
           "#include \"text/pinyin_readings.h\"\n\n"
           "namespace orlavo {\n\n"
           "extern const char PINYIN_LETTERS[] =\n";
    std::uint32_t at = 0;
    std::string starts = "extern const std::uint32_t PINYIN_STARTS[] = {\n";
    for (size_t i = 0; i < readings.size(); ++i) {
      if (i % 64 == 0) out << (i ? "\"\n" : "") << "    \"";
      out << c_literal(readings[i]);
      starts += (i % 16 == 0 ? "    " : " ") + std::to_string(at) + (i % 16 == 15 ? ",\n" : ",");
      at += static_cast<std::uint32_t>(readings[i].size());
    }
    if (starts.back() != '\n') starts += '\n';
    out << "\";\n\n" << starts << "    " << at << "};\n\n}  // namespace orlavo\n";
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_pinyin_readings: %s\n", error.what());
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
