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

// Marks content that Universal Clipboard brings from another device: its data
// is fetched over the network when it is first read.
inline constexpr std::string_view kRemoteClipboardType = "com.apple.is-remote-clipboard";

// What the system lets this program do with the general pasteboard's content
// (NSPasteboard's accessBehavior, macOS 15.4 and later; `no_setting` on the
// systems before it, where every read is allowed).
enum class PasteboardAccess { no_setting, default_behavior, ask, always_allow, always_deny };

// More than this, in all, is not kept: reading it costs the main thread, and
// the memory is held for the length of a paste.
inline constexpr std::size_t kPasteboardSnapshotLimit = std::size_t{64} << 20;

// A file promise: reading it asks the owner to write the file, and it can't
// be written back without the owner.
bool is_promised_pasteboard_type(std::string_view type);

// An image format (or PDF) that the owner may render only when it is asked:
// Preview and Office promise several and draw each one on request.
bool is_image_pasteboard_type(std::string_view type);

// Whether the content may be read without the system asking the user.
bool pasteboard_reads_allowed(PasteboardAccess access);

// Why no snapshot is taken at all, decided from the types alone before any
// data is read; empty when one may be. A read that the system would answer
// with its privacy alert (every setting but Allow, from macOS 15.4) would hold
// the main thread until the user answers; remote content would be fetched
// from the other device first; a file promise can't be written back.
std::string pasteboard_snapshot_refusal(const std::vector<std::vector<std::string>>& item_types,
                                        PasteboardAccess access);

// The data of one type of one item, by index in the list of items; none when
// the pasteboard gives none.
using PasteboardReader = std::function<std::optional<std::string>(std::size_t item, const std::string& type)>;

// What to write back after a paste, given the types of each item in order.
// Items marked concealed are left out unread, and so are an item's other
// image types once one of them has given data: each may have to be drawn
// afresh, and one is enough to paste the image again. An item that holds a file
// promise, or contents larger than `limit`, give an empty snapshot: nothing is
// written back, rather than half of it; nothing more is read then either.
// Types without data, and items left without types, are left out.
std::vector<PasteboardItem> mac_pasteboard_snapshot(const std::vector<std::vector<std::string>>& item_types,
                                                    const PasteboardReader& read,
                                                    std::size_t limit = kPasteboardSnapshotLimit);

}  // namespace orlavo
