// What a paste on macOS saves of the pasteboard: which types it reads, and
// when it writes nothing back rather than part of what was there.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "platform/macos/mac_pasteboard_snapshot.h"

namespace orlavo {
namespace {

// A pasteboard of items with their types and data; records every read.
struct Board {
  using Items = std::vector<std::vector<std::pair<std::string, std::string>>>;
  explicit Board(Items contents) : items(std::move(contents)) {}

  Items items;
  std::vector<std::string> reads;  // "item:type"

  std::vector<std::vector<std::string>> types() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& item : items) {
      out.emplace_back();
      for (const auto& [type, data] : item) out.back().push_back(type);
    }
    return out;
  }
  std::vector<PasteboardItem> snapshot(std::size_t limit = kPasteboardSnapshotLimit) {
    return mac_pasteboard_snapshot(
        types(),
        [this](std::size_t item, const std::string& type) -> std::optional<std::string> {
          reads.push_back(std::to_string(item) + ":" + type);
          for (const auto& [name, data] : items.at(item))
            if (name == type) return data;
          return std::nullopt;
        },
        limit);
  }
};

TEST(MacPasteboardSnapshot, KeepsEveryTypeWithDataInOrder) {
  Board board{{{{"public.utf8-plain-text", "hello"}, {"public.html", "<b>hello</b>"}, {"com.example.empty", ""}},
               {{"com.example.empty", ""}},
               {{"public.png", std::string("\x89PNG\0", 5)}}}};
  const std::vector<PasteboardItem> expected{
      {{"public.utf8-plain-text", "hello"}, {"public.html", "<b>hello</b>"}},
      {{"public.png", std::string("\x89PNG\0", 5)}}};
  EXPECT_EQ(board.snapshot(), expected);
}

TEST(MacPasteboardSnapshot, LeavesConcealedItemsOutUnread) {
  Board board{{{{"public.utf8-plain-text", "hunter2"}, {std::string(kConcealedPasteboardType), ""}},
               {{"public.utf8-plain-text", "kept"}}}};
  EXPECT_EQ(board.snapshot(), (std::vector<PasteboardItem>{{{"public.utf8-plain-text", "kept"}}}));
  EXPECT_EQ(board.reads, std::vector<std::string>{"1:public.utf8-plain-text"});
}

TEST(MacPasteboardSnapshot, AFilePromiseAnywhereMeansNothingIsReadOrRestored) {
  const char* promises[] = {"com.apple.pasteboard.promised-file-url",
                            "com.apple.pasteboard.promised-file-content-type",
                            "com.apple.NSFilePromiseItemMetaData", "Apple files promise pasteboard type"};
  for (const char* promise : promises) {
    Board board{{{{"public.utf8-plain-text", "name.txt"}}, {{"public.utf8-plain-text", "x"}, {promise, "p"}}}};
    EXPECT_TRUE(board.snapshot().empty()) << promise;
    EXPECT_TRUE(board.reads.empty()) << promise;
  }
  EXPECT_FALSE(is_promised_pasteboard_type("public.file-url"));
}

TEST(MacPasteboardSnapshot, ContentsAboveTheLimitAreNotRestoredAtAll) {
  Board at_limit{{{{"public.utf8-plain-text", "12345"}}, {{"public.tiff", "67890"}}}};
  EXPECT_EQ(at_limit.snapshot(10).size(), 2u);

  Board above{{{{"public.utf8-plain-text", "12345"}}, {{"public.tiff", "678901"}, {"public.png", "2"}}}};
  EXPECT_TRUE(above.snapshot(10).empty()) << "not the first item alone";
  EXPECT_EQ(above.reads, (std::vector<std::string>{"0:public.utf8-plain-text", "1:public.tiff"}))
      << "reading stops where the limit is crossed";
}

TEST(MacPasteboardSnapshot, ReadsOneImageTypePerItemOnly) {
  Board board{{{{"public.utf8-plain-text", "caption"}, {"com.adobe.pdf", ""}, {"public.tiff", "TIFF"},
                {"public.png", "PNG"}, {"NeXT TIFF v4.0 pasteboard type", "TIFF"}, {"public.html", "<p>"}},
               {{"public.png", "second item's own image"}}}};
  const std::vector<PasteboardItem> expected{
      {{"public.utf8-plain-text", "caption"}, {"public.tiff", "TIFF"}, {"public.html", "<p>"}},
      {{"public.png", "second item's own image"}}};
  EXPECT_EQ(board.snapshot(), expected);
  EXPECT_EQ(board.reads, (std::vector<std::string>{"0:public.utf8-plain-text", "0:com.adobe.pdf", "0:public.tiff",
                                                   "0:public.html", "1:public.png"}))
      << "an image type that gave no data doesn't count; after one that did, no other image type is asked for";
}

TEST(MacPasteboardSnapshot, RefusesBeforeReadingWhenAReadWouldAskWaitOrCannotBeWrittenBack) {
  const std::vector<std::vector<std::string>> text{{"public.utf8-plain-text"}};
  const std::vector<std::vector<std::string>> remote{{"public.utf8-plain-text"},
                                                     {"public.tiff", std::string(kRemoteClipboardType)}};
  const std::vector<std::vector<std::string>> promise{{"com.apple.pasteboard.promised-file-url"}};
  struct Case {
    const char* name;
    PasteboardAccess access;
    const std::vector<std::vector<std::string>>& types;
    const char* refusal_contains;  // nullptr: a snapshot is taken
  } cases[] = {
      {"a system before the setting", PasteboardAccess::no_setting, text, nullptr},
      {"Allow", PasteboardAccess::always_allow, text, nullptr},
      {"never asked yet: the first read asks", PasteboardAccess::default_behavior, text, "Paste from Other Apps"},
      {"Ask", PasteboardAccess::ask, text, "Paste from Other Apps"},
      {"Deny", PasteboardAccess::always_deny, text, "Paste from Other Apps"},
      {"Universal Clipboard content in any item", PasteboardAccess::always_allow, remote, "another device"},
      {"Universal Clipboard, before the setting", PasteboardAccess::no_setting, remote, "another device"},
      {"a file promise", PasteboardAccess::always_allow, promise, "file promise"},
  };
  for (const Case& c : cases) {
    const std::string refusal = pasteboard_snapshot_refusal(c.types, c.access);
    if (c.refusal_contains)
      EXPECT_NE(refusal.find(c.refusal_contains), std::string::npos) << c.name << ": " << refusal;
    else
      EXPECT_EQ(refusal, "") << c.name;
  }
}

}  // namespace
}  // namespace orlavo
