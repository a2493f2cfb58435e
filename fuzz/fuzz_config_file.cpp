// config.json as the user may have left it: any bytes.
#include "fuzz/fuzz_support.h"
#include "base/atomic_file.h"
#include "settings/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlavo;
  fuzz::private_home();
  fuzz::clear_data_dir();
  write_file_atomically(paths().CONFIG_FILE, fuzz::as_text(data, size));

  ordered_json record;
  try {
    record = load_config();
  } catch (const std::exception&) {
    return 0;  // refused as documented: not JSON, not an object, unreadable
  }
  // The five known keys come first, in their order.
  FUZZ_EXPECT(record.is_object() && record.size() >= DEFAULT_CONFIG().size());
  auto known = DEFAULT_CONFIG().begin();
  for (auto it = record.begin(); known != DEFAULT_CONFIG().end(); ++it, ++known)
    FUZZ_EXPECT(it.key() == known.key());
  // What was loaded survives a save and a second load unchanged.
  save_config(record);
  FUZZ_EXPECT(load_config() == record);
  return 0;
}
