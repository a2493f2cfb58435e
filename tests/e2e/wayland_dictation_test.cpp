// One whole dictation on a real Wayland compositor: headless sway, whose own
// key binding runs `orlavo --toggle` on a release of right Alt, the real
// orlavo program recording from a private PulseAudio server, uploading to a
// local speech service and pasting through wl-clipboard and wtype into a Qt
// text window that runs natively on Wayland. sway refuses root, so the
// compositor and every program in the session run as a throw-away user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>

#include "platform/x11/clipboard_program.h"
#include "settings/config.h"
#include "settings/paths.h"
#include "tests/app/child.h"
#include "tests/e2e/dictation_script.h"
#include "tests/support/desktop_session.h"
#include "tests/support/local_service.h"
#include "tests/support/pulse_microphone.h"
#include "tests/support/sway_session.h"
#include "tests/support/temp_home.h"

namespace orlavo {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::eventually;

using testing::kAfterDictionaries;
using testing::kEarlierClipboard;
using testing::kKey;
using testing::kRate;
using testing::kServiceAnswer;
using testing::kSpoken;
using testing::kTyped;

// A program in the session, run as the session's user.
std::unique_ptr<Child> start_in(const testing::SwaySession& sway, std::vector<std::string> argv,
                                std::vector<std::string> environment = {}) {
  const std::vector<std::string> wrapped = sway.as_user(std::move(argv));
  const std::vector<std::string> session = sway.environment();
  environment.insert(environment.end(), session.begin(), session.end());
  return std::make_unique<Child>(wrapped.front(), std::vector<std::string>(wrapped.begin() + 1, wrapped.end()),
                                 environment);
}

// The PulseAudio server runs as root; the session's user must reach its socket
// and the ALSA configuration that points at it.
void open_microphone_to_others() {
  const std::string server = std::getenv("PULSE_SERVER");
  const fs::path socket = server.substr(server.find(':') + 1);
  fs::permissions(socket, fs::perms::all, fs::perm_options::add);
  fs::permissions(std::getenv("ALSA_CONFIG_PATH"), fs::perms::others_read, fs::perm_options::add);
  for (fs::path dir = socket.parent_path(); dir != dir.root_path(); dir = dir.parent_path())
    fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add);
}

// What the session's user runs from the build: orlavo with the regional
// dictionary beside it, and the text window.
std::vector<fs::path> staged_files() {
  const fs::path orlavo = ORLAVO_EXECUTABLE;
  return {orlavo, orlavo.parent_path() / "tw_dictionary.json", TEXT_TARGET_EXECUTABLE};
}

class WaylandDictationTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    microphone_ = std::make_unique<testing::PulseMicrophone>(kRate);
    if (!*microphone_) GTEST_SKIP() << "no PulseAudio server for the end-to-end test: " << microphone_->unavailable();
    try {
      sway_ = std::make_unique<testing::SwaySession>("bindsym --release Alt_R exec $staged/orlavo --toggle\n",
                                                     staged_files());
    } catch (const std::exception& error) {
      GTEST_SKIP() << "no headless sway for the end-to-end test: " << error.what();
    }
    open_microphone_to_others();

    // The user's settings: no language-model cleanup, and a word of their own.
    ordered_json config = DEFAULT_CONFIG();
    config["smart_cleanup"] = false;
    ensure_config_dir();
    save_config(config);
    testing::write_file(paths().DICT_FILE, R"({"奥拉沃": "Orlavo"})");
    service_.script({testing::Answer::json(200, kServiceAnswer)});
    speech_ = testing::synthesized_speech(kSpoken, kRate, temp_home.tmp());
    ASSERT_GT(speech_.size(), size_t(kRate)) << "espeak-ng made no speech";
    // Home, data directory and temporary files belong to the session's user.
    sway_->hand_over(temp_home.home().parent_path());

    // With no input device the seat has no keyboard, and a window mapped then
    // never gets the keyboard focus: one virtual keyboard stays for the test.
    keyboard_ = start_in(*sway_, {"wtype", "-s", "600000"});
    ASSERT_TRUE(eventually([&] { return sway_->has_keyboard(); }, 30)) << "the virtual keyboard never joined the seat";

    typed_file_ = temp_home.tmp() / "typed.txt";
    target_ = start_in(*sway_, {sway_->staged(fs::path(TEXT_TARGET_EXECUTABLE).filename().string()), typed_file_.string()},
                       {"QT_QPA_PLATFORM=wayland", "DISPLAY="});
    ASSERT_EQ(target_->read_line(60), "platform: wayland") << sway_->log();
    std::string reported;
    ASSERT_TRUE(target_->wait_for_line("focused", 60, reported))
        << "the text window did not get the keyboard focus; it reported: " << reported << "\n" << sway_->log();

    // A clipboard-history tool, as most sway users run one: it reads every
    // new content as soon as it is offered.
    history_file_ = temp_home.tmp() / "history";
    history_ = start_in(*sway_, {"wl-paste", "--watch", "sh", "-c",
                                 "cat >> '" + history_file_.string() + "'; echo '|' >> '" + history_file_.string() + "'"});

    // Text another application copied earlier; its wl-copy serves it until
    // something else takes the clipboard.
    const std::vector<std::string> copy = sway_->as_user({"wl-copy", "--type", "text/plain;charset=utf-8"});
    ScopedSession in_session(*sway_);
    run_clipboard_program(copy, kEarlierClipboard, std::chrono::seconds(5));
    ASSERT_EQ(clipboard(), kEarlierClipboard);
    ASSERT_TRUE(eventually([&] { return history() == kEarlierClipboard + "|\n"; }, 30))
        << "the history tool did not start: " << history();
  }

  // The session's variables in this process, for the programs it runs itself.
  class ScopedSession {
   public:
    explicit ScopedSession(const testing::SwaySession& sway) {
      for (const std::string& entry : sway.environment()) {
        const std::string name = entry.substr(0, entry.find('='));
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
      }
    }
    ~ScopedSession() {
      for (const auto& [name, value] : saved_)
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

   private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  };

  std::string clipboard() const {
    ScopedSession in_session(*sway_);
    return testing::run_program(sway_->as_user({"wl-paste", "--no-newline"}), 5).out;
  }

  // Orlavo runs in a process group of its own, as when started from a
  // terminal, so a Ctrl+C can be sent to the group.
  void start_orlavo() {
    orlavo_ = start_in(*sway_, {"setsid", sway_->staged("orlavo")},
                       {"GROQ_BASE_URL=" + service_.base_address(), "GROQ_API_KEY=" + kKey, "DISPLAY=",
                        "HOME=" + temp_home.home().string(), "TMPDIR=" + temp_home.tmp().string()});
    ASSERT_TRUE(eventually([&] { return log_has("] Desktop: status bar and dialogs: Qt on"); }, 15))
        << log() << sway_->log();
  }

  // Presses and releases right Alt, as a keyboard would; sway runs its binding.
  void press_right_alt() {
    ASSERT_EQ(testing::run_program(sway_->as_user({"env", "WAYLAND_DISPLAY=" + sway_->wayland_display(), "wtype",
                                                   "-P", "Alt_R", "-p", "Alt_R"}),
                                   10)
                  .status,
              0);
  }

  std::string log() const { return fs::exists(paths().DEBUG_LOG) ? testing::read_file(paths().DEBUG_LOG) : ""; }
  bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }
  size_t count_of(const std::string& text) const {
    const std::string all = log();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  // Every line the text window has written since its focus came.
  std::string target_reports() {
    std::string lines;
    for (std::string line; !(line = target_->read_line(0.5)).empty();) lines += line + "; ";
    return lines.empty() ? "nothing" : lines;
  }
  std::string typed() const { return fs::exists(typed_file_) ? testing::read_file(typed_file_) : ""; }
  std::string history() const { return fs::exists(history_file_) ? testing::read_file(history_file_) : ""; }
  // How often the history tool was offered this text.
  size_t times_in_history(const std::string& text) const {
    const std::string all = history(), entry = text + "|\n";
    size_t count = 0;
    for (size_t at = all.find(entry); at != std::string::npos; at = all.find(entry, at + 1)) ++count;
    return count;
  }

  // One dictation of the spoken sentence, from the first press to the paste.
  void dictate() {
    start_recording();
    ASSERT_FALSE(HasFatalFailure());
    microphone_->speak(speech_);
    microphone_->speak(std::vector<float>(kRate * 3 / 2, 0.0f));
    press_right_alt();
    ASSERT_TRUE(eventually([&] { return log_has("_stop_rec called. recording=True"); })) << log();
  }

  // Presses right Alt until a recording starts: a request that arrives before
  // the readiness check has ended only leaves a log line.
  void start_recording() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const size_t calls_before = count_of("_start_rec called");
      press_right_alt();
      if (HasFatalFailure()) return;
      ASSERT_TRUE(eventually([&] { return count_of("_start_rec called") > calls_before; }))
          << "the key binding did not reach orlavo\n" << log() << sway_->log();
      if (eventually([&] { return log_has("Recording started"); }, 2)) return;
    }
    FAIL() << "no recording started\n" << log();
  }

  std::unique_ptr<testing::PulseMicrophone> microphone_;
  std::unique_ptr<testing::SwaySession> sway_;
  testing::LocalService service_;
  std::vector<float> speech_;
  fs::path typed_file_, history_file_;
  std::unique_ptr<Child> keyboard_, history_, target_, terminal_, orlavo_;
};

TEST_F(WaylandDictationTest, TheCompositorsBindingOfRightAltDictatesIntoANativeWaylandWindow) {
  start_orlavo();
  dictate();
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_TRUE(eventually([&] { return typed() == kTyped; }, 30))
      << "the window received \"" << typed() << "\" and reported: " << target_reports() << "\n" << log();
  ASSERT_TRUE(eventually([&] { return log_has("Paste: CGEvent OK"); }, 10)) << log();
  EXPECT_TRUE(eventually([&] { return clipboard() == kEarlierClipboard; }, 5))
      << "the clipboard holds \"" << clipboard() << "\"";
  // The history tool saw the text once, and the earlier content come back.
  EXPECT_TRUE(eventually([&] { return times_in_history(kEarlierClipboard) == 2; }, 10)) << history();
  EXPECT_EQ(times_in_history(kTyped), 1u) << history();
  EXPECT_EQ(count_of("Paste: target read the text"), 1u) << log();

  // A Ctrl+C in the terminal that started Orlavo reaches its whole process
  // group: Orlavo quits, and the clipboard keeps what it held.
  ASSERT_EQ(::kill(-orlavo_->pid(), SIGINT), 0);
  EXPECT_EQ(orlavo_->wait_for_exit(15), 0) << log();
  EXPECT_EQ(clipboard(), kEarlierClipboard);

  const std::string text = log();
  EXPECT_EQ(testing::lines_in_order(
                text,
                {
                    "[{time}] Desktop: Wayland session; compositor offers virtual keyboard: yes, data control: yes",
                    "[{time}] Desktop: hotkey: a desktop shortcut running `orlavo --toggle`",
                    "[{time}] Desktop: paste keystroke: virtual keyboard (wtype)",
                    "[{time}] Desktop: pasteboard: data-control protocol (zwlr_data_control_manager_v1), served by Orlavo",
                    "[{time}] Desktop: clipboard command: wl-copy",
                    "[{time}] Desktop: status bar and dialogs: Qt on wayland",
                    "[{time}] Toggle requested by `orlavo --toggle`",
                    "[{time}] _start_rec called. recording=False, processing=False, ready=True",
                    "[{time}] Recording started (max 5min)",
                    "[{time}] Toggle requested by `orlavo --toggle`",
                    "[{time}] _stop_rec called. recording=True",
                    "[{time}] Recording duration: {number}s",
                    "--- {time} ---",
                    "Transcribe result: [" + kSpoken + "]",
                    "After apply_dict: [" + kAfterDictionaries + "]",
                    "Calling paste_text with: [" + kTyped + "]",
                    "Paste: sent Control+V (wtype)",
                    "Paste: CGEvent OK (len=" + std::to_string(testing::code_points(kTyped)) +
                        ", clipboard restored=True)",
                }),
            "")
      << text;
  EXPECT_EQ(text.find(kKey), std::string::npos) << "the key must never reach the log";

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const testing::FormField* file = requests[0].field("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->content_type, "audio/ogg");
  const auto upload = temp_home.tmp() / "uploaded.ogg";
  testing::write_file(upload, file->content);
  EXPECT_EQ(testing::codec_and_container(upload), "opus/ogg");
}

TEST_F(WaylandDictationTest, AWaylandTerminalGetsControlShiftVChosenByItsAppId) {
  // foot, reading what is typed byte by byte into a file; it takes the focus
  // from the text window.
  const fs::path received = temp_home.tmp() / "terminal.txt";
  Child* terminal = (terminal_ = start_in(*sway_, {"foot", "--app-id", "foot", "sh", "-c",
                                                   "stty -icanon -echo; exec cat > '" + received.string() + "'"}))
                        .get();
  ASSERT_TRUE(eventually([&] { return sway_->focused_app_id() == "foot"; }, 60))
      << "foot did not get the focus: " << terminal->error_output() << sway_->log();
  start_orlavo();
  dictate();
  ASSERT_FALSE(HasFatalFailure());

  const auto in_file = [&] { return fs::exists(received) ? testing::read_file(received) : ""; };
  EXPECT_TRUE(eventually([&] { return in_file() == kTyped; }, 30)) << "the terminal received \"" << in_file() << "\"\n" << log();
  ASSERT_TRUE(eventually([&] { return log_has("Paste: CGEvent OK"); }, 10)) << log();
  EXPECT_TRUE(log_has("Paste: sent Control+Shift+V (wtype, terminal: foot)")) << log();
  EXPECT_TRUE(eventually([&] { return clipboard() == kEarlierClipboard; }, 5)) << "the clipboard holds \"" << clipboard() << "\"";
  EXPECT_TRUE(typed().empty()) << "the text window, which lost the focus, got \"" << typed() << "\"";
}

TEST_F(WaylandDictationTest, TheToggleCommandSaysSoWhenNoInstanceRuns) {
  const std::vector<std::string> command = sway_->as_user({sway_->staged("orlavo"), "--toggle"});
  Child toggle(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), sway_->environment());
  EXPECT_EQ(toggle.wait_for_exit(10), 1);
  EXPECT_EQ(toggle.error_output(), "Orlavo 沒有在執行，無法切換錄音。\n");
}

}  // namespace
}  // namespace orlavo
