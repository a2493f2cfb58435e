// The Wayland clipboard through wl-clipboard, on a real headless sway.
#include "platform/wayland/wl_clipboard.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/child_process.h"
#include "platform/x11/clipboard_program.h"
#include "tests/support/eventually.h"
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

TEST(WlClipboardTypes, TheTextTypesAndOneOtherAreRead) {
  EXPECT_THAT(WlClipboard::types_to_read({"image/png", "text/html", "image/jpeg", "UTF8_STRING", "text/plain"}, 48),
              ElementsAre("image/png", "text/html", "UTF8_STRING", "text/plain"));
  EXPECT_THAT(WlClipboard::types_to_read({"text/html", "text/plain", "STRING"}, 2), ElementsAre("text/html", "text/plain"));
  EXPECT_TRUE(WlClipboard::types_to_read({}, 48).empty());
}

TEST(WlClipboardTypes, ARestoreServesPlainTextFirstThenTheOtherType) {
  const PasteboardItem rich = {{"text/html", "<b>x</b>"}, {"text/plain", "x"}, {"UTF8_STRING", "x8"}};
  EXPECT_EQ(WlClipboard::type_to_serve(rich)->first, "UTF8_STRING");
  const PasteboardItem image = {{"text/html", "<img>"}, {"image/png", "PNG"}};
  EXPECT_EQ(WlClipboard::type_to_serve(image)->first, "image/png");
  EXPECT_EQ(WlClipboard::type_to_serve({}), nullptr);
}

class WlClipboardTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    try {
      sway_ = std::make_unique<testing::SwaySession>();
    } catch (const std::exception& error) {
      GTEST_SKIP() << "no headless sway here: " << error.what();
    }
    if (const char* old = std::getenv("WAYLAND_DISPLAY")) old_display_ = old;
    ::setenv("WAYLAND_DISPLAY", sway_->wayland_display().c_str(), 1);
  }
  void TearDown() override {
    if (old_display_) ::setenv("WAYLAND_DISPLAY", old_display_->c_str(), 1);
    else ::unsetenv("WAYLAND_DISPLAY");
  }

  SnapshotLimits limits(std::size_t bytes = 32u << 20) {
    SnapshotLimits l;
    l.bytes = bytes;
    l.time = 5s;
    return l;
  }

  std::unique_ptr<testing::SwaySession> sway_;
  std::optional<std::string> old_display_;
  WlClipboard clipboard_{LIMIT};
};

TEST_F(WlClipboardTest, SnapshotsTakeTheBytesExactly) {
  EXPECT_TRUE(clipboard_.items(limits()).items.empty()) << "nothing copied yet";

  const std::string png("\x89PNG\r\n\x1a\n\0\x01 end\n", 16);
  copy("image/png", png);
  PasteboardSnapshot snapshot = clipboard_.items(limits());
  EXPECT_EQ(snapshot.incomplete, "");
  ASSERT_EQ(snapshot.items.size(), 1u);
  EXPECT_THAT(snapshot.items[0], ElementsAre(Pair("image/png", png)));

  copy("text/plain;charset=utf-8", "剪貼簿的舊內容\n");
  snapshot = clipboard_.items(limits());
  ASSERT_EQ(snapshot.items.size(), 1u);
  // wl-copy offers the plain-text aliases, each with the same bytes.
  EXPECT_GE(snapshot.items[0].size(), 2u);
  for (const auto& [type, data] : snapshot.items[0]) EXPECT_EQ(data, "剪貼簿的舊內容\n") << type;

  snapshot = clipboard_.items(limits(/*bytes=*/4));
  EXPECT_THAT(snapshot.incomplete, ::testing::HasSubstr("is larger than the 4 bytes a snapshot takes"));
}

TEST_F(WlClipboardTest, TheTextIsServedAgainAfterEachPasteAndEachPasteIsTold) {
  copy("image/png", "PNG data");
  const PasteboardSnapshot before = clipboard_.items(limits());
  auto reads = std::make_shared<std::atomic<int>>(0);
  clipboard_.set_string("聽寫的文字", [reads] { ++*reads; });

  EXPECT_EQ(paste("text/plain;charset=utf-8"), "聽寫的文字");
  EXPECT_TRUE(eventually([&] { return *reads == 1; }, 5s));
  EXPECT_TRUE(eventually([&] { return paste("text/plain") == "聽寫的文字"; }, 5s)) << "served again";
  EXPECT_TRUE(eventually([&] { return *reads == 2; }, 5s));
  EXPECT_TRUE(clipboard_.holds_text());

  EXPECT_TRUE(clipboard_.restore(before.items));
  EXPECT_EQ(paste("image/png"), "PNG data");
  EXPECT_FALSE(clipboard_.holds_text());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(paste("image/png"), "PNG data") << "the text's server is gone for good";
  EXPECT_EQ(*reads, 2) << "only pastes of the text are told";
}

TEST_F(WlClipboardTest, WhatAnotherProgramCopiesMeanwhileIsKept) {
  copy("text/plain", "old");
  const PasteboardSnapshot before = clipboard_.items(limits());
  clipboard_.set_string("dictated", nullptr);
  copy("text/plain", "copied by the user meanwhile");

  EXPECT_TRUE(eventually([&] { return !clipboard_.holds_text(); }, 5s));
  EXPECT_FALSE(clipboard_.restore(before.items));
  EXPECT_FALSE(clipboard_.keep_text());
  EXPECT_EQ(paste("text/plain"), "copied by the user meanwhile");
}

TEST_F(WlClipboardTest, KeptTextStaysForEveryPaste) {
  clipboard_.set_string("留在剪貼簿", nullptr);
  EXPECT_TRUE(clipboard_.keep_text());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(paste("text/plain;charset=utf-8"), "留在剪貼簿");
}

}  // namespace
}  // namespace orlavo
