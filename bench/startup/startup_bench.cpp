// Start-up cost of Orlavo as a user meets it: the time from starting the
// process to the readiness check's title icon on the tray icon, and the
// resident memory of an idle `orlavo`. Each run gets a fresh HOME and TMPDIR
// (so no key, no config: a first start). Runs under the X server named by
// DISPLAY, or the offscreen Qt platform when there is none.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

Spawned spawn(const char* program, const Scratch& scratch) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("GROQ_API_KEY=", 0) == 0)
      continue;
    env.push_back(entry);
  }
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
void BM_StartToReadinessTitle(benchmark::State& state) {
  double cpu_ms = 0;
  for (auto _ : state) {
    Scratch scratch;
    const auto start = Clock::now();
    Spawned child = spawn(STARTUP_PROBE, scratch);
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
BENCHMARK(BM_StartToReadinessTitle)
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
