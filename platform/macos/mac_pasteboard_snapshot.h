#pragma once
// Which part of the general pasteboard a paste saves and writes back
// afterwards. Plain C++: the pasteboard adapter lists the types of every item
// and hands in a reader, so this part is built and tested on every platform.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pasteboard.h"

namespace orlavo {

// The markers of nspasteboard.org, read by clipboard managers. Password
// managers mark what they copy as concealed.
inline constexpr std::string_view kTransientPasteboardType = "org.nspasteboard.TransientType";
inline constexpr std::string_view kConcealedPasteboardType = "org.nspasteboard.ConcealedType";

// More than this, in all, is not kept: reading it costs the main thread, and
// the memory is held for the length of a paste.
inline constexpr std::size_t kPasteboardSnapshotLimit = std::size_t{64} << 20;

// A file promise: reading it asks the owner to write the file, and it can't
// be written back without the owner.
bool is_promised_pasteboard_type(std::string_view type);

// The data of one type of one item, by index in the list of items; none when
// the pasteboard gives none.
using PasteboardReader = std::function<std::optional<std::string>(std::size_t item, const std::string& type)>;

// What to write back after a paste, given the types of each item in order.
// Items marked concealed are left out unread. An item that holds a file
// promise, or contents larger than `limit`, give an empty snapshot: nothing is
// written back, rather than half of it; nothing more is read then either.
// Types without data, and items left without types, are left out.
std::vector<PasteboardItem> mac_pasteboard_snapshot(const std::vector<std::vector<std::string>>& item_types,
                                                    const PasteboardReader& read,
                                                    std::size_t limit = kPasteboardSnapshotLimit);

}  // namespace orlavo
