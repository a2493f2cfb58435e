#include <gtest/gtest.h>

#include <thread>

#include "insert/paste.h"
#include "platform/fake/fake_desktop.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using fake::kPlainTextType;
using testing::read_file;

Timing no_waits() {
  Timing timing;
  timing.paste_settle = Seconds(0);
  timing.paste_restore = Seconds(0);
  return timing;
}

class PasteTest : public testing::TempHomeTest {
 protected:
  void SetUp() override { ensure_config_dir(); }
  void paste(const std::string& text) { paste_text(text, fake.desktop(), no_waits()); }
  std::string log() const { return read_file(paths().DEBUG_LOG); }
  std::vector<PasteboardItem> text_only(const std::string& text) const { return {{{kPlainTextType, text}}}; }

  fake::FakeDesktop fake;
};

TEST_F(PasteTest, AnEmptyPasteboardKeepsTheTextAfterThePaste) {
  paste("hello");
  EXPECT_EQ(fake.pasteboard.calls(), (std::vector<std::string>{"items", "clear", "set_string:hello"}));
  EXPECT_EQ(fake.paste_keystroke.pasted(), std::vector<std::string>{"hello"});
  EXPECT_EQ(fake.pasteboard.content(), text_only("hello"));
  EXPECT_EQ(log(), "Paste: CGEvent OK (len=5, clipboard restored=False)\n");
}

TEST_F(PasteTest, OneItemWithTwoTypesComesBackByteForByteInOrder) {
  const PasteboardItem copied = {{"text/plain", "copied"}, {"text/rtf", std::string("{\\rtf1\0\xff}", 9)}};
  fake.pasteboard.set_content({copied});
  paste("新文字");
  EXPECT_EQ(fake.paste_keystroke.pasted(), std::vector<std::string>{"新文字"});
  EXPECT_EQ(fake.pasteboard.content(), std::vector<PasteboardItem>{copied});
  EXPECT_EQ(log(), "Paste: CGEvent OK (len=3, clipboard restored=True)\n");
}

TEST_F(PasteTest, ThreeItemsAreRestoredByThreeWritesInTheirOrder) {
  const std::vector<PasteboardItem> items = {{{"a", "1"}}, {{"b", "2"}, {"c", "3"}}, {{"d", "4"}}};
  fake.pasteboard.set_content(items);
  paste("x");
  EXPECT_EQ(fake.pasteboard.calls(), (std::vector<std::string>{"items", "clear", "set_string:x", "clear",
                                                                "write_item", "write_item", "write_item"}));
  EXPECT_EQ(fake.pasteboard.content(), items);
}

TEST_F(PasteTest, TypesWithoutDataAreLeftOutAndAnItemWithNoneIsDropped) {
  fake.pasteboard.set_content({{{"empty", ""}, {"kept", "k"}}, {{"a", ""}, {"b", ""}}});
  paste("x");
  EXPECT_EQ(fake.pasteboard.content(), (std::vector<PasteboardItem>{{{"kept", "k"}}}));

  fake.pasteboard.set_content({{{"a", ""}, {"b", ""}}});
  paste("only");
  EXPECT_EQ(fake.pasteboard.content(), text_only("only")) << "nothing to restore: the text stays";
  EXPECT_TRUE(log().ends_with("Paste: CGEvent OK (len=4, clipboard restored=False)\n"));
}

TEST_F(PasteTest, LengthIsCountedInCodePointsAndAnEmptyTextIsPastedToo) {
  paste("中文");
  fake.pasteboard.set_content({});
  paste("");
  EXPECT_EQ(fake.paste_keystroke.pasted(), (std::vector<std::string>{"中文", ""}));
  EXPECT_EQ(log(),
            "Paste: CGEvent OK (len=2, clipboard restored=False)\n"
            "Paste: CGEvent OK (len=0, clipboard restored=False)\n");
}

TEST_F(PasteTest, AFailureBeforeTheKeystrokeFallsBackToTheClipboardCommand) {
  const char* kFailing[] = {"items", "clear", "set_string"};
  for (const char* operation : kFailing) {
    testing::TempHome home;
    ensure_config_dir();
    fake::FakeDesktop desktop;
    desktop.pasteboard.set_content({{{"a", "1"}}});
    desktop.pasteboard.fail_on(operation);
    paste_text("你好", desktop.desktop(), no_waits());
    EXPECT_EQ(desktop.clipboard_command.copied(), std::vector<std::string>{"你好"}) << operation;
    EXPECT_EQ(desktop.paste_keystroke.pasted(), std::vector<std::string>{"你好"}) << operation;
    EXPECT_EQ(desktop.pasteboard.content(), text_only("你好")) << "nothing is restored after the fallback";
    EXPECT_EQ(read_file(paths().DEBUG_LOG),
              "Paste ERROR: pasteboard " + std::string(operation) + " failed\nPaste: CGEvent fallback OK\n");
  }
}

TEST_F(PasteTest, AFailingFallbackIsLogged) {
  fake.paste_keystroke.fail(true);
  paste("x");
  EXPECT_EQ(fake.clipboard_command.copied(), std::vector<std::string>{"x"});
  EXPECT_EQ(log(),
            "Paste ERROR: cannot post the paste keystroke\n"
            "Paste: all methods failed: cannot post the paste keystroke\n");

  fake.paste_keystroke.fail(false);
  fake.pasteboard.fail_on("items");
  fake.clipboard_command.fail(true);
  paste("y");
  EXPECT_TRUE(log().ends_with("Paste ERROR: pasteboard items failed\nPaste: all methods failed: clipboard command failed\n"));
}

TEST_F(PasteTest, AFailedRestoreIsOnlyLoggedSoTheTextIsNeverInsertedTwice) {
  fake.pasteboard.set_content({{{"a", "1"}}});
  fake.pasteboard.fail_on("write_item");
  paste("once");
  EXPECT_EQ(fake.paste_keystroke.count(), 1);
  EXPECT_TRUE(fake.clipboard_command.copied().empty());
  EXPECT_EQ(log(), "Paste ERROR: pasteboard write_item failed\n");
}

TEST_F(PasteTest, ALogThatCannotBeWrittenChangesNothing) {
  std::filesystem::create_directory(paths().DEBUG_LOG);  // the log cannot be appended to
  fake.pasteboard.fail_on("items");
  EXPECT_NO_THROW(paste("x"));
  EXPECT_EQ(fake.clipboard_command.copied(), std::vector<std::string>{"x"}) << "the fallback still runs";

  fake.pasteboard.fail_on("");
  fake.pasteboard.set_content({{{"a", "1"}}});
  EXPECT_NO_THROW(paste("y"));
  EXPECT_EQ(fake.paste_keystroke.pasted(), (std::vector<std::string>{"x", "y"})) << "each inserted exactly once";
  EXPECT_EQ(fake.pasteboard.content(), (std::vector<PasteboardItem>{{{"a", "1"}}})) << "and restored";
}

TEST_F(PasteTest, OverlappingCallsRunOneAfterTheOther) {
  const std::vector<PasteboardItem> copied = {{{"text/plain", "the user's copy"}}};
  fake.pasteboard.set_content(copied);
  Timing slow;
  slow.paste_settle = Seconds(0.01);
  slow.paste_restore = Seconds(0.03);
  std::thread first([&] { paste_text("first", fake.desktop(), slow); });
  std::thread second([&] { paste_text("second", fake.desktop(), slow); });
  first.join();
  second.join();

  std::vector<std::string> pasted = fake.paste_keystroke.pasted();
  std::sort(pasted.begin(), pasted.end());
  EXPECT_EQ(pasted, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(fake.pasteboard.content(), copied) << "a call's snapshot never holds the other call's text";
  const auto calls = fake.pasteboard.calls();
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[5], "items") << "the second call starts only after the first restored";
}

}  // namespace
}  // namespace orlavo
