// The real orlavo on a real X server with a system tray (trayer): what a user
// sees first without a key, and quitting through the menu.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "settings/paths.h"
#include "tests/app/child.h"
#include "tests/support/temp_home.h"
#include "tests/support/x_server.h"

namespace orlavo {
namespace {

using testing::Child;

// The standard output of a shell-free command line made of fixed words.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Visible windows of a class, with their places on the screen.
std::vector<Geometry> visible_windows(const std::string& window_class) {
  std::vector<Geometry> found;
  std::istringstream ids(output_of("xdotool search --onlyvisible --classname " + window_class + " 2>/dev/null"));
  for (std::string id; ids >> id;) {
    Geometry g;
    std::istringstream shell(output_of("xdotool getwindowgeometry --shell " + id));
    for (std::string line; std::getline(shell, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (name == "X") g.x = value;
      else if (name == "Y") g.y = value;
      else if (name == "WIDTH") g.width = value;
      else if (name == "HEIGHT") g.height = value;
    }
    if (g.width > 0 && g.height > 0) found.push_back(g);
  }
  return found;
}

// Share of the area's pixels that are the yellow of the warning sign.
double yellow_share(const std::string& display, const Geometry& g) {
  const std::string pixels = output_of(
      "ffmpeg -loglevel error -f x11grab -video_size " + std::to_string(g.width) + "x" + std::to_string(g.height) +
      " -i " + display + "+" + std::to_string(g.x) + "," + std::to_string(g.y) +
      " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  if (pixels.empty()) return 0;
  int yellow = 0;
  for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const auto r = static_cast<unsigned char>(pixels[i]), green = static_cast<unsigned char>(pixels[i + 1]),
               b = static_cast<unsigned char>(pixels[i + 2]);
    if (r > 200 && green > 160 && b < 90) ++yellow;
  }
  return yellow / (pixels.size() / 3.0);
}

template <typename Predicate>
bool eventually(Predicate done, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void click(const Geometry& at, int dx, int dy) {
  output_of("xdotool mousemove " + std::to_string(at.x + dx) + " " + std::to_string(at.y + dy) + " click 1");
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

}  // namespace
}  // namespace orlavo
