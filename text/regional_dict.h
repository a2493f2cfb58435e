#pragma once
// The regional dictionary: tw_dictionary.json beside the executable, read-only,
// read anew on every run.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orlavo {

// Fixes the executable's directory from argv[0]: made absolute against the
// current working directory without resolving symbolic links, less its last
// component. A bare name (no '/') is looked up along PATH, as the shell did
// to start it. Called once by main().
void set_program_path(std::string_view argv0);

// tw_dictionary.json in the executable's directory, or in Contents/Resources
// when that directory is the Contents/MacOS of an application bundle; empty
// before set_program_path.
std::filesystem::path TW_DICT_FILE();

// Applies the whole regional dictionary to the text, members whose name begins
// with "_" left out. A missing, unreadable or malformed file (not JSON, not an
// object, a value that is not a string) leaves the text exactly as it was.
// Never throws, logs nothing.
std::string apply_regional_dict(std::string_view text);

// The regional dictionary's result and the words it wrote: the values that the
// result holds more often than the text did, in file order. They are Taiwan's
// forms already, which the conversion to Traditional Chinese keeps as they are.
struct RegionalCorrection {
  std::string text;
  std::vector<std::string> written;
};
// apply_regional_dict, noting the words written. Never throws, logs nothing.
RegionalCorrection apply_regional_dict_noting(std::string_view text);

}  // namespace orlavo
