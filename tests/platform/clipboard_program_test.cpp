#include "platform/x11/clipboard_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "settings/timing.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tests/support/x_server.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

// What a paste would get now, read by a second xclip.
std::string clipboard_text() {
  FILE* out = popen("xclip -selection clipboard -o", "r");
  if (!out) return "(xclip did not start)";
  std::string text;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  pclose(out);
  return text;
}

TEST(ClipboardProgram, XclipPutsTheTextOnTheClipboard) {
  testing::XServer server;
  testing::UseDisplay display(server);
  const std::string text = "聽寫的文字 with ASCII\n第二行";
  ClipboardProgram(ClipboardProgram::xclip(), Timing{}.clipboard_command_limit).copy(text);
  // xclip keeps serving the clipboard from a background copy of itself.
  EXPECT_EQ(clipboard_text(), text);
}

// Stand-in clipboard programs, on a PATH of their own.
class ClipboardStandIn : public testing::TempHomeTest {
 protected:
  // The stand-ins come first; the machine's own clipboard programs are not on PATH at all.
  fs::path bin = temp_home.tmp() / "bin";
  fs::path tools = testing::linked_tools(temp_home.tmp() / "tools", {"cat", "sleep"});
  ScopedEnv path{"PATH", bin.string() + ":" + tools.string()};

  void install(const std::string& name, const std::string& script) {
    fs::create_directories(bin);
    testing::write_file(bin / name, "#!/bin/sh\n" + script + "\n");
    chmod((bin / name).c_str(), 0755);
  }
};

TEST_F(ClipboardStandIn, FeedsWlCopyThroughItsInput) {
  const fs::path received = temp_home.tmp() / "received";
  install("wl-copy", "echo \"$#\" > '" + received.string() + ".args'; cat > '" + received.string() + "'");
  ClipboardProgram(ClipboardProgram::wl_copy(), Timing{}.clipboard_command_limit).copy("語音 text");
  EXPECT_EQ(testing::read_file(received), "語音 text");
  EXPECT_EQ(testing::read_file(received.string() + ".args"), "0\n");
}

TEST_F(ClipboardStandIn, ReportsEveryWayTheProgramCanFail) {
  using namespace std::chrono_literals;
  struct Case {
    const char* script;  // nullptr: no such program
    const char* message_part;
    Seconds limit;  // ample for a program that ends by itself, however loaded the machine
  };
  const Case cases[] = {
      {nullptr, "wl-copy: cannot start", 30s},
      {"echo 'No compositor here' >&2; exit 3", "wl-copy: failed (exit status 3): No compositor here", 30s},
      {"kill -9 $$", "wl-copy: failed (signal 9)", 30s},
      {"exec sleep 30", "wl-copy: did not finish in time", 300ms},
  };
  for (const auto& c : cases) {
    fs::remove_all(bin);
    if (c.script) install("wl-copy", c.script);
    try {
      ClipboardProgram(ClipboardProgram::wl_copy(), c.limit).copy("text");
      ADD_FAILURE() << "no failure reported for: " << c.message_part;
    } catch (const std::runtime_error& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.message_part), std::string::npos) << failure.what();
    }
  }
}

TEST_F(ClipboardStandIn, AStatusThatCannotBeCollectedIsAFailure) {
  install("wl-copy", "cat > /dev/null");
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);  // the system reaps the program: its status is lost
  try {
    ClipboardProgram(ClipboardProgram::wl_copy(), Timing{}.clipboard_command_limit).copy("text");
    ADD_FAILURE() << "a program whose status was lost counted as a success";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "wl-copy: its exit status could not be collected");
  }
  sigaction(SIGCHLD, &previous, nullptr);
}

TEST_F(ClipboardStandIn, TheProgramInheritsOnlyItsThreeStandardDescriptors) {
  // Opened the way a library might, without close-on-exec.
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  const int stray = fcntl(null, F_DUPFD, 100);
  close(null);
  ASSERT_GE(stray, 100);
  const fs::path report = temp_home.tmp() / "inherited";
  install("wl-copy", "cat > /dev/null; if [ -e /proc/$$/fd/" + std::to_string(stray) + " ]; then echo yes; else echo no; fi > '" +
                         report.string() + "'");
  ClipboardProgram(ClipboardProgram::wl_copy(), Timing{}.clipboard_command_limit).copy("text");
  close(stray);
  EXPECT_EQ(testing::read_file(report), "no\n");
}

TEST_F(ClipboardStandIn, TheProgramRunsInASessionOfItsOwn) {
  // The copy it leaves serving the clipboard must outlive Orlavo's terminal
  // and a Ctrl+C sent to Orlavo's process group.
  const fs::path report = temp_home.tmp() / "session";
  install("wl-copy", "cat > /dev/null; read -r pid name state ppid pgrp sid rest < /proc/$$/stat; echo \"$sid $pgrp $$\" > '" +
                         report.string() + "'");
  ClipboardProgram(ClipboardProgram::wl_copy(), Timing{}.clipboard_command_limit).copy("text");
  std::istringstream ids(testing::read_file(report));
  pid_t session = 0, group = 0, itself = 0;
  ids >> session >> group >> itself;
  EXPECT_EQ(session, itself) << "it should lead a session of its own";
  EXPECT_EQ(group, itself);
  EXPECT_NE(session, getsid(0));
}

TEST_F(ClipboardStandIn, SurvivesAProgramThatQuitsWithoutReading) {
  install("wl-copy", "exit 0");
  // Far more than a socket buffer holds: writing meets a closed reader.
  EXPECT_NO_THROW(
      ClipboardProgram(ClipboardProgram::wl_copy(), Timing{}.clipboard_command_limit).copy(std::string(4 << 20, 'x')));
}

}  // namespace
}  // namespace orlavo
