// Start-up under a Wayland session: the log and the status line say that the
// global hotkey only hears X11 applications.
#include "app/session_notice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/orlavo_app.h"
#include "platform/fake/fake_desktop.h"
#include "settings/api_key.h"
#include "settings/paths.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

TEST(SessionKind, WaylandIsToldByEitherVariable) {
  struct Case {
    const char* wayland_display;
    const char* session_type;
    bool wayland;
  } cases[] = {
      {nullptr, nullptr, false},      {"", nullptr, false},         {nullptr, "x11", false},
      {"", "x11", false},             {"wayland-0", nullptr, true}, {"wayland-0", "x11", true},
      {nullptr, "wayland", true},     {"", "wayland", true},        {nullptr, "tty", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_wayland_session(c.wayland_display, c.session_type), c.wayland)
        << "WAYLAND_DISPLAY=" << (c.wayland_display ? c.wayland_display : "(unset)")
        << " XDG_SESSION_TYPE=" << (c.session_type ? c.session_type : "(unset)");
}

// Sets or unsets one environment variable for the lifetime of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class SessionNoticeTest : public testing::TempHomeTest {
 protected:
  // Starts the application with a key and waits for the readiness check;
  // returns the status line it settled on.
  std::string start_and_read_status() {
    ::setenv("GROQ_API_KEY", "gsk_session_notice_test", 1);
    init_key_cache_from_environment();
    fake::FakeDesktop fake;
    Desktop desktop = fake.desktop();
    OrlavoApp app(desktop);
    EXPECT_TRUE(fake.status_bar.wait_for_title([](const std::string& t) { return t == ICON_READY; }, 5.0));
    return fake.status_bar.item_title(*app.status_item);
  }

  std::string log() { return testing::read_file(paths().DEBUG_LOG); }
};

TEST_F(SessionNoticeTest, UnderWaylandTheLogAndTheStatusLineSayTheHotkeyOnlyHearsX11Applications) {
  ScopedVariable display("WAYLAND_DISPLAY", "wayland-0");
  ScopedVariable type("XDG_SESSION_TYPE", "wayland");
  const std::optional<SessionNotice> notice = session_notice();
  ASSERT_TRUE(notice);

  EXPECT_EQ(start_and_read_status(), notice->status);
  EXPECT_NE(notice->status.find("X11"), std::string::npos);
  EXPECT_NE(log().find("] " + notice->log + "\n"), std::string::npos) << log();
}

TEST_F(SessionNoticeTest, UnderX11NothingIsSaid) {
  ScopedVariable display("WAYLAND_DISPLAY", nullptr);
  ScopedVariable type("XDG_SESSION_TYPE", "x11");
  EXPECT_FALSE(session_notice());

  EXPECT_EQ(start_and_read_status(), STATUS_READY);
  EXPECT_EQ(log().find("Wayland"), std::string::npos) << log();
}

}  // namespace
}  // namespace orlavo
