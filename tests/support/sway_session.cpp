#include "tests/support/sway_session.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace orlavo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a system program and waits; its output goes to /dev/null.
int run_system(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool accepts_clients(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The name of the compositor's socket once it has made one.
std::string wayland_socket_in(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) return name;
  }
  return "";
}

}  // namespace

SwaySession::SwaySession(const std::string& config, const std::vector<fs::path>& files) {
  if (::geteuid() == 0) create_user();
  else {
    uid_ = ::getuid();
    gid_ = ::getgid();
  }
  try {
    std::string pattern = (fs::temp_directory_path() / "orlavo-sway-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create the runtime directory");
    runtime_dir_ = pattern;
    ::chmod(runtime_dir_.c_str(), 0700);
    stage(files);
    hand_over(runtime_dir_);
    const fs::path config_file = runtime_dir_ / "config";
    std::ofstream(config_file) << "set $staged " << staged_dir().string() << "\n" << config;
    hand_over(config_file);

    // Everything the child needs is made before the fork: the test may run
    // other threads, so the child only calls what is safe after a fork.
    const fs::path log_file = runtime_dir_ / "sway.log";
    const std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::vector<std::string> env = {path,
                                    "HOME=" + runtime_dir_.string(),
                                    "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
                                    "WLR_BACKENDS=headless",
                                    "WLR_RENDERER=pixman",
                                    "WLR_LIBINPUT_NO_DEVICES=1"};
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string config_arg = config_file.string();
    char sway[] = "sway", dash_c[] = "-c";
    char* argv[] = {sway, dash_c, config_arg.data(), nullptr};
    const bool switch_user = !user_.empty();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::setpgid(0, 0);
      if (switch_user && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) ::_exit(126);
      ::execvpe("sway", argv, envp.data());
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("sway ended at start:\n" + log());
      }
      socket_name_ = wayland_socket_in(runtime_dir_);
      if (!socket_name_.empty() && accepts_clients(runtime_dir_ / socket_name_)) return;
      std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("sway did not make its socket in time:\n" + log());
  } catch (...) {
    stop();
    remove_user();
    throw;
  }
}

SwaySession::~SwaySession() {
  stop();
  remove_user();
}

// The session's user may have no way into the checkout (a clone in a 0700
// home): what it runs from there is copied into the session's own folder.
void SwaySession::stage(const std::vector<fs::path>& files) const {
  fs::create_directory(staged_dir());
  for (const fs::path& file : files)
    fs::copy_file(file, staged_dir() / file.filename(), fs::copy_options::overwrite_existing);
}

void SwaySession::create_user() {
  static std::atomic<int> count{0};
  user_ = "orlavo-sway-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
  // Another test may be changing the user database at the same moment.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (run_system({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                    "--shell", "/usr/sbin/nologin", user_}) == 0)
      break;
    std::this_thread::sleep_for(100ms);
  }
  const passwd* entry = ::getpwnam(user_.c_str());
  if (!entry) {
    user_.clear();
    throw std::runtime_error("cannot create a user for sway");
  }
  uid_ = entry->pw_uid;
  gid_ = entry->pw_gid;
}

void SwaySession::remove_user() {
  if (user_.empty()) return;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (run_system({"userdel", "--force", user_}) == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  user_.clear();
}

void SwaySession::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
  }
  if (!runtime_dir_.empty()) {
    std::error_code ec;
    fs::remove_all(runtime_dir_, ec);
  }
}

std::vector<std::string> SwaySession::environment() const {
  return {"WAYLAND_DISPLAY=" + wayland_display(), "XDG_RUNTIME_DIR=" + runtime_dir_.string(),
          "XDG_SESSION_TYPE=wayland"};
}

std::vector<std::string> SwaySession::as_user(std::vector<std::string> argv) const {
  if (user_.empty()) return argv;
  // Started in the session's own folder: the test's working directory may be
  // in a checkout the user cannot enter, and programs such as a terminal
  // change into the directory they were started in.
  std::vector<std::string> wrapped = {"/usr/bin/setpriv", "--reuid", std::to_string(uid_), "--regid",
                                      std::to_string(gid_), "--clear-groups", "--",
                                      "/usr/bin/env", "--chdir=" + runtime_dir_.string()};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

void SwaySession::hand_over(const fs::path& path) const {
  if (user_.empty()) return;
  std::error_code ec;
  ::lchown(path.c_str(), uid_, gid_);
  if (fs::is_directory(path, ec))
    for (const auto& entry : fs::recursive_directory_iterator(path, ec)) ::lchown(entry.path().c_str(), uid_, gid_);
  for (fs::path dir = path.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0 && !(info.st_mode & S_IXOTH)) ::chmod(dir.c_str(), (info.st_mode & 07777) | S_IXOTH);
  }
}

// What sway's IPC answers to `swaymsg -t <what>`, as JSON text; empty when
// it does not answer.
std::string SwaySession::ask(const std::string& what) const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runtime_dir_, ec)) {
    if (!entry.path().filename().string().starts_with("sway-ipc.")) continue;
    const std::string command = "swaymsg -s '" + entry.path().string() + "' -t " + what + " -r 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return "";
    std::string answer;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) answer.append(buffer, n);
    ::pclose(out);
    return answer;
  }
  return "";
}

bool SwaySession::has_keyboard() const {
  try {
    for (const auto& input : nlohmann::json::parse(ask("get_inputs")))
      if (input.value("type", "") == "keyboard") return true;
  } catch (const nlohmann::json::exception&) {
  }
  return false;
}

namespace {
std::string focused_in(const nlohmann::json& node) {
  if (node.value("focused", false)) return node.value("app_id", "");
  for (const char* children : {"nodes", "floating_nodes"})
    if (node.contains(children))
      for (const auto& child : node[children])
        if (std::string found = focused_in(child); !found.empty()) return found;
  return "";
}
}  // namespace

std::string SwaySession::focused_app_id() const {
  try {
    return focused_in(nlohmann::json::parse(ask("get_tree")));
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

std::string SwaySession::log() const {
  std::ifstream in(runtime_dir_ / "sway.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orlavo::testing
