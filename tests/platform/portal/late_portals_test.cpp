// The Linux desktop of a Wayland session whose portal is slow to start, as
// at many logins: the desktop is there at once, and its methods follow the
// portal's answers, or their absence once the bound has passed. Each test
// makes the desktop's application object, and Qt's D-Bus module ends with
// the first one a process has: run one test a process, as ctest does.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "mock_portal.h"
#include "platform/linux/linux_methods.h"
#include "platform/native_desktop.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::eventually;
using testing::MockPortal;
using testing::ScopedEnv;
using namespace std::chrono_literals;

class LatePortalsTest : public ::testing::Test {
 protected:
  LatePortalsTest()
      : gate_(home_.tmp() / "portal-may-take-its-name"),
        started_(home_.tmp() / "portal-started"),
        portal_({"--started-file", started_.string(), "--claim-after", gate_.string(), "--desktop", "kde"},
                MockPortal::Launch::on_first_call) {
    std::filesystem::create_directories(empty_path_);
  }

  // The session as a KDE Wayland login has it, but for the compositor,
  // which is not there (so nothing depends on one), and for the helper
  // programs, of which PATH has none.
  std::unique_ptr<NativeDesktop> make_desktop(const Timing& timing, std::optional<std::string> bus_address = {}) {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_address.value_or(portal_.address().toStdString()));
    ScopedEnv wayland("WAYLAND_DISPLAY", "orlavo-test-no-compositor");
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
    ScopedEnv path("PATH", empty_path_.string());
    return make_native_desktop(argc_, argv_, timing);
  }

  // Builds the desktop, which must still be choosing, and follows its choice.
  Desktop start_choosing(const Timing& timing, std::optional<std::string> bus_address = {}) {
    native_ = make_desktop(timing, std::move(bus_address));
    Desktop desktop = native_->desktop();
    EXPECT_NE(desktop.session.later, nullptr) << "the methods wait for the portal";
    if (desktop.session.later)
      desktop.session.later->when_chosen([this](const SessionReport& report) { chosen_ = report; });
    return desktop;
  }

  // Runs the main thread's event loop, through which the answers come, until
  // the methods are chosen.
  bool wait_for_choice() {
    return eventually(
        [&] {
          QCoreApplication::processEvents();
          return chosen_.has_value();
        },
        20s);
  }

  static constexpr const char* NONE_ANSWERED = "ms): Clipboard none, GlobalShortcuts none, RemoteDesktop none";

  // Declared first: the desktop's connection outlives the portal and its bus.
  std::unique_ptr<NativeDesktop> native_;
  testing::TempHome home_;
  std::filesystem::path gate_, started_, empty_path_ = home_.tmp() / "empty-path";
  MockPortal portal_;
  char program_[16] = "orlavo-test";
  char* argv_[2] = {program_, nullptr};
  int argc_ = 1;
  std::optional<SessionReport> chosen_;
};

TEST_F(LatePortalsTest, TheDesktopIsThereBeforeThePortalAnswersAndItsMethodsFollowTheAnswer) {
  start_choosing(Timing{});
  // The bus has started the portal for the question, and holds it while the
  // portal is not ready to take its name: nothing can be chosen yet.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started_); }, 20s));
  QCoreApplication::processEvents();
  EXPECT_FALSE(chosen_.has_value());

  std::ofstream(gate_).close();
  ASSERT_TRUE(wait_for_choice());
  EXPECT_TRUE(chosen_->hotkey_by_portal);
  EXPECT_TRUE(static_cast<bool>(chosen_->ask_paste_consent_again)) << "the paste keystroke goes through the portal";
  EXPECT_THAT(chosen_->log_lines, Contains("hotkey: GlobalShortcuts portal"));
  EXPECT_THAT(chosen_->log_lines, Contains(HasSubstr("ms): Clipboard none, GlobalShortcuts 1, RemoteDesktop 2")));
  EXPECT_EQ(native_->desktop().session.later, nullptr) << "once chosen, the report is whole from the start";
}

TEST_F(LatePortalsTest, APortalThatNeverAnswersCountsAsAbsentOnceTheBoundHasPassed) {
  Timing timing;
  timing.portal_startup_probe = Seconds(0.5);
  const Desktop desktop = start_choosing(timing);
  ASSERT_TRUE(wait_for_choice());
  EXPECT_TRUE(chosen_->hotkey_by_desktop_shortcut);
  EXPECT_FALSE(chosen_->hotkey_by_portal);
  EXPECT_EQ(chosen_->paste_hint, NO_WTYPE_HINT);
  EXPECT_THAT(chosen_->log_lines, Contains(HasSubstr(NONE_ANSWERED)));
  // A paste made now finds the methods chosen and fails as they do.
  EXPECT_THROW(desktop.paste_keystroke.post_paste(), std::exception);
}

TEST_F(LatePortalsTest, WithoutASessionBusNothingIsOfferedAndTheChoiceComesWithTheEventLoop) {
  start_choosing(Timing{}, "unix:path=" + (home_.tmp() / "no-bus-here").string());
  ASSERT_TRUE(wait_for_choice());
  EXPECT_TRUE(chosen_->hotkey_by_desktop_shortcut);
  EXPECT_THAT(chosen_->log_lines, Contains(HasSubstr(NONE_ANSWERED)));
}

}  // namespace
}  // namespace orlavo
