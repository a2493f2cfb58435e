// One whole dictation on a real Linux desktop: the real orlavo program on a
// private X server with a system tray (trayer), recording from a private
// PulseAudio server whose microphone the test speaks into, uploading to a
// local speech service, and pasting into a text window of our own that has
// the keyboard focus. Started once with the right Alt key, once through the
// tray menu.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>

#include "settings/config.h"
#include "settings/paths.h"
#include "tests/app/child.h"
#include "tests/e2e/dictation_script.h"
#include "tests/support/desktop_session.h"
#include "tests/support/local_service.h"
#include "tests/support/pulse_microphone.h"
#include "tests/support/temp_home.h"
#include "tests/support/x_server.h"

#include <X11/Xlib.h>  // last: its macros (None, Status, ...) would clash with the headers above

namespace orlavo {
namespace {

using testing::Child;
using testing::eventually;
using testing::Geometry;

using testing::kAfterDictionaries;
using testing::kEarlierClipboard;
using testing::kKey;
using testing::kRate;
using testing::kServiceAnswer;
using testing::kSpoken;
using testing::kTyped;
const std::string kReadyTitle = "\U0001F399\uFE0F";  // the microphone icon of a ready Orlavo

std::string read_text(const std::filesystem::path& path) { return testing::read_file(path); }

double peak_of(const std::vector<float>& samples) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

double rms_of(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

class DictationTest : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    try {
      x_server_ = std::make_unique<testing::XServer>();
    } catch (const std::exception& error) {
      GTEST_SKIP() << "no X server for the end-to-end test: " << error.what();
    }
    use_display_ = std::make_unique<testing::UseDisplay>(*x_server_);
    microphone_ = std::make_unique<testing::PulseMicrophone>(kRate, idle_);
    if (!*microphone_) GTEST_SKIP() << "no PulseAudio server for the end-to-end test: " << microphone_->unavailable();

    // The user's settings: no language-model cleanup, and a word of their own.
    ordered_json config = DEFAULT_CONFIG();
    config["smart_cleanup"] = false;
    ensure_config_dir();
    save_config(config);
    testing::write_file(paths().DICT_FILE, R"({"奥拉沃": "Orlavo"})");
    service_.script({testing::Answer::json(200, kServiceAnswer)});

    speech_ = testing::synthesized_speech(kSpoken, kRate, temp_home.tmp());
    ASSERT_GT(speech_.size(), size_t(kRate)) << "espeak-ng made no speech";
    ASSERT_GE(peak_of(speech_), 0.02) << "the speech would not pass the silence gate";
    ASSERT_GE(rms_of(speech_), 0.005) << "the speech would not pass the silence gate";

    tray_ = std::make_unique<Child>("/usr/bin/trayer",
                                    std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype",
                                                             "request", "--height", "32", "--transparent", "false"},
                                    std::vector<std::string>{});
    ASSERT_TRUE(eventually([] { return !testing::visible_windows("panel").empty(); })) << "trayer did not come up";

    typed_file_ = temp_home.tmp() / "typed.txt";
    target_ = std::make_unique<Child>(TEXT_TARGET_EXECUTABLE, std::vector<std::string>{typed_file_.string()},
                                      std::vector<std::string>{"QT_QPA_PLATFORM=xcb"});
    std::string reported;
    ASSERT_TRUE(target_->wait_for_line("focused", 60, reported))
        << "the text window did not get the keyboard focus; it reported: " << reported;

    // Text another application copied earlier; xclip serves it until
    // something else takes the clipboard.
    const auto earlier = temp_home.tmp() / "earlier.txt";
    testing::write_file(earlier, kEarlierClipboard);
    ASSERT_EQ(testing::run_quietly({"xclip", "-selection", "clipboard", "-i", earlier.string()}), 0);
    ASSERT_EQ(clipboard(), kEarlierClipboard);
  }

  // The real program, as a user starts it, with the key either in the
  // environment or in the key file.
  void start_orlavo(bool key_in_environment) {
    std::vector<std::string> environment = {"QT_QPA_PLATFORM=xcb", "GROQ_BASE_URL=" + service_.base_address(),
                                            "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE=x11"};
    if (key_in_environment) environment.push_back("GROQ_API_KEY=" + kKey);
    else testing::write_file(paths().GROQ_KEY_FILE, kKey + "\n");
    orlavo_ = std::make_unique<Child>(ORLAVO_EXECUTABLE, std::vector<std::string>{}, environment);
    ASSERT_TRUE(eventually([&] { return tray_icon().has_value(); }, 15)) << "no tray icon";
  }

  std::optional<Geometry> tray_icon() const {
    std::vector<Geometry> windows = testing::visible_windows("orlavo");
    std::erase_if(windows, [](const Geometry& g) { return g.width > 64 || g.height > 64; });
    if (windows.size() != 1) return std::nullopt;
    return windows.front();
  }

  // Opens the tray menu and chooses its first item: the record item, or the
  // retry item while a recording is kept for another try.
  void choose_first_menu_item() {
    const std::optional<Geometry> icon = tray_icon();
    ASSERT_TRUE(icon);
    testing::click(*icon, icon->width / 2, icon->height / 2);
    std::vector<Geometry> menu;
    ASSERT_TRUE(eventually([&] {
      menu = testing::visible_windows("orlavo");
      std::erase_if(menu, [](const Geometry& g) { return g.height < 200; });
      return menu.size() == 1;
    })) << "the menu did not open";
    testing::click(menu[0], 40, 14);
    ASSERT_TRUE(eventually([&] {
      const std::vector<Geometry> windows = testing::visible_windows("orlavo");
      return std::none_of(windows.begin(), windows.end(), [](const Geometry& g) { return g.height >= 200; });
    })) << "the menu did not close";
  }

  std::string log() const { return read_text(paths().DEBUG_LOG); }

  bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }

  std::string clipboard() const {
    return testing::run_program({"xclip", "-selection", "clipboard", "-o"}, 5).out;
  }

  std::string typed() const { return read_text(typed_file_); }

  // Asks for a recording until one starts: a request that arrives before the
  // readiness check has ended only leaves a log line.
  void start_recording(const std::function<void()>& ask) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const size_t calls_before = count_of("_start_rec called");
      ask();
      if (HasFatalFailure()) return;
      // The tray icon shows before the key listener starts: a tap in between
      // is not heard at all, and is asked again.
      if (!eventually([&] { return count_of("_start_rec called") > calls_before; })) continue;
      if (eventually([&] { return log_has("Recording started"); }, last_start_was_ready() ? 10 : 0.5)) return;
    }
    FAIL() << "no recording started\n" << log();
  }

  bool last_start_was_ready() const {
    const std::string all = log();
    const size_t at = all.rfind("_start_rec called");
    return at != std::string::npos && all.substr(at, all.find('\n', at) - at).ends_with("ready=True");
  }

  size_t count_of(const std::string& text) const {
    const std::string all = log();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

  // Speaks into the microphone, then lets the pipe and the sound server's
  // buffers drain (the pipe alone holds a second) before the recording is
  // stopped.
  void speak() {
    microphone_->speak(speech_);
    microphone_->speak(std::vector<float>(kRate * 3 / 2, 0.0f));
  }

  // Whether the tray shows `status` on its status line. The icon's tooltip is
  // the title and the status line; it is compared as pixels with the same
  // text drawn as a tooltip by a Qt program of our own on the same display
  // (same Qt, fonts and style), as no other reader of it exists.
  ::testing::AssertionResult tray_tooltip_shows(const std::string& title, const std::string& status) {
    const std::optional<Geometry> icon = tray_icon();
    if (!icon) return ::testing::AssertionFailure() << "no tray icon";
    testing::move_pointer(icon->x + icon->width / 2, icon->y + icon->height / 2);
    std::vector<Geometry> shown;
    if (!eventually([&] {
          shown = testing::visible_windows("orlavo");
          std::erase_if(shown, [&](const Geometry& g) { return g.x == icon->x && g.y == icon->y; });
          return shown.size() == 1;
        }))
      return ::testing::AssertionFailure() << "no tooltip over the tray icon";
    const std::string seen = testing::grab_pixels(x_server_->display(), shown[0]);

    Child reference(TEXT_TARGET_EXECUTABLE, {"--tooltip", title + "\n" + status}, {"QT_QPA_PLATFORM=xcb"});
    if (reference.read_line(10) != "shown") return ::testing::AssertionFailure() << "no reference tooltip";
    std::vector<Geometry> drawn;
    eventually([&] {
      drawn = testing::visible_windows("e2e_text_target");
      std::erase_if(drawn, [&](const Geometry& g) { return g.width != shown[0].width || g.height != shown[0].height; });
      return !drawn.empty();
    });
    if (drawn.empty())
      return ::testing::AssertionFailure() << "the tooltip (" << shown[0].width << "x" << shown[0].height
                                           << ") does not have the size of \"" << title << "\\n" << status << "\"";
    if (testing::grab_pixels(x_server_->display(), drawn[0]) != seen)
      return ::testing::AssertionFailure() << "the tooltip does not show \"" << title << "\\n" << status << "\"";
    return ::testing::AssertionSuccess();
  }

  // The text arrived in the window, and the clipboard holds what it held before.
  void expect_text_typed_and_clipboard_back() {
    EXPECT_TRUE(eventually([&] { return typed() == kTyped; }, 30))
        << "the window received \"" << typed() << "\"\n" << log();
    ASSERT_TRUE(eventually([&] { return log_has("Paste: CGEvent OK"); }, 10)) << log();
    EXPECT_TRUE(eventually([&] { return clipboard() == kEarlierClipboard; }, 5))
        << "the clipboard holds \"" << clipboard() << "\"";
  }

  // What every dictation must have done once it was stopped.
  void expect_dictation_delivered() {
    expect_text_typed_and_clipboard_back();
    if (HasFatalFailure()) return;

    const std::string text = log();
    EXPECT_EQ(testing::lines_in_order(text, {
                  "[{time}] _start_rec called. recording=False, processing=False, ready=True",
                  "[{time}] Recording started (max 5min)",
                  "[{time}] _stop_rec called. recording=True",
                  "[{time}] Recording duration: {number}s",
                  "--- {time} ---",
                  "Audio samples: {number}, amp: {number}",
                  "Transcribe result: [" + kSpoken + "]",
                  "Check condition: text='" + kSpoken + "', startswith_bracket=False",
                  "After apply_dict: [" + kAfterDictionaries + "]",
                  "Calling paste_text with: [" + kTyped + "]",
                  "Paste: CGEvent OK (len=" + std::to_string(testing::code_points(kTyped)) +
                      ", clipboard restored=True)",
              }),
              "")
        << text;
    EXPECT_EQ(text.find("After clean_transcript"), std::string::npos) << "the cleanup is switched off";
    EXPECT_EQ(text.find(kKey), std::string::npos) << "the key must never reach the log";
    expect_upload_of_recording(text);
    EXPECT_TRUE(tray_tooltip_shows(kReadyTitle, "上次：" + kTyped));
  }

  // One request, carrying the recording as Ogg Opus of the length recorded.
  void expect_upload_of_recording(const std::string& text) {
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + kKey);
    const testing::FormField* file = requests[0].field("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->file_name, "audio.ogg");
    EXPECT_EQ(file->content_type, "audio/ogg");

    const auto upload = temp_home.tmp() / "uploaded.ogg";
    testing::write_file(upload, file->content);
    EXPECT_EQ(testing::codec_and_container(upload), "opus/ogg");
    const std::vector<float> decoded = testing::decoded_samples(upload, kRate);

    std::smatch count;
    ASSERT_TRUE(std::regex_search(text, count, std::regex(R"(Audio samples: (\d+),)")));
    const long recorded = std::stol(count[1]);
    EXPECT_GE(recorded, long(speech_.size())) << "the recording is shorter than the speech";
    EXPECT_NEAR(double(decoded.size()), double(recorded), 0.02 * kRate)
        << "decoded " << decoded.size() << " samples of " << recorded << " recorded";
    EXPECT_GE(peak_of(decoded), 0.02) << "the upload is silent";
  }

  std::unique_ptr<testing::XServer> x_server_;
  std::unique_ptr<testing::UseDisplay> use_display_;
  // What the microphone does with sound while no recording runs.
  testing::PulseMicrophone::Idle idle_ = testing::PulseMicrophone::Idle::kept_in_pipe;
  std::unique_ptr<testing::PulseMicrophone> microphone_;
  testing::LocalService service_;
  std::vector<float> speech_;
  std::filesystem::path typed_file_;
  std::unique_ptr<Child> tray_, target_, orlavo_;
};

TEST_F(DictationTest, RightAltRecordsAndTheTraditionalTextIsPastedIntoTheFocusedWindow) {
  start_orlavo(/*key_in_environment=*/true);
  testing::XKeyboard keyboard;
  const unsigned right_alt = keyboard.keycode(XK_Alt_R);
  ASSERT_EQ(right_alt, 108u) << "Xvfb's keymap has moved right Alt";

  start_recording([&] { keyboard.tap(right_alt); });
  ASSERT_FALSE(HasFatalFailure());
  speak();
  keyboard.tap(right_alt);
  ASSERT_TRUE(eventually([&] { return log_has("_stop_rec called. recording=True"); })) << log();

  expect_dictation_delivered();
}

// A microphone that never stops, as a real one: a sound made while no
// recording runs is gone. A click played the moment right Alt goes down is
// in the recording, and it is all the recording holds.
class ClickAtThePressTest : public DictationTest {
 protected:
  ClickAtThePressTest() { idle_ = testing::PulseMicrophone::Idle::gone; }
};

TEST_F(ClickAtThePressTest, AClickPlayedAtTheKeyPressIsInTheRecording) {
  start_orlavo(/*key_in_environment=*/true);
  testing::XKeyboard keyboard;
  const unsigned right_alt = keyboard.keycode(XK_Alt_R);
  // A click of 80 ms, a square wave at 0.8: nothing else in the pipe is louder than zero.
  std::vector<float> click(kRate * 8 / 100);
  for (size_t i = 0; i < click.size(); ++i) click[i] = (i / 8) % 2 ? 0.8f : -0.8f;
  // The first press is the one that would find the audio system unready.
  ASSERT_TRUE(eventually([&] { return log_has("Audio system ready"); }, 30)) << log();

  start_recording([&] {
    keyboard.tap(right_alt);
    microphone_->speak(click);
  });
  ASSERT_FALSE(HasFatalFailure());
  microphone_->speak(std::vector<float>(kRate / 2, 0.0f));
  keyboard.tap(right_alt);
  ASSERT_TRUE(eventually([&] { return log_has("Audio samples: ") || log_has("Audio too quiet"); }, 30)) << log();
  std::smatch peak;
  const std::string text = log();
  ASSERT_TRUE(std::regex_search(text, peak, std::regex(R"(Audio samples: \d+, amp: ([0-9.]+))")))
      << "the recording held no sound: the click was lost\n" << text;
  EXPECT_NEAR(std::stod(peak[1]), 0.8, 0.01) << text;
}

TEST_F(DictationTest, TheRecordItemOfTheTrayMenuStartsAndStopsADictation) {
  start_orlavo(/*key_in_environment=*/false);

  start_recording([&] { choose_first_menu_item(); });
  ASSERT_FALSE(HasFatalFailure());
  speak();
  choose_first_menu_item();
  ASSERT_TRUE(eventually([&] { return log_has("_stop_rec called. recording=True"); })) << log();

  expect_dictation_delivered();
}

// The service fails while the user dictates: nothing is typed, the recording
// is kept, and the retry item at the top of the tray menu sends it again.
TEST_F(DictationTest, AfterAServiceFailureTheRetryItemOfTheTrayMenuDeliversTheDictation) {
  const testing::Answer unavailable = testing::Answer::json(503, R"({"error":"unavailable"})");
  service_.script({unavailable, unavailable, testing::Answer::json(200, kServiceAnswer)});
  start_orlavo(/*key_in_environment=*/true);
  testing::XKeyboard keyboard;
  const unsigned right_alt = keyboard.keycode(XK_Alt_R);
  start_recording([&] { keyboard.tap(right_alt); });
  ASSERT_FALSE(HasFatalFailure());
  speak();
  keyboard.tap(right_alt);
  ASSERT_TRUE(eventually([&] { return log_has("SKIPPED paste: text starts with '['"); }, 30)) << log();
  EXPECT_EQ(typed(), "");
  EXPECT_TRUE(tray_tooltip_shows(kReadyTitle, "[API 伺服器錯誤: 503]"));

  choose_first_menu_item();
  expect_text_typed_and_clipboard_back();
  ASSERT_FALSE(HasFatalFailure());
  const std::string text = log();
  EXPECT_EQ(testing::lines_in_order(text, {"SKIPPED paste: text starts with '[', treated as error msg",
                                           "[{time}] Retrying the last recording ({number} samples)",
                                           "--- {time} ---",
                                           "Transcribe result: [" + kSpoken + "]",
                                           "Calling paste_text with: [" + kTyped + "]"}),
            "")
      << text;
  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 3u) << "two tries of the dictation, then the retry";
  // The same recording: the Ogg streams differ only in their serial numbers.
  std::vector<std::vector<float>> uploads;
  for (size_t i : {0u, 2u}) {
    const auto upload = temp_home.tmp() / ("upload-" + std::to_string(i) + ".ogg");
    testing::write_file(upload, requests[i].field("file")->content);
    uploads.push_back(testing::decoded_samples(upload, kRate));
  }
  EXPECT_NEAR(double(uploads[1].size()), double(uploads[0].size()), 0.01 * kRate);
  EXPECT_NEAR(peak_of(uploads[1]), peak_of(uploads[0]), 0.01);
  EXPECT_TRUE(tray_tooltip_shows(kReadyTitle, "上次：" + kTyped));
}

// Whether some client owns the X selection `name` on the current DISPLAY.
bool selection_owned(const char* name) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const bool owned = XGetSelectionOwner(display, XInternAtom(display, name, False)) != None;
  XCloseDisplay(display);
  return owned;
}

// The attempt files of the transcription: orlavo-XXXXXX.wav and .ogg.
std::vector<std::filesystem::path> recordings_in(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::filesystem::path& path = entry.path();
    if (path.filename().string().starts_with("orlavo-") && (path.extension() == ".wav" || path.extension() == ".ogg"))
      found.push_back(path);
  }
  return found;
}

// After a dictation Orlavo owns the clipboard: it wrote the user's earlier
// content back. Quitting hands it to the session's clipboard manager, so the
// content outlives Orlavo.
TEST_F(DictationTest, AfterQuittingTheClipboardManagerServesTheUsersClipboard) {
  // Cinnamon's clipboard manager keeps only what an owner hands it on
  // CLIPBOARD_MANAGER (some others copy every clipboard as it changes, which
  // would hide a quit that hands nothing over).
  const char* manager_program = "/usr/bin/csd-clipboard";
  ASSERT_TRUE(std::filesystem::exists(manager_program)) << "cinnamon-settings-daemon is in scripts/packages-test.txt";
  ASSERT_FALSE(selection_owned("CLIPBOARD_MANAGER")) << "a clipboard manager of someone else's";
  Child manager(manager_program, {}, {});
  ASSERT_TRUE(eventually([] { return selection_owned("CLIPBOARD_MANAGER"); }, 15))
      << "csd-clipboard took no CLIPBOARD_MANAGER selection";

  start_orlavo(/*key_in_environment=*/true);
  testing::XKeyboard keyboard;
  start_recording([&] { keyboard.tap(keyboard.keycode(XK_Alt_R)); });
  ASSERT_FALSE(HasFatalFailure());
  speak();
  keyboard.tap(keyboard.keycode(XK_Alt_R));
  expect_dictation_delivered();

  ::kill(orlavo_->pid(), SIGTERM);  // as the session does at logout
  EXPECT_EQ(orlavo_->wait_for_exit(20), 0) << log();
  EXPECT_EQ(clipboard(), kEarlierClipboard) << "the clipboard was emptied by quitting";
  EXPECT_FALSE(std::filesystem::exists(paths().LOCK_FILE));
}

TEST_F(DictationTest, SigtermDuringARunEndsPromptlyAndLeavesNoRecordingBehind) {
  std::atomic<bool> uploading = false;
  testing::Answer stalled = testing::Answer::stall();
  stalled.before_answer = [&] { uploading = true; };
  service_.script({stalled});
  start_orlavo(/*key_in_environment=*/true);
  testing::XKeyboard keyboard;
  start_recording([&] { keyboard.tap(keyboard.keycode(XK_Alt_R)); });
  ASSERT_FALSE(HasFatalFailure());
  speak();
  keyboard.tap(keyboard.keycode(XK_Alt_R));
  ASSERT_TRUE(eventually([&] { return uploading.load(); }, 20)) << log();
  ASSERT_FALSE(recordings_in(temp_home.tmp()).empty()) << "the attempt's files exist while it uploads";

  ::kill(orlavo_->pid(), SIGTERM);
  EXPECT_EQ(orlavo_->wait_for_exit(10), 0) << log();
  EXPECT_THAT(recordings_in(temp_home.tmp()), ::testing::IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(paths().LOCK_FILE));
}

}  // namespace
}  // namespace orlavo
