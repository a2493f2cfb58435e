#include "tests/support/desktop_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orlavo::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Starts a program found through PATH with stdin and stderr on /dev/null and
// stdout on `out` (/dev/null when -1); returns its process ID, or -1.
pid_t spawn(const std::vector<std::string>& argv, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

std::vector<float> floats_of(const std::string& bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// A pattern line as a regular expression: literal text, with the two
// placeholders opened up.
std::regex pattern_regex(const std::string& pattern) {
  static const std::string special = R"(\^$.|?*+()[]{}/)";
  const std::vector<std::pair<std::string, std::string>> placeholders = {
      {"{time}", R"(\d\d:\d\d:\d\d)"}, {"{number}", R"(\d+(\.\d+)?)"}};
  std::string expression;
  for (size_t i = 0; i < pattern.size();) {
    bool replaced = false;
    for (const auto& [name, meaning] : placeholders) {
      if (pattern.compare(i, name.size(), name) == 0) {
        expression += meaning;
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    if (special.find(pattern[i]) != std::string::npos) expression += '\\';
    expression += pattern[i++];
  }
  return std::regex(expression);
}

}  // namespace

Ran run_program(const std::vector<std::string>& argv, double limit_s) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = spawn(argv, out[1]);
  ::close(out[1]);
  Ran ran;
  if (pid < 0) {
    ::close(out[0]);
    return ran;
  }
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit_s));
  char buffer[65536];
  bool timed_out = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd readable{out[0], POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    ran.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ran.status = !timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

int run_quietly(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv, -1);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<Geometry> visible_windows(const std::string& window_class) {
  std::vector<Geometry> found;
  std::istringstream ids(run_program({"xdotool", "search", "--onlyvisible", "--classname", window_class}).out);
  for (std::string id; ids >> id;) {
    Geometry g;
    std::istringstream shell(run_program({"xdotool", "getwindowgeometry", "--shell", id}).out);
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

bool window_manager_runs() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  bool runs = false;
  if (check != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    runs = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                              &format, &count, &after, &data) == Success &&
           count == 1;
    if (data) XFree(data);
  }
  XCloseDisplay(display);
  return runs;
}

std::string active_window_class() {
  // The active window may be gone by the time its class is read; Xlib's
  // default handler would end the test for that.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* display = XOpenDisplay(nullptr);
  if (!display) return "";
  std::string name;
  const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (active != None &&
      XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      count == 1 && format == 32) {
    const Window window = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    XClassHint hint{};
    if (window != None && XGetClassHint(display, window, &hint)) {
      if (hint.res_class) name = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
  }
  if (data) XFree(data);
  XCloseDisplay(display);
  return name;
}

void click(const Geometry& area, int dx, int dy) {
  run_program({"xdotool", "mousemove", std::to_string(area.x + dx), std::to_string(area.y + dy), "click", "1"});
}

void move_pointer(int x, int y) { run_program({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}); }

std::string grab_pixels(const std::string& display, const Geometry& area) {
  return run_program({"ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size",
                      std::to_string(area.width) + "x" + std::to_string(area.height), "-i",
                      display + "+" + std::to_string(area.x) + "," + std::to_string(area.y), "-frames:v", "1",
                      "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})
      .out;
}

XKeyboard::XKeyboard() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("XKeyboard: cannot open the display");
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor))
    throw std::runtime_error("XKeyboard: the X server has no XTest extension");
}

XKeyboard::~XKeyboard() { XCloseDisplay(display_); }

unsigned XKeyboard::keycode(KeySym keysym) const { return XKeysymToKeycode(display_, keysym); }

void XKeyboard::tap(unsigned keycode) {
  XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));  // a key is held for a moment
  XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  XSync(display_, False);
}

std::vector<float> synthesized_speech(const std::string& text, int sample_rate,
                                      const std::filesystem::path& work_dir) {
  const std::filesystem::path wav = work_dir / "speech.wav";
  if (run_program({"espeak-ng", "-v", "cmn", "-w", wav.string(), text}).status != 0) return {};
  return decoded_samples(wav, sample_rate);
}

std::vector<float> decoded_samples(const std::filesystem::path& file, int sample_rate) {
  const Ran decoded = run_program({"ffmpeg", "-loglevel", "error", "-i", file.string(), "-f", "f32le", "-ac", "1",
                                   "-ar", std::to_string(sample_rate), "-"});
  if (decoded.status != 0) return {};
  return floats_of(decoded.out);
}

std::string codec_and_container(const std::filesystem::path& file) {
  const std::string codec = run_program({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "stream=codec_name", "-of", "csv=p=0", file.string()})
                                .out;
  const std::string container =
      run_program({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of", "csv=p=0", file.string()})
          .out;
  auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  return first_line(codec) + "/" + first_line(container);
}

std::string lines_in_order(const std::string& text, const std::vector<std::string>& patterns) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t next_line = 0;
  for (const std::string& pattern : patterns) {
    const std::regex wanted = pattern_regex(pattern);
    while (next_line < lines.size() && !std::regex_match(lines[next_line], wanted)) ++next_line;
    if (next_line == lines.size()) return "no line \"" + pattern + "\" in its place";
    ++next_line;
  }
  return {};
}

std::size_t code_points(const std::string& utf8) {
  std::size_t count = 0;
  for (unsigned char byte : utf8)
    if ((byte & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace orlavo::testing
