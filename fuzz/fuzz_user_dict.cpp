// dictionary.json as the user may have left it: any bytes.
#include "fuzz/fuzz_support.h"
#include "base/atomic_file.h"
#include "text/user_dict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlavo;
  fuzz::private_home();
  fuzz::clear_data_dir();
  const std::string_view bytes = fuzz::as_text(data, size);
  write_file_atomically(paths().DICT_FILE, bytes);

  const LoadedDict loaded = load_dict();  // documented never to throw
  FUZZ_EXPECT(loaded.has_problem() == !loaded.log.empty());
  if (loaded.has_problem()) {
    // Whatever could not be used is kept: the file itself is left in place.
    FUZZ_EXPECT(read_whole_file(paths().DICT_FILE) == bytes);
    return 0;
  }
  // A usable file survives a save and a second load unchanged, order included.
  save_dict(loaded.dictionary);
  const LoadedDict again = load_dict();
  FUZZ_EXPECT(!again.has_problem());
  FUZZ_EXPECT(again.dictionary == loaded.dictionary);
  return 0;
}
