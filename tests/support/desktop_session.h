#pragma once
// Tools for driving a real X11 desktop from a test: running programs, finding
// and clicking windows, reading their pixels, typing through XTest, making
// speech, and reading the diagnostic log.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <X11/X.h>

struct _XDisplay;

namespace orlavo::testing {

// Runs a program (found through PATH, no shell) with stdin from /dev/null and
// stderr discarded; returns its exit status and everything it wrote on
// stdout. A program still running after `limit_s` is killed (status -1).
struct Ran {
  int status = -1;
  std::string out;
};
Ran run_program(const std::vector<std::string>& argv, double limit_s = 20);
// The same without reading the output, for programs that leave a process
// of their own behind (xclip serving the clipboard); returns the exit status.
int run_quietly(const std::vector<std::string>& argv);

template <typename Predicate>
bool eventually(Predicate done, double seconds = 10) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Visible windows whose WM_CLASS instance name is `window_class`.
std::vector<Geometry> visible_windows(const std::string& window_class);
// Whether a window manager has announced itself on the root window
// (_NET_SUPPORTING_WM_CHECK).
bool window_manager_runs();
// The WM_CLASS class name of the window manager's active window; "" when none.
std::string active_window_class();
// A click of the first mouse button at (dx, dy) inside the area.
void click(const Geometry& area, int dx, int dy);
// Moves the pointer without clicking.
void move_pointer(int x, int y);
// The area's pixels as packed RGB bytes, row by row; empty when it can't be read.
std::string grab_pixels(const std::string& display, const Geometry& area);

// Presses and releases keys through XTest on the current DISPLAY, as a
// keyboard would.
class XKeyboard {
 public:
  XKeyboard();
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  // The keycode the current keymap gives the keysym (0 when none).
  unsigned keycode(KeySym keysym) const;
  void tap(unsigned keycode);

 private:
  ::_XDisplay* display_ = nullptr;
};

// Mandarin speech for `text` from espeak-ng, as mono float samples at
// `sample_rate`; `work_dir` takes the intermediate WAV file.
std::vector<float> synthesized_speech(const std::string& text, int sample_rate,
                                      const std::filesystem::path& work_dir);

// Samples decoded by ffmpeg from an audio file, mono float at `sample_rate`.
std::vector<float> decoded_samples(const std::filesystem::path& file, int sample_rate);

// The codec and container ffprobe reports, as "codec/container" (e.g. "opus/ogg").
std::string codec_and_container(const std::filesystem::path& file);

// Empty when `text` holds lines matching the patterns in this order (other
// lines may stand between them); otherwise which pattern was not found. In a
// pattern "{time}" stands for HH:MM:SS, "{number}" for a decimal number and
// everything else is literal.
std::string lines_in_order(const std::string& text, const std::vector<std::string>& patterns);

// The number of Unicode code points of UTF-8 text.
std::size_t code_points(const std::string& utf8);

}  // namespace orlavo::testing
