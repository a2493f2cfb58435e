#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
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
  timing.paste_read_grace = Seconds(0);
  return timing;
}

std::vector<PasteboardItem> text_only(const std::string& text) { return {{{kPlainTextType, text}}}; }

// The lines a paste writes besides the fixed ones: which keystroke, and when
// (or whether) the target read. Times vary, so they are masked.
std::string masked(const std::string& log) {
  return std::regex_replace(log, std::regex("read the text [0-9]+ ms"), "read the text N ms");
}
const std::string kReadAtOnce = "Paste: sent Control+V\nPaste: target read the text N ms after the keystroke\n";

class PasteTest : public testing::TempHomeTest {
 protected:
  void SetUp() override { ensure_config_dir(); }
  void paste(const std::string& text, const Timing& timing = no_waits()) {
    paste_text(text, fake.desktop(), timing);
  }
  std::string log() const { return masked(read_file(paths().DEBUG_LOG)); }

  fake::FakeDesktop fake;
};

TEST_F(PasteTest, SnapshotShapesComeBackByteForByteInOrderOrLeaveTheText) {
  struct Case {
    const char* shape;
    std::vector<PasteboardItem> before;
    std::vector<PasteboardItem> after;  // empty: the text stays
    std::string not_saved;              // why the snapshot is incomplete; empty: it is whole
  };
  const PasteboardItem two_types = {{"text/plain", "copied"}, {"text/rtf", std::string("{\\rtf1\0\xff}", 9)}};
  const std::vector<PasteboardItem> three = {{{"a", "1"}}, {{"b", "2"}, {"c", "3"}}, {{"d", "4"}}};
  PasteboardItem many_types;
  for (int i = 0; i <= 48; ++i) many_types.emplace_back("type/" + std::to_string(i), "data");
  const std::string half = std::string(17u << 20, 'x');
  const Case cases[] = {
      {"empty pasteboard", {}, {}, ""},
      {"one item with two types", {two_types}, {two_types}, ""},
      {"three items", three, three, ""},
      {"types without data", {{{"empty", ""}, {"kept", "k"}}, {{"a", ""}, {"b", ""}}}, {{{"kept", "k"}}}, ""},
      {"only an item without data", {{{"a", ""}, {"b", ""}}}, {}, ""},
      {"49 types", {many_types}, {}, "more than 48 types"},
      {"two images of 17 MiB", {{{"image/png", half}}, {{"image/bmp", half}}}, {}, "more than 33554432 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    testing::TempHome home;
    ensure_config_dir();
    fake::FakeDesktop desktop;
    desktop.pasteboard.set_content(c.before);
    paste_text("新文字", desktop.desktop(), no_waits());
    const bool restored = !c.after.empty();
    EXPECT_EQ(desktop.paste_keystroke.pasted(), std::vector<std::string>{"新文字"});
    EXPECT_EQ(desktop.pasteboard.content(), restored ? c.after : text_only("新文字"));
    EXPECT_FALSE(desktop.pasteboard.text_marked()) << "text left on the clipboard is kept by clipboard histories";
    EXPECT_EQ(desktop.pasteboard.calls(),
              (std::vector<std::string>{"items", "set_string:新文字", restored ? "restore" : "keep_text"}));
    const std::string not_saved =
        c.not_saved.empty() ? "" : "Paste: clipboard not saved (" + c.not_saved + "), so not restored\n";
    EXPECT_EQ(masked(read_file(paths().DEBUG_LOG)),
              kReadAtOnce + not_saved + "Paste: CGEvent OK (len=3, clipboard restored=" +
                  (restored ? "True" : "False") + ")\n");
  }
}

TEST_F(PasteTest, LengthIsCountedInCodePointsAndAnEmptyTextIsPastedToo) {
  paste("中文");
  fake.pasteboard.set_content({});
  paste("");
  EXPECT_EQ(fake.paste_keystroke.pasted(), (std::vector<std::string>{"中文", ""}));
  EXPECT_EQ(log(), kReadAtOnce + "Paste: CGEvent OK (len=2, clipboard restored=False)\n" + kReadAtOnce +
                       "Paste: CGEvent OK (len=0, clipboard restored=False)\n");
}

// The product's waits, which these cases are about.
Timing product_waits() {
  Timing timing;
  timing.paste_settle = Seconds(0);
  return timing;
}

// A slow target gets the text, and the restore follows its read rather than
// the limit; reads by a clipboard manager before the keys go out, even during
// the keystroke's own set-up, do not end the wait.
TEST_F(PasteTest, ASlowTargetGetsTheTextAndTheRestoreFollowsItsRead) {
  struct Case {
    const char* name;
    bool manager_reads_at_once;
    bool manager_reads_during_set_up;
  };
  const Case cases[] = {
      {"no clipboard manager", false, false},
      {"a clipboard manager taking the text at once", true, false},
      {"a clipboard manager reading while the keystroke is set up", false, true},
  };
  const std::vector<PasteboardItem> copied = {{{"text/plain", "the user's copy"}}};
  Timing timing = product_waits();
  timing.paste_read_limit = Seconds(30);  // far beyond the read, so a restore at the limit shows
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    ensure_config_dir();
    fake::FakeDesktop desktop;
    desktop.pasteboard.set_content(copied);
    desktop.pasteboard.run_clipboard_manager(c.manager_reads_at_once);
    if (c.manager_reads_during_set_up) desktop.paste_keystroke.during_set_up([&] { desktop.pasteboard.read_text(); });
    desktop.paste_keystroke.target_reads_after(Seconds(0.4));
    const auto start = std::chrono::steady_clock::now();
    paste_text("聽寫", desktop.desktop(), timing);
    const Seconds took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(desktop.paste_keystroke.pasted(), std::vector<std::string>{"聽寫"}) << "never the old content";
    EXPECT_EQ(desktop.pasteboard.content(), copied);
    EXPECT_LT(took, timing.paste_read_limit / 2) << "the restore waited for the limit, not for the read";
    EXPECT_EQ(masked(read_file(paths().DEBUG_LOG)), kReadAtOnce + "Paste: CGEvent OK (len=2, clipboard restored=True)\n");
  }
}

TEST_F(PasteTest, ATargetThatNeverReadsGetsTheRestoreAtTheLimit) {
  const std::vector<PasteboardItem> copied = {{{"text/plain", "old"}}};
  fake.pasteboard.set_content(copied);
  fake.pasteboard.run_clipboard_manager(true);
  fake.paste_keystroke.target_reads_after(std::nullopt);
  Timing timing = product_waits();
  timing.paste_read_limit = Seconds(0.3);
  paste("x", timing);
  EXPECT_TRUE(fake.paste_keystroke.pasted().empty());
  EXPECT_EQ(fake.pasteboard.content(), copied) << "restored all the same";
  EXPECT_EQ(log(),
            "Paste: sent Control+V\n"
            "Paste: no read of the text seen within 300 ms after the keystroke\n"
            "Paste: CGEvent OK (len=1, clipboard restored=True)\n");
}

TEST_F(PasteTest, WhatSomeoneCopiesDuringTheWaitIsKept) {
  const std::vector<PasteboardItem> theirs = {{{"text/plain", "copied meanwhile"}}};
  for (const bool had_content : {true, false}) {
    SCOPED_TRACE(had_content ? "a clipboard with content" : "an empty clipboard");
    testing::TempHome home;
    ensure_config_dir();
    fake::FakeDesktop desktop;
    if (had_content) desktop.pasteboard.set_content({{{"text/plain", "old"}}});
    desktop.pasteboard.after_set_string([&] { desktop.pasteboard.set_content(theirs); });
    desktop.paste_keystroke.target_reads_after(std::nullopt);
    Timing timing = product_waits();
    timing.paste_read_limit = Seconds(0.2);
    paste_text("x", desktop.desktop(), timing);
    EXPECT_EQ(desktop.pasteboard.content(), theirs);
    EXPECT_TRUE(read_file(paths().DEBUG_LOG)
                    .ends_with("Paste: the clipboard changed during the paste; keeping the new content\n"
                               "Paste: CGEvent OK (len=1, clipboard restored=False)\n"))
        << read_file(paths().DEBUG_LOG);
  }
}

TEST_F(PasteTest, AFailureBeforeTheKeystrokeFallsBackToTheClipboardCommand) {
  const char* kFailing[] = {"items", "set_string"};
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
    EXPECT_EQ(read_file(paths().DEBUG_LOG), "Paste ERROR: pasteboard " + std::string(operation) +
                                                " failed\nPaste: sent Control+V\nPaste: CGEvent fallback OK\n");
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
  fake.pasteboard.fail_on("restore");
  paste("once");
  EXPECT_EQ(fake.paste_keystroke.count(), 1);
  EXPECT_TRUE(fake.clipboard_command.copied().empty());
  EXPECT_EQ(log(), "Paste ERROR: pasteboard restore failed\n");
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
  fake.paste_keystroke.target_reads_after(Seconds(0.02));
  Timing slow = no_waits();
  slow.paste_settle = Seconds(0.01);
  std::thread first([&] { paste_text("first", fake.desktop(), slow); });
  std::thread second([&] { paste_text("second", fake.desktop(), slow); });
  first.join();
  second.join();

  std::vector<std::string> pasted = fake.paste_keystroke.pasted();
  std::sort(pasted.begin(), pasted.end());
  EXPECT_EQ(pasted, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(fake.pasteboard.content(), copied) << "a call's snapshot never holds the other call's text";
  const auto calls = fake.pasteboard.calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[3], "items") << "the second call starts only after the first restored";
}

}  // namespace
}  // namespace orlavo
