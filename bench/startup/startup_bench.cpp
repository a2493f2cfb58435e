// Start-up cost of Orlavo as a user meets it: the time from starting the
// process to the readiness check's title icon on the tray icon, and the
// resident memory of an idle `orlavo`. Each run gets a fresh HOME and TMPDIR
// (so no key, no config: a first start). Runs under the X server named by
// DISPLAY, or the offscreen Qt platform when there is none.
//
// The same start in a Wayland session whose portal the session bus is still
// starting (as at many logins, where that takes up to a minute or more): a bus
// of the benchmark's own whose portal service never takes its name, so every
// question to it waits. No compositor is needed for this: the tray is Qt's,
// on the same platform as the plain start. bench/startup/compare_portal_start.sh
// prints the two side by side.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Spawned {
  pid_t pid = -1;
  int out = -1;
};

// A fresh home and temporary directory under one root, removed afterwards.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "orlavo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "tmp");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// A session bus of its own whose desktop portal is being started for as long
// as the benchmark runs: its service file names a program that never takes
// the portal's name, so the bus holds every call to it.
class BusWithPortalStarting {
 public:
  explicit BusWithPortalStarting(const fs::path& dir) {
    fs::create_directories(dir / "services");
    std::ofstream(dir / "services" / "org.freedesktop.portal.Desktop.service")
        << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/bin/sleep 600\n";
    std::ofstream(dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir=" << dir.string() << "</listen>"
           "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
           "</policy><servicedir>" << (dir / "services").string() << "</servicedir>"
           "<limit name=\"service_start_timeout\">600000</limit></busconfig>\n";
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(pipe_fds[1], 1);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      const std::string config = "--config-file=" + (dir / "bus.conf").string();
      ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--print-address=1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(pipe_fds[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon gave no address");
  }
  ~BusWithPortalStarting() {
    // The bus's process group also holds the portal it is starting.
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// `extra` entries are added to (or replace) the environment.
Spawned spawn(const char* program, const Scratch& scratch, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("GROQ_API_KEY=", 0) == 0)
      continue;
    const auto replaced = [&entry](const std::string& added) {
      return entry.compare(0, added.find('=') + 1, added, 0, added.find('=') + 1) == 0;
    };
    if (std::any_of(extra.begin(), extra.end(), replaced)) continue;
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  env.push_back("HOME=" + (scratch.root() / "home").string());
  env.push_back("TMPDIR=" + (scratch.root() / "tmp").string());
  if (!std::getenv("DISPLAY")) env.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  Spawned child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::execle(program, program, static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

// Kills the child; returns the processor time it used, in milliseconds.
double stop(const Spawned& child) {
  ::kill(child.pid, SIGKILL);
  rusage usage{};
  ::wait4(child.pid, nullptr, 0, &usage);
  ::close(child.out);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool wait_for_line(int fd, const std::string& wanted, int timeout_ms = 10000) {
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, timeout_ms) > 0 && ::read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == wanted) return true;
    line.clear();
  }
  return false;
}

double resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  return -1;
}

// Besides the wall time, the processor time the program used up to the title
// ("cpu_ms"), which a busy machine inflates far less.
void start_to_readiness_title(benchmark::State& state, const std::vector<std::string>& session) {
  double cpu_ms = 0;
  for (auto _ : state) {
    Scratch scratch;
    const auto start = Clock::now();
    Spawned child = spawn(STARTUP_PROBE, scratch, session);
    const bool ready = wait_for_line(child.out, "ready");
    const auto end = Clock::now();
    cpu_ms = stop(child);
    if (!ready) {
      state.SkipWithError("the probe never showed the readiness title");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["cpu_ms"] = cpu_ms;
}

void BM_StartToReadinessTitle(benchmark::State& state) { start_to_readiness_title(state, {}); }
BENCHMARK(BM_StartToReadinessTitle)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true);

void BM_StartToReadinessTitleWhileThePortalStarts(benchmark::State& state) {
  Scratch bus_dir;
  BusWithPortalStarting bus(bus_dir.root());
  start_to_readiness_title(state, {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                   "WAYLAND_DISPLAY=orlavo-bench-no-compositor", "XDG_CURRENT_DESKTOP=GNOME"});
}
BENCHMARK(BM_StartToReadinessTitleWhileThePortalStarts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(11)
    ->ReportAggregatesOnly(true);

void BM_IdleResidentMemory(benchmark::State& state) {
  double mib = 0;
  for (auto _ : state) {
    Scratch scratch;
    Spawned child = spawn(ORLAVO_EXECUTABLE, scratch);
    // Start-up takes a fraction of this; afterwards the program only waits.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    mib = resident_mib(child.pid);
    stop(child);
    state.SetIterationTime(2.0);
  }
  state.counters["VmRSS_MiB"] = mib;
}
BENCHMARK(BM_IdleResidentMemory)->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
