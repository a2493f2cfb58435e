#include "tests/support/pulse_microphone.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace orlavo::testing {
namespace {

using namespace std::chrono_literals;

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
}

bool found_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs a program with extra environment entries; returns its exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
        pid_t* background = nullptr, const std::filesystem::path& output = "/dev/null") {
  auto overridden = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(extra_env.begin(), extra_env.end(),
                       [&](const std::string& e) { return e.rfind(name, 0) == 0; });
  };
  std::vector<std::string> env_storage = extra_env;
  for (char** e = environ; *e; ++e)
    if (!overridden(*e)) env_storage.emplace_back(*e);
  std::vector<char*> envp, args;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  if (background) {
    *background = pid;
    return 0;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PulseMicrophone::PulseMicrophone(int sample_rate, Idle idle)
    : sample_rate_(sample_rate),
      idle_(idle),
      old_pulse_server_(get_env("PULSE_SERVER")),
      old_alsa_config_(get_env("ALSA_CONFIG_PATH")) {
  if (!found_on_path("pulseaudio")) {
    unavailable_ = "pulseaudio is not installed";
    return;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "orlavo-pulse-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    unavailable_ = "cannot create a directory for the PulseAudio server";
    return;
  }
  dir_ = pattern;
  try {
    start_server();
  } catch (...) {
    shut_down();
    throw;
  }
}

void PulseMicrophone::start_server() {
  std::filesystem::create_directories(dir_ / "runtime");
  std::filesystem::create_directories(dir_ / "state");
  std::filesystem::path fifo = dir_ / "mic.fifo", socket = dir_ / "native";
  write_text(dir_ / "server.pa",
             "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() + "\n"
             "load-module module-pipe-source source_name=microphone file=" + fifo.string() +
                 " format=float32le channels=1 rate=" + std::to_string(sample_rate_) + "\n"
             "load-module module-null-sink sink_name=speaker\n"
             "set-default-source microphone\n"
             "set-default-sink speaker\n");
  // ALSA's default device goes to PulseAudio, whatever the machine's own
  // configuration says.
  write_text(dir_ / "asound.conf",
             "</usr/share/alsa/alsa.conf>\n"
             "pcm.!default { type pulse }\n"
             "ctl.!default { type pulse }\n");

  std::vector<std::string> server_env = {
      "HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
      "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(), "PULSE_STATE_PATH=" + (dir_ / "state").string(),
      "XDG_CONFIG_HOME=" + (dir_ / "config").string()};
  run({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
       "--log-target=stderr", "-F", (dir_ / "server.pa").string()},
      server_env, &server_, dir_ / "server.log");
  if (server_ <= 0) {
    unavailable_ = "cannot start pulseaudio";
    return;
  }

  ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  ::setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!server_answers()) {
    int status;
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      unavailable_ = "pulseaudio exited at start: " + server_log();
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      unavailable_ = "pulseaudio did not answer within 10 s: " + server_log();
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  // The server makes the pipe and holds it open for reading, so opening it
  // does not block. A server without it is a fault of this fixture, not a
  // machine without sound.
  pipe_fd_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (pipe_fd_ < 0)
    throw std::runtime_error("PulseMicrophone: cannot open the microphone pipe: " +
                             std::string(std::strerror(errno)) + "\n" + server_log());
  ::signal(SIGPIPE, SIG_IGN);  // a server that dies must fail the test, not kill it
  writing_ = true;
  writer_ = std::thread([this] { keep_the_microphone_live(); });
  if (idle_ == Idle::gone) start_listener();
}

// parec records from the microphone and throws it all away; the source then
// reads its pipe as the samples come, whoever else records.
void PulseMicrophone::start_listener() {
  run({"parec", "--device=microphone", "--raw", "--format=float32le", "--channels=1",
       "--rate=" + std::to_string(sample_rate_)},
      {}, &listener_, "/dev/null");
  if (listener_ <= 0) {
    unavailable_ = "cannot start parec";
    return;
  }
  const auto listing = dir_ / "source-outputs.txt";
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::filesystem::remove(listing);
    if (run({"pactl", "list", "short", "source-outputs"}, {}, nullptr, listing) == 0 &&
        std::filesystem::file_size(listing) > 0)
      return;
    if (std::chrono::steady_clock::now() > deadline) {
      unavailable_ = "parec did not start recording within 10 s: " + server_log();
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

bool PulseMicrophone::server_answers() const {
  if (!std::filesystem::exists(dir_ / "native")) return false;
  return run({"pactl", "info"}, {}) == 0;
}

bool PulseMicrophone::sink_has_input() const {
  auto listing = dir_ / "sink-inputs.txt";
  std::filesystem::remove(listing);
  if (run({"pactl", "list", "short", "sink-inputs"}, {}, nullptr, listing) != 0) return false;
  std::ifstream in(listing);
  std::string line;
  return static_cast<bool>(std::getline(in, line)) && !line.empty();
}

int PulseMicrophone::source_outputs() const {
  auto listing = dir_ / "source-outputs-now.txt";
  std::filesystem::remove(listing);
  if (run({"pactl", "list", "short", "source-outputs"}, {}, nullptr, listing) != 0) return -1;
  std::ifstream in(listing);
  int count = 0;
  for (std::string line; std::getline(in, line);) count += !line.empty();
  return count;
}

std::string PulseMicrophone::server_log() const {
  std::ifstream in(dir_ / "server.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void PulseMicrophone::speak(std::span<const float> samples) {
  if (!*this) return;
  std::unique_lock lock(mutex_);
  queued_.insert(queued_.end(), samples.begin(), samples.end());
  spoken_.wait(lock, [&] { return queued_.empty() || !writing_; });
}

// A real microphone never stops delivering, but a pipe source with nothing
// to read delivers no blocks at all (and a stream starved of blocks takes
// many seconds to stop). So the pipe is fed all the time, 10 ms at a time
// on the source's own clock: queued speech first, silence otherwise.
void PulseMicrophone::keep_the_microphone_live() {
  const size_t chunk = static_cast<size_t>(sample_rate_) / 100;
  std::vector<float> buffer(chunk);
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  while (writing_) {
    size_t from_queue = std::min(chunk, queued_.size());
    std::copy_n(queued_.begin(), from_queue, buffer.begin());
    std::fill(buffer.begin() + from_queue, buffer.end(), 0.0f);
    queued_.erase(queued_.begin(), queued_.begin() + from_queue);
    if (from_queue > 0 && queued_.empty()) spoken_.notify_all();
    lock.unlock();
    const char* bytes = reinterpret_cast<const char*>(buffer.data());
    size_t left = chunk * sizeof(float);
    while (left > 0) {
      ssize_t written = ::write(pipe_fd_, bytes, left);
      if (written <= 0) break;  // server gone; stop_writing() ends the loop
      bytes += written;
      left -= static_cast<size_t>(written);
    }
    next += std::chrono::microseconds(1'000'000 * chunk / sample_rate_);
    lock.lock();
    wake_.wait_until(lock, next, [&] { return !writing_; });
  }
}

void PulseMicrophone::stop_writing() {
  {
    std::lock_guard lock(mutex_);
    writing_ = false;
  }
  wake_.notify_all();
  spoken_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void PulseMicrophone::restore_environment() {
  restore_env("PULSE_SERVER", old_pulse_server_);
  restore_env("ALSA_CONFIG_PATH", old_alsa_config_);
}

PulseMicrophone::~PulseMicrophone() { shut_down(); }

void PulseMicrophone::shut_down() {
  if (listener_ > 0) {
    ::kill(listener_, SIGTERM);
    int status;
    ::waitpid(listener_, &status, 0);
    listener_ = -1;
  }
  // The server goes first: a source nobody records from stops reading its
  // pipe, and the writer, blocked on the full pipe, only returns once the
  // reading end is gone.
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 3s;
    int status;
    while (::waitpid(server_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(server_, SIGKILL);
        ::waitpid(server_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    server_ = -1;
  }
  stop_writing();
  if (pipe_fd_ >= 0) ::close(pipe_fd_);
  pipe_fd_ = -1;
  restore_environment();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  dir_.clear();
}

}  // namespace orlavo::testing
