// The paste on a real headless sway through Orlavo's own data-control
// clipboard: the time from the paste keystroke to the restore of the earlier
// clipboard, for a target that reads the text at once and one that reads it
// 0.4 s after the keystroke. The target is the distribution's wl-paste,
// started when the keystroke goes out; a clipboard-history tool
// (wl-paste --watch) runs in the session, as it does for most sway users.
//   wayland_paste_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/child_process.h"
#include "insert/paste.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/x11/clipboard_program.h"
#include "settings/paths.h"
#include "tests/app/child.h"
#include "tests/support/sway_session.h"

namespace orlavo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// When the keystroke went out and when the restore came, around the real
// clipboard; the target reads `delay` after each keystroke.
class Timed : public Pasteboard, public PasteKeystroke {
 public:
  Timed(Pasteboard& real, Clock::duration delay) : real_(real), delay_(delay) {}
  ~Timed() override {
    if (target_.joinable()) target_.join();
  }

  PasteboardSnapshot items(const SnapshotLimits& limits) override { return real_.items(limits); }
  void set_string(const std::string& utf8, ReadNotice on_read) override { real_.set_string(utf8, on_read); }
  bool holds_text() override { return real_.holds_text(); }
  bool keep_text() override { return real_.keep_text(); }
  bool restore(const std::vector<PasteboardItem>& items) override {
    restored = Clock::now();
    return real_.restore(items);
  }
  SentKeystroke post_paste() override {
    if (target_.joinable()) target_.join();
    keystroke = Clock::now();
    target_ = std::thread([delay = delay_] {
      std::this_thread::sleep_for(delay);
      run_child({"wl-paste", "--no-newline"});
    });
    return {"Control+V (the bench's target)", keystroke};
  }

  Clock::time_point keystroke, restored;

 private:
  Pasteboard& real_;
  Clock::duration delay_;
  std::thread target_;
};

// The clipboard fallback, never reached when the clipboard works.
class NoCommand : public ClipboardCommand {
 public:
  void copy(const std::string&) override { throw std::runtime_error("the bench has no clipboard command"); }
};

struct Session {
  Session() {
    char home[] = "/tmp/wayland-paste-bench-XXXXXX";
    ::setenv("HOME", mkdtemp(home), 1);
    ::setenv("TMPDIR", home, 1);
    fix_paths();
    ensure_config_dir();
    sway = std::make_unique<testing::SwaySession>();
    ::setenv("WAYLAND_DISPLAY", sway->wayland_display().c_str(), 1);
    history = std::make_unique<testing::Child>("/usr/bin/wl-paste",
                                               std::vector<std::string>{"--watch", "sh", "-c", "cat > /dev/null"});
    run_clipboard_program({"wl-copy", "--type", "text/plain;charset=utf-8"}, "the earlier clipboard", 5s);
    loop = std::make_unique<WaylandLoop>(2s);
    clipboard = std::make_unique<DataControlClipboard>(*loop, 5s);
  }
  ~Session() {
    clipboard.reset();
    loop.reset();
    history.reset();
    std::filesystem::remove_all(std::getenv("HOME"));
  }
  std::unique_ptr<testing::SwaySession> sway;
  std::unique_ptr<testing::Child> history;
  std::unique_ptr<WaylandLoop> loop;
  std::unique_ptr<DataControlClipboard> clipboard;
};

Session& session() {
  static Session s;
  return s;
}

void BM_KeystrokeToRestore(benchmark::State& state) {
  Session& s = session();
  Timed timed(*s.clipboard, std::chrono::milliseconds(state.range(0)));
  NoCommand command;
  for (auto _ : state) {
    paste_text("聽寫的文字", timed, timed, command, Timing{});
    state.SetIterationTime(std::chrono::duration<double>(timed.restored - timed.keystroke).count());
  }
}
BENCHMARK(BM_KeystrokeToRestore)->Arg(0)->Arg(400)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace orlavo

BENCHMARK_MAIN();
