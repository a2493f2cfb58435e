#include "mock_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <tuple>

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

// A folder of the test's own for one bus and what goes with it.
std::string private_dir(const void* owner) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orlavo-bus-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(owner)));
  std::filesystem::create_directories(dir);
  return dir;
}

// A bus of our own; only the services `dir`/services holds are started on
// demand (none, unless one is written there).
std::pair<int, QString> start_private_bus(const std::string& dir) {
  const std::string config = dir + "/bus.conf";
  std::filesystem::create_directories(dir + "/services");
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy><servicedir>"
                        << dir << "/services</servicedir></busconfig>\n";
  auto [bus_pid, bus_out] = spawn_reading({"dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
  const QString address = QString::fromStdString(read_line(bus_out));
  close(bus_out);
  if (address.isEmpty()) {
    end(bus_pid);
    throw std::runtime_error("dbus-daemon gave no address");
  }
  return {bus_pid, address};
}

// A call on a throw-away connection to the bus at `address`.
QDBusMessage call_on(const QString& address, const QString& service, const QString& path, const QString& interface,
                     const QString& method, const QVariantList& arguments);

QString connection_name() {
  static std::atomic<int> counter = 0;
  return QStringLiteral("mock-portal-control-%1").arg(++counter);
}

// A word of a D-Bus .service file's Exec line, quoted as a shell would.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool name_has_owner(const QString& address, const QString& name) {
  const QDBusMessage reply = call_on(address, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                     QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"), {name});
  return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

}  // namespace

MockPortal::MockPortal(std::vector<std::string> arguments, Launch launch) : arguments_(std::move(arguments)) {
  config_dir_ = private_dir(this);
  if (launch == Launch::on_first_call) {
    std::filesystem::create_directories(config_dir_ + "/services");
    std::string exec = "/usr/bin/python3 -B " + quoted(MOCK_PORTAL_SCRIPT) + " --activated";
    for (const auto& argument : arguments_) exec += " " + quoted(argument);
    std::ofstream(config_dir_ + "/services/org.freedesktop.portal.Desktop.service")
        << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=" << exec << "\n";
  }
  std::tie(bus_pid_, address_) = start_private_bus(config_dir_);
  if (launch == Launch::now) start_portal();
}

void MockPortal::restart() {
  stop();
  start_portal();
}

void MockPortal::stop() {
  const int pid = portal_pid();
  portal_pid_ = -1;
  if (pid <= 0) return;
  end(pid);  // one the bus started is not our child: its name shows when it is gone
  for (int i = 0; i < 500 && name_has_owner(address_, QStringLiteral("org.freedesktop.portal.Desktop")); ++i)
    usleep(20000);
}

void MockPortal::start_portal() {
  // The distribution's Python, which has its D-Bus and GLib modules.
  std::vector<std::string> argv{"/usr/bin/python3", "-B", MOCK_PORTAL_SCRIPT, "--address", address_.toStdString()};
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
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
  end(portal_pid());
  end(bus_pid_);
  std::error_code ignored;
  std::filesystem::remove_all(config_dir_, ignored);
}

namespace {

QDBusMessage call_on(const QString& address, const QString& service, const QString& path, const QString& interface,
                     const QString& method, const QVariantList& arguments) {
  const QString name = connection_name();
  QDBusMessage reply;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    reply = bus.call(message, QDBus::Block, 10000);
  }
  QDBusConnection::disconnectFromBus(name);
  return reply;
}

}  // namespace

int MockPortal::portal_pid() {
  if (portal_pid_ > 0) return portal_pid_;
  const QDBusMessage reply =
      call_on(address_, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"),
              {QStringLiteral("org.freedesktop.portal.Desktop")});
  return reply.type() == QDBusMessage::ReplyMessage ? static_cast<int>(reply.arguments().value(0).toUInt()) : -1;
}

QVariantList MockPortal::order(const QString& method, const QVariantList& arguments) {
  const QDBusMessage reply =
      call_on(address_, QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
              QStringLiteral("org.orlavo.test.MockPortal"), method, arguments);
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw std::runtime_error("mock portal order failed: " + reply.errorMessage().toStdString());
  return reply.arguments();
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

namespace orlavo::testing {
namespace {

constexpr const char* BACKEND_NAME = "org.freedesktop.impl.portal.desktop.orlavotest";

// Starts argv with `extra` (NAME=value each) set in its environment.
int spawn_with(const std::vector<std::string>& argv, const std::vector<std::string>& extra) {
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries = extra;
  for (char** entry = environ; *entry; ++entry) {
    const std::string inherited = *entry;
    if (std::none_of(extra.begin(), extra.end(), [&](const auto& set) { return name_of(set) == name_of(inherited); }))
      entries.push_back(inherited);
  }
  std::vector<char*> env, args;
  for (auto& entry : entries) env.push_back(entry.data());
  env.push_back(nullptr);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0)
    throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

RealFrontend::RealFrontend() {
  try {
    start();
  } catch (...) {
    stop();
    throw;
  }
}

void RealFrontend::start() {
  dir_ = private_dir(this);
  std::tie(bus_pid_, address_) = start_private_bus(dir_);
  auto [backend_pid, backend_out] = spawn_reading(
      {"/usr/bin/python3", "-B", REMOTE_DESKTOP_BACKEND_SCRIPT, "--address", address_.toStdString(), "--name", BACKEND_NAME});
  backend_pid_ = backend_pid;
  const std::string ready = read_line(backend_out);
  close(backend_out);
  if (ready != "ready") throw std::runtime_error("the RemoteDesktop backend did not start");

  // The frontend picks the backend whose .portal file names the desktop.
  std::filesystem::create_directories(dir_ + "/portals");
  std::ofstream(dir_ + "/portals/orlavotest.portal") << "[portal]\nDBusName=" << BACKEND_NAME
                                                      << "\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop;\n"
                                                         "UseIn=orlavotest\n";
  frontend_pid_ = spawn_with({"/usr/libexec/xdg-desktop-portal"},
                             {"DBUS_SESSION_BUS_ADDRESS=" + address_.toStdString(),
                              "XDG_DESKTOP_PORTAL_DIR=" + dir_ + "/portals", "XDG_CURRENT_DESKTOP=orlavotest",
                              // The machine's own data folders (the tests point theirs elsewhere),
                              // where GLib finds its settings schemas; nothing is written to dconf.
                              "XDG_DATA_DIRS=/usr/local/share:/usr/share", "GIO_USE_VFS=local",
                              "GSETTINGS_BACKEND=memory"});
  for (int i = 0; i < 500 && !name_has_owner(address_, QStringLiteral("org.freedesktop.portal.Desktop")); ++i)
    usleep(20000);
  if (!name_has_owner(address_, QStringLiteral("org.freedesktop.portal.Desktop")))
    throw std::runtime_error("xdg-desktop-portal did not take its name");
}

RealFrontend::~RealFrontend() { stop(); }

void RealFrontend::stop() {
  end(frontend_pid_);
  end(backend_pid_);
  end(bus_pid_);
  frontend_pid_ = backend_pid_ = bus_pid_ = -1;
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

nlohmann::json RealFrontend::backend_calls(const std::string& method) {
  const QDBusMessage reply = call_on(address_, QString::fromUtf8(BACKEND_NAME), QStringLiteral("/org/freedesktop/portal/desktop"),
                                     QStringLiteral("org.orlavo.test.Backend"), QStringLiteral("Calls"), {});
  if (reply.type() != QDBusMessage::ReplyMessage)
    throw std::runtime_error("the backend did not answer: " + reply.errorMessage().toStdString());
  nlohmann::json selected = nlohmann::json::array();
  for (const auto& call : nlohmann::json::parse(reply.arguments().value(0).toString().toStdString()))
    if (call["method"] == method) selected.push_back(call);
  return selected;
}

}  // namespace orlavo::testing
