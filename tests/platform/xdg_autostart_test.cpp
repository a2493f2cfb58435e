// The XDG autostart entry, checked by the programs of a desktop:
// desktop-file-validate, and GLib's launcher (what GNOME and others start
// autostart entries with) running the entry's Exec.
#include "platform/linux/desktop_entry.h"
#include "platform/linux/xdg_autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "base/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using orlavo::testing::read_file;
using orlavo::testing::ScopedEnv;
using orlavo::testing::write_file;
using ::testing::HasSubstr;

class XdgAutostartTest : public orlavo::testing::TempHomeTest {
 protected:
  fs::path config_home() const { return temp_home.home() / "config home"; }
  ScopedEnv config_{"XDG_CONFIG_HOME", config_home().string()};
};

TEST(ExecArgument, QuotesAndEscapesAsTheDesktopEntryFormatAsks) {
  struct Case {
    const char* path;
    const char* argument;
  } cases[] = {
      {"/usr/bin/orlavo", "/usr/bin/orlavo"},
      {"/opt/my apps/orlavo", "\"/opt/my apps/orlavo\""},
      {"/opt/a\"b/orlavo", "\"/opt/a\\\\\"b/orlavo\""},
      {"/opt/$HOME/orlavo", "\"/opt/\\\\$HOME/orlavo\""},
      {"/opt/back\\slash/orlavo", "\"/opt/back\\\\\\\\slash/orlavo\""},
      {"/opt/100%/orlavo", "/opt/100%%/orlavo"},
      {"/opt/it's/orlavo", "\"/opt/it's/orlavo\""},
  };
  for (const Case& c : cases) EXPECT_EQ(exec_argument(c.path), c.argument) << c.path;
}

TEST_F(XdgAutostartTest, TheSwitchIsOnlyWhatTheEntryFolderHolds) {
  XdgAutostart autostart("/usr/bin/orlavo");
  const fs::path entry = config_home() / "autostart" / "app.orlavo.Orlavo.desktop";
  EXPECT_EQ(autostart.entry_path(), entry);
  EXPECT_FALSE(autostart.enabled());

  autostart.set_enabled(true);
  EXPECT_TRUE(autostart.enabled());
  EXPECT_THAT(read_file(entry), HasSubstr("\nExec=/usr/bin/orlavo\n"));
  autostart.set_enabled(true);  // again: still one entry, still on
  EXPECT_TRUE(autostart.enabled());

  fs::remove(entry);  // removed by hand
  EXPECT_FALSE(autostart.enabled());

  struct Case {
    const char* line;
    bool on;
  } switched[] = {{"Hidden=true", false}, {"Hidden = true", false}, {"X-GNOME-Autostart-enabled=false", false},
                  {"Hidden=false", true}};
  for (const Case& c : switched) {
    write_file(entry, "[Desktop Entry]\nType=Application\nName=Orlavo\nExec=orlavo\n" + std::string(c.line) + "\n");
    EXPECT_EQ(autostart.enabled(), c.on) << c.line;
  }
  autostart.set_enabled(false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_NO_THROW(autostart.set_enabled(false)) << "already off";
}

TEST_F(XdgAutostartTest, WithoutXdgConfigHomeTheEntryGoesUnderDotConfig) {
  for (const char* unusable : {"", "relative/config"}) {
    ScopedEnv config("XDG_CONFIG_HOME", std::string(unusable));
    EXPECT_EQ(XdgAutostart("/usr/bin/orlavo").entry_path(),
              temp_home.home() / ".config" / "autostart" / "app.orlavo.Orlavo.desktop")
        << unusable;
  }
}

TEST_F(XdgAutostartTest, AFolderThatCannotBeWrittenIsReported) {
  write_file(config_home(), "a file where the folder belongs");
  XdgAutostart autostart("/usr/bin/orlavo");
  EXPECT_THROW(autostart.set_enabled(true), LoginItemError);
  EXPECT_FALSE(autostart.enabled());
  EXPECT_THROW(XdgAutostart("").set_enabled(true), LoginItemError);
}

// An executable in a folder whose name needs every kind of quoting: the
// validator accepts the entry, and GLib's launcher starts that program. (GLib
// looks for the program before it undoes "%%", so a "%" in the path is left
// to the table above.)
TEST_F(XdgAutostartTest, GlibStartsTheEntrysExecutableWhereverItLies) {
  const fs::path folder = temp_home.home() / "odd \"folder\" $HOME `x` \\ it's";
  fs::create_directories(folder);
  const fs::path marker = temp_home.home() / "started";
  const fs::path program = folder / "orlavo";
  write_file(program, "#!/bin/sh\necho started > '" + marker.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  XdgAutostart autostart(program);
  autostart.set_enabled(true);
  ChildOptions options;
  options.limit = std::chrono::seconds(30);
  const ChildResult valid = run_child({"desktop-file-validate", autostart.entry_path().string()}, options);
  EXPECT_TRUE(valid.succeeded()) << valid.output << valid.errors;

  const ChildResult launched = run_child(
      {"/usr/bin/python3", "-c",
       "import sys, gi\n"
       "gi.require_version('Gio', '2.0')\n"
       "from gi.repository import Gio\n"
       "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
       "sys.exit(0 if info and info.launch([], None) else 1)\n",
       autostart.entry_path().string()},
      options);
  ASSERT_TRUE(launched.succeeded()) << launched.errors;
  EXPECT_TRUE(orlavo::testing::eventually([&] { return fs::exists(marker); }, std::chrono::seconds(30)))
      << "the launcher did not start " << program;
}

}  // namespace
}  // namespace orlavo
