#include "platform/macos/mac_pasteboard_snapshot.h"

#include <algorithm>
#include <iterator>

namespace orlavo {

bool is_promised_pasteboard_type(std::string_view type) {
  // kPasteboardTypeFileURLPromise and kPasteboardTypeFilePromiseContent share
  // the prefix; NSFilePromiseProvider adds its metadata; the last is the old
  // NSFilesPromisePboardType.
  return type.starts_with("com.apple.pasteboard.promised-") || type == "com.apple.NSFilePromiseItemMetaData" ||
         type == "Apple files promise pasteboard type";
}

bool is_image_pasteboard_type(std::string_view type) {
  // The uniform type identifiers of the common image formats and PDF, and
  // the names the same formats had before them.
  constexpr std::string_view kImageTypes[] = {
      "public.tiff",        "public.png",         "public.jpeg",         "public.heic",
      "public.heif",        "com.compuserve.gif", "com.microsoft.bmp",   "org.webmproject.webp",
      "com.adobe.pdf",      "com.apple.pict",     "NeXT TIFF v4.0 pasteboard type",
      "Apple PNG pasteboard type", "Apple PDF pasteboard type", "Apple PICT pasteboard type"};
  return std::ranges::find(kImageTypes, type) != std::end(kImageTypes);
}

bool pasteboard_reads_allowed(PasteboardAccess access) {
  return access == PasteboardAccess::no_setting || access == PasteboardAccess::always_allow;
}

std::string pasteboard_snapshot_refusal(const std::vector<std::vector<std::string>>& item_types,
                                        PasteboardAccess access) {
  if (!pasteboard_reads_allowed(access))
    return "reading it needs the user's consent (Paste from Other Apps is not set to Allow)";
  for (const auto& types : item_types) {
    if (std::ranges::find(types, kRemoteClipboardType) != types.end())
      return "its content is on another device (Universal Clipboard)";
    if (std::ranges::any_of(types, is_promised_pasteboard_type)) return "a file promise is on the pasteboard";
  }
  return {};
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
    bool has_image = false;
    for (const std::string& type : types) {
      const bool image = is_image_pasteboard_type(type);
      if (image && has_image) continue;
      std::optional<std::string> data = read(index, type);
      if (!data || data->empty()) continue;
      total += data->size();
      if (total > limit) return {};
      kept.emplace_back(type, std::move(*data));
      has_image = has_image || image;
    }
    if (!kept.empty()) snapshot.push_back(std::move(kept));
  }
  return snapshot;
}

}  // namespace orlavo
