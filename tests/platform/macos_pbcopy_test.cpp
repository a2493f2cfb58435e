// The pbcopy fallback, run against stand-in pbcopy programs found first on
// PATH (the real one exists only on macOS).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/macos/pbcopy_command.h"
#include "settings/timing.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class PbcopyStandIn : public testing::TempHomeTest {
 protected:
  PbcopyStandIn() {
    fs::create_directories(bin);
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~PbcopyStandIn() override { old_path_ ? setenv("PATH", old_path_->c_str(), 1) : unsetenv("PATH"); }

  void install_pbcopy(const std::string& script_body) {
    const fs::path program = bin / "pbcopy";
    write_file(program, "#!/bin/sh\n" + script_body);
    chmod(program.c_str(), 0755);
  }

  fs::path bin = temp_home.tmp() / "bin";
  fs::path received = temp_home.tmp() / "received";
  fs::path locale = temp_home.tmp() / "locale";
  std::chrono::duration<double> limit = Timing{}.clipboard_command_limit;

 private:
  std::optional<std::string> old_path_;
};

TEST_F(PbcopyStandIn, GetsTheTextAsUtf8WithAUtf8Locale) {
  install_pbcopy("cat > '" + received.string() + "'\necho \"$LC_ALL\" > '" + locale.string() + "'\n");
  const std::string text = "聽寫的文字 with ASCII\n第二行 😀";
  PbcopyCommand(limit).copy(text);
  EXPECT_EQ(read_file(received), text);
  // Started from Finder the program has no locale, and pbcopy would read
  // the text in the C encoding.
  EXPECT_EQ(read_file(locale), "en_US.UTF-8\n");
}

TEST_F(PbcopyStandIn, EveryFailureIsThrownWithWhatPbcopySaid) {
  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: no pbcopy on PATH
    std::string message_part;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "pbcopy: failed (exit status 127)"},
      {"fails", "cat > /dev/null\necho 'no pasteboard server' >&2\nexit 1\n",
       "pbcopy: failed (exit status 1): no pasteboard server"},
      {"killed", "kill -9 $$\n", "pbcopy: ended by signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bin / "pbcopy");
    if (c.script) install_pbcopy(*c.script);
    try {
      PbcopyCommand(limit).copy("文字");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
  }
}

TEST_F(PbcopyStandIn, OneThatHangsIsKilledAtTheLimit) {
  install_pbcopy("exec sleep 30\n");
  Timing fast;
  fast.clipboard_command_limit = std::chrono::duration<double>(0.3);
  // Were it not killed, it would end well after the limit without a failure.
  EXPECT_THROW(PbcopyCommand(fast.clipboard_command_limit).copy("文字"), std::runtime_error);
}

}  // namespace
}  // namespace orlavo
