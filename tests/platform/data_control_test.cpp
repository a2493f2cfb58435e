// Orlavo's own data-control clipboard client on a real headless sway, with
// the distribution's wl-clipboard as the other programs of the session.
#include "platform/wayland/data_control_clipboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/child_process.h"
#include "insert/paste.h"
#include "settings/paths.h"
#include "platform/wayland/active_toplevel.h"
#include "platform/x11/clipboard_program.h"
#include "tests/app/child.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sway_session.h"
#include "tests/support/wl_clipboard_programs.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using namespace std::chrono_literals;
using orlavo::testing::eventually;

constexpr auto LIMIT = 5s;

constexpr auto paste = testing::wl_paste;
constexpr auto copy = testing::wl_copy;

std::string offered_types() { return run_child({"wl-paste", "--list-types"}).output; }

SnapshotLimits limits(std::size_t bytes = 32u << 20) {
  SnapshotLimits l;
  l.bytes = bytes;
  l.time = LIMIT;
  return l;
}

class DataControlTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    try {
      sway_ = std::make_unique<testing::SwaySession>();
    } catch (const std::exception& error) {
      GTEST_SKIP() << "no headless sway here: " << error.what();
    }
    display_.emplace("WAYLAND_DISPLAY", sway_->wayland_display());
    loop_ = std::make_unique<WaylandLoop>(LIMIT);
    clipboard_ = std::make_unique<DataControlClipboard>(*loop_, LIMIT);
  }

  // Puts an item of several types on the clipboard, as an application would:
  // a second client of the same kind serves it.
  void copy_item(const PasteboardItem& item) {
    other_loop_ = std::make_unique<WaylandLoop>(LIMIT);
    other_ = std::make_unique<DataControlClipboard>(*other_loop_, LIMIT);
    other_->set_string("", nullptr);
    ASSERT_TRUE(other_->restore({item}));
  }

  std::unique_ptr<testing::SwaySession> sway_;
  std::optional<testing::ScopedEnv> display_;
  std::unique_ptr<WaylandLoop> loop_, other_loop_;
  std::unique_ptr<DataControlClipboard> clipboard_, other_;
};

TEST_F(DataControlTest, TheNewestProtocolTheCompositorOffersIsBound) {
  // sway 1.7 offers the wlroots protocol only.
  EXPECT_STREQ(clipboard_->protocol(), "zwlr_data_control_manager_v1");
}

TEST_F(DataControlTest, TheTextIsServedToEveryReadWithNoGapAndEachReadIsTold) {
  auto reads = std::make_shared<std::atomic<int>>(0);
  clipboard_->set_string("聽寫的文字", [reads] { ++*reads; });
  for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "text/plain;charset=utf-8"})
    EXPECT_EQ(paste(type), "聽寫的文字") << type;
  EXPECT_TRUE(eventually([&] { return *reads == 4; }, 10s)) << *reads << " reads told";
  EXPECT_TRUE(clipboard_->holds_text());
}

TEST_F(DataControlTest, AHistoryWatcherTakesTheTextOnceAndPastesStillGetIt) {
  const auto history = temp_home.tmp() / "history";
  // As clipboard-history tools do: every new content, read at once.
  testing::Child watcher("/usr/bin/wl-paste",
                         {"--watch", "sh", "-c", "cat >> '" + history.string() + "'; echo '|' >> '" + history.string() + "'"});
  copy("text/plain", "earlier");
  ASSERT_TRUE(eventually([&] { return testing::read_file(history) == "earlier|\n"; }, 10s)) << "the watcher did not start";

  clipboard_->set_string("dictated", nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(paste("text/plain"), "dictated") << "paste " << i;
  copy("text/plain", "sentinel");
  ASSERT_TRUE(eventually([&] { return testing::read_file(history).ends_with("sentinel|\n"); }, 10s));
  EXPECT_EQ(testing::read_file(history), "earlier|\ndictated|\nsentinel|\n") << "the text was offered once";
}

TEST_F(DataControlTest, ACopyByAnotherProgramEndsTheHoldAtOnceAndIsKept) {
  copy("text/plain", "old");
  const PasteboardSnapshot before = clipboard_->items(limits());
  clipboard_->set_string("dictated", nullptr);
  copy("text/plain", "copied by the user meanwhile");

  EXPECT_FALSE(clipboard_->holds_text()) << "the source's cancellation must be known by now";
  EXPECT_FALSE(clipboard_->restore(before.items));
  EXPECT_FALSE(clipboard_->keep_text());
  EXPECT_EQ(paste("text/plain"), "copied by the user meanwhile");
}

// The paste keystroke of a user who copies something while the paste waits
// for the target, which never reads.
class CopyDuringTheWait : public PasteKeystroke {
 public:
  SentKeystroke post_paste() override {
    copy("text/plain", "copied during the wait");
    return {"Control+V (no target)", std::chrono::steady_clock::now()};
  }
};

class NoCommand : public ClipboardCommand {
 public:
  void copy(const std::string&) override { throw std::runtime_error("not expected"); }
};

TEST_F(DataControlTest, APasteKeepsACopyMadeWhileItWaits) {
  std::filesystem::create_directories(paths().CONFIG_DIR);  // where the log goes
  copy("text/plain", "earlier");
  CopyDuringTheWait keystroke;
  NoCommand command;
  Timing timing;
  timing.paste_read_limit = 300ms;
  paste_text("dictated", *clipboard_, keystroke, command, timing);
  EXPECT_EQ(paste("text/plain"), "copied during the wait");
  EXPECT_THAT(testing::read_file(paths().DEBUG_LOG),
              ::testing::HasSubstr("Paste: the clipboard changed during the paste; keeping the new content"));
}

TEST_F(DataControlTest, SnapshotsTakeTheTextTypesAndOneOtherAndComeBackInOneSource) {
  EXPECT_TRUE(clipboard_->items(limits()).items.empty()) << "nothing copied yet";
  const std::string png("\x89PNG\r\n\x1a\n\0\x01 end\n", 16);
  copy_item({{"text/html", "<b>粗體</b>"}, {"image/png", png}, {"image/jpeg", "JPEG"}, {"text/plain", "粗體"}});

  PasteboardSnapshot snapshot = clipboard_->items(limits());
  EXPECT_EQ(snapshot.incomplete, "");
  ASSERT_EQ(snapshot.items.size(), 1u);
  EXPECT_THAT(snapshot.items[0],
              ElementsAre(Pair("text/html", "<b>粗體</b>"), Pair("image/png", png), Pair("text/plain", "粗體")));

  clipboard_->set_string("dictated", nullptr);
  EXPECT_TRUE(clipboard_->restore(snapshot.items));
  EXPECT_EQ(offered_types(), "text/html\nimage/png\ntext/plain\n");
  EXPECT_EQ(paste("image/png"), png);
  EXPECT_EQ(paste("text/html"), "<b>粗體</b>");
  EXPECT_FALSE(clipboard_->holds_text());

  // What Orlavo restored is read back through its own loop.
  EXPECT_EQ(clipboard_->items(limits()).items, snapshot.items);
  EXPECT_THAT(clipboard_->items(limits(/*bytes=*/8)).incomplete, ::testing::HasSubstr("is larger than the 8 bytes a snapshot takes"));
}

TEST_F(DataControlTest, KeptTextStaysForEveryPaste) {
  clipboard_->set_string("留在剪貼簿", nullptr);
  EXPECT_TRUE(clipboard_->keep_text());
  EXPECT_FALSE(clipboard_->holds_text());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(paste("text/plain;charset=utf-8"), "留在剪貼簿");
}

TEST_F(DataControlTest, WhatIsStillOursIsHandedToWlCopyAtTheEnd) {
  clipboard_->set_string("dictated", nullptr);
  ASSERT_TRUE(clipboard_->restore({{{"image/png", "PNG"}, {"text/plain", "text of the image"}}}));
  clipboard_.reset();
  loop_.reset();
  EXPECT_EQ(paste("text/plain"), "text of the image") << "the plain text is kept when there is one";
  run_child({"wl-copy", "--clear"});
}

TEST_F(DataControlTest, TheActiveToplevelIsOneWithTheKeyboardFocus) {
  ActiveToplevel active(*loop_);
  EXPECT_EQ(active.app_id(), std::nullopt) << "no window yet";
  // A virtual keyboard gives the seat a keyboard, so the window gets the focus.
  testing::Child keyboard("/usr/bin/wtype", {"-s", "600000"});
  testing::Child terminal("/usr/bin/foot", {"--app-id", "footclient", "sleep", "600"}, {"XDG_RUNTIME_DIR=" + sway_->runtime_dir().string()});
  EXPECT_TRUE(eventually([&] { return active.app_id() == "footclient"; }, 10s)) << active.app_id().value_or("(none)");
}

}  // namespace
}  // namespace orlavo
