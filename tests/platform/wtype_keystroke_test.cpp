// Which keys wtype is asked to type: the user's choice, else by the focused
// application's app ID. wtype is a stand-in that writes down its arguments.
#include "platform/wayland/wtype_keystroke.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WtypeKeystrokeTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    testing::write_file(bin_ / "wtype", "#!/bin/sh\necho \"$*\" > '" + typed_.string() + "'\n");
    chmod((bin_ / "wtype").c_str(), 0755);
  }

  fs::path bin_ = temp_home.tmp() / "bin";
  fs::path typed_ = temp_home.tmp() / "typed";
  fs::path tools_ = testing::linked_tools(temp_home.tmp() / "tools", {"sh", "echo"});
  testing::ScopedEnv path_{"PATH", bin_.string() + ":" + tools_.string()};
};

TEST_F(WtypeKeystrokeTest, TheChosenKeysWinOverTheFocusedApplication) {
  struct Case {
    const char* choice;
    std::optional<std::string> app;
    std::string typed;
    std::string sent;
  };
  const Case cases[] = {
      {"auto", "org.gnome.TextEditor", "-M ctrl -k v -m ctrl\n", "Control+V (wtype)"},
      {"auto", "foot", "-M ctrl -M shift -k v -m shift -m ctrl\n", "Control+Shift+V (wtype, terminal: foot)"},
      {"auto", "MyTerm", "-M ctrl -M shift -k v -m shift -m ctrl\n", "Control+Shift+V (wtype, terminal: MyTerm)"},
      {"auto", std::nullopt, "-M ctrl -k v -m ctrl\n", "Control+V (wtype)"},
      {"ctrl_v", "foot", "-M ctrl -k v -m ctrl\n", "Control+V (wtype, chosen in the menu)"},
      {"ctrl_shift_v", std::nullopt, "-M ctrl -M shift -k v -m shift -m ctrl\n",
       "Control+Shift+V (wtype, chosen in the menu)"},
      {"shift_insert", "foot", "-M shift -k Insert -m shift\n", "Shift+Insert (wtype, chosen in the menu)"},
      {"something else", "foot", "-M ctrl -M shift -k v -m shift -m ctrl\n", "Control+Shift+V (wtype, terminal: foot)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.choice) + " in " + c.app.value_or("(unknown)"));
    WtypeKeystroke keystroke(10s, [&] { return c.app; }, [&] { return PasteSettings{c.choice, {"myterm"}}; });
    EXPECT_EQ(keystroke.post_paste().name, c.sent);
    EXPECT_EQ(testing::read_file(typed_), c.typed);
  }
}

}  // namespace
}  // namespace orlavo
