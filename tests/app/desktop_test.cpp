// The real orlavo on a real X server with a system tray (trayer): what a user
// sees first without a key, a refused start, and quitting through the menu
// and by a signal.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "settings/paths.h"
#include "tests/app/child.h"
#include "tests/support/desktop_session.h"
#include "tests/support/temp_home.h"
#include "tests/support/x_server.h"

namespace orlavo {
namespace {

using testing::Child;

using testing::click;
using testing::eventually;
using testing::Geometry;
using testing::visible_windows;

// Share of the area's pixels that are the yellow of the warning sign.
double yellow_share(const std::string& display, const Geometry& g) {
  const std::string pixels = testing::grab_pixels(display, g);
  if (pixels.empty()) return 0;
  int yellow = 0;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const auto r = static_cast<unsigned char>(pixels[i]), green = static_cast<unsigned char>(pixels[i + 1]),
               b = static_cast<unsigned char>(pixels[i + 2]);
    if (r > 200 && green > 160 && b < 90) ++yellow;
  }
  return yellow / (pixels.size() / 3.0);
}

class DesktopTest : public testing::TempHomeTest {};

TEST_F(DesktopTest, WithoutAKeyTheTrayShowsTheWarningAndQuitFromTheMenuEndsTheProgram) {
  testing::XServer server;
  testing::UseDisplay use_display(server);
  Child tray("/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                 "--transparent", "false"}, {});
  ASSERT_TRUE(eventually([] { return !visible_windows("panel").empty(); })) << "trayer did not come up";

  Child orlavo(ORLAVO_EXECUTABLE, {}, {});
  std::vector<Geometry> icon;
  ASSERT_TRUE(eventually([&] { return (icon = visible_windows("orlavo")).size() == 1; }))
      << "no tray icon";
  EXPECT_TRUE(eventually([&] { return yellow_share(server.display(), icon[0]) > 0.12; }))
      << "the icon should be the warning sign";
  EXPECT_TRUE(std::filesystem::exists(paths().LOCK_FILE));

  click(icon[0], icon[0].width / 2, icon[0].height / 2);
  std::vector<Geometry> menu;
  ASSERT_TRUE(eventually([&] {
    menu = visible_windows("orlavo");
    std::erase_if(menu, [](const Geometry& g) { return g.height < 200; });  // the icon itself
    return menu.size() == 1;
  })) << "the menu did not open";
  click(menu[0], 30, menu[0].height - 12);  // "離開", the last place

  EXPECT_EQ(orlavo.wait_for_exit(10), 0);
  EXPECT_FALSE(std::filesystem::exists(paths().LOCK_FILE));
}

TEST_F(DesktopTest, ARefusedStartIsExplainedInAnAlert) {
  testing::XServer server;
  testing::UseDisplay use_display(server);
  std::filesystem::create_directory(temp_home.data_dir());
  std::filesystem::create_symlink(temp_home.tmp() / "elsewhere", paths().LOCK_FILE);

  Child orlavo(ORLAVO_EXECUTABLE, {}, {});
  std::vector<Geometry> alert;
  ASSERT_TRUE(eventually([&] { return !(alert = visible_windows("orlavo")).empty(); }))
      << "no alert; stderr: " << orlavo.error_output();
  EXPECT_EQ(orlavo.wait_for_exit(0), -1) << "the alert waits for the user";
  testing::XKeyboard keyboard;
  keyboard.tap(keyboard.keycode(XK_Return));  // the alert has the keyboard focus
  EXPECT_EQ(orlavo.wait_for_exit(10), 1);
  EXPECT_NE(orlavo.error_output().find("is a symbolic link"), std::string::npos);
}

// Qt reads options such as -platform, -display and -reverse from the command
// line it is given; Orlavo gives it none of the user's.
TEST_F(DesktopTest, ToolkitOptionsOnTheCommandLineAreNotTheToolkitsAndSigtermQuits) {
  testing::XServer server;
  testing::UseDisplay use_display(server);
  Child tray("/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                                 "--transparent", "false"}, {});
  ASSERT_TRUE(eventually([] { return !visible_windows("panel").empty(); })) << "trayer did not come up";

  Child orlavo(ORLAVO_EXECUTABLE, {"-platform", "offscreen", "-reverse"}, {});
  EXPECT_TRUE(eventually([&] { return visible_windows("orlavo").size() == 1; }))
      << "no tray icon on the X server; stderr: " << orlavo.error_output();
  ASSERT_TRUE(std::filesystem::exists(paths().LOCK_FILE));

  ::kill(orlavo.pid(), SIGTERM);  // as the session does at logout
  EXPECT_EQ(orlavo.wait_for_exit(10), 0);
  EXPECT_FALSE(std::filesystem::exists(paths().LOCK_FILE)) << "quit as through the menu";
}

}  // namespace
}  // namespace orlavo
