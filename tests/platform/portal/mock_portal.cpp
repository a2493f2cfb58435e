#include "mock_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace orlavo::testing {
namespace {

// Starts argv with its standard output on a pipe; returns the pid and the
// pipe's read end.
std::pair<int, int> spawn_reading(const std::vector<std::string>& argv) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  if (failed) throw std::runtime_error("cannot start " + argv[0]);
  return {pid, pipe_ends[0]};
}

std::string read_line(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

void end(int pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

QString connection_name() {
  static std::atomic<int> counter = 0;
  return QStringLiteral("mock-portal-control-%1").arg(++counter);
}

}  // namespace

MockPortal::MockPortal(std::vector<std::string> arguments) {
  // A bus of our own with no service directories: nothing is auto-started.
  config_dir_ = std::filesystem::temp_directory_path() / ("orlavo-bus-" + std::to_string(getpid()) + "-" +
                                                          std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  std::filesystem::create_directories(config_dir_);
  const std::string config = config_dir_ + "/bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << config_dir_
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  auto [bus_pid, bus_out] = spawn_reading({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
  bus_pid_ = bus_pid;
  address_ = QString::fromStdString(read_line(bus_out));
  close(bus_out);
  if (address_.isEmpty()) throw std::runtime_error("dbus-daemon gave no address");

  // The distribution's Python, which has its D-Bus and GLib modules.
  std::vector<std::string> argv{"/usr/bin/python3", MOCK_PORTAL_SCRIPT, "--address", address_.toStdString()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto [portal_pid, portal_out] = spawn_reading(argv);
  portal_pid_ = portal_pid;
  const std::string ready = read_line(portal_out);
  close(portal_out);
  if (ready != "ready") {
    end(portal_pid_);
    end(bus_pid_);
    throw std::runtime_error("the mock portal did not start");
  }
}

MockPortal::~MockPortal() {
  end(portal_pid_);
  end(bus_pid_);
  std::error_code ignored;
  std::filesystem::remove_all(config_dir_, ignored);
}

QVariantList MockPortal::order(const QString& method, const QVariantList& arguments) {
  const QString name = connection_name();
  QVariantList result;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, name);
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.orlavo.test.MockPortal"), method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage)
      throw std::runtime_error("mock portal order failed: " + reply.errorMessage().toStdString());
    result = reply.arguments();
  }
  QDBusConnection::disconnectFromBus(name);
  return result;
}

nlohmann::json MockPortal::calls() {
  return nlohmann::json::parse(order(QStringLiteral("Calls")).value(0).toString().toStdString());
}

nlohmann::json MockPortal::calls_of(const std::string& method) {
  nlohmann::json selected = nlohmann::json::array();
  for (const auto& call : calls())
    if (call["method"] == method) selected.push_back(call);
  return selected;
}

}  // namespace orlavo::testing
