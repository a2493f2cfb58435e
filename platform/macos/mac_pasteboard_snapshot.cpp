#include "platform/macos/mac_pasteboard_snapshot.h"

#include <algorithm>

namespace orlavo {

bool is_promised_pasteboard_type(std::string_view type) {
  // kPasteboardTypeFileURLPromise and kPasteboardTypeFilePromiseContent share
  // the prefix; NSFilePromiseProvider adds its metadata; the last is the old
  // NSFilesPromisePboardType.
  return type.starts_with("com.apple.pasteboard.promised-") || type == "com.apple.NSFilePromiseItemMetaData" ||
         type == "Apple files promise pasteboard type";
}

std::vector<PasteboardItem> mac_pasteboard_snapshot(const std::vector<std::vector<std::string>>& item_types,
                                                    const PasteboardReader& read, std::size_t limit) {
  for (const auto& types : item_types)
    if (std::ranges::any_of(types, is_promised_pasteboard_type)) return {};

  std::vector<PasteboardItem> snapshot;
  std::size_t total = 0;
  for (std::size_t index = 0; index < item_types.size(); ++index) {
    const std::vector<std::string>& types = item_types[index];
    if (std::ranges::find(types, kConcealedPasteboardType) != types.end()) continue;
    PasteboardItem kept;
    for (const std::string& type : types) {
      std::optional<std::string> data = read(index, type);
      if (!data || data->empty()) continue;
      total += data->size();
      if (total > limit) return {};
      kept.emplace_back(type, std::move(*data));
    }
    if (!kept.empty()) snapshot.push_back(std::move(kept));
  }
  return snapshot;
}

}  // namespace orlavo
