#pragma once
// A private session bus (dbus-daemon) with the mock portal of
// mock_portal.py on it, for the portal clients' tests.
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orlavo::testing {

class MockPortal {
 public:
  // When the portal process starts: with the bus, or (as the session bus
  // does for the real one) when the first call names it.
  enum class Launch { now, on_first_call };

  // `arguments` go to mock_portal.py ("--start-response", "1", ...).
  explicit MockPortal(std::vector<std::string> arguments = {}, Launch launch = Launch::now);
  ~MockPortal();
  MockPortal(const MockPortal&) = delete;
  MockPortal& operator=(const MockPortal&) = delete;

  const QString& address() const { return address_; }

  // The calls the portal received, in order: [{"method": ..., "args": [...]}].
  nlohmann::json calls();
  // The calls of one method.
  nlohmann::json calls_of(const std::string& method);
  // An order through the mock's control interface; returns its reply's arguments.
  QVariantList order(const QString& method, const QVariantList& arguments = {});

  // The portal process ends and a new one takes the name, as after a crash
  // or an update: it knows nothing of the sessions or registrations before.
  void restart();
  // The portal process ends; with Launch::on_first_call the next call
  // starts another.
  void stop();

 private:
  void start_portal();
  int portal_pid();

  std::vector<std::string> arguments_;
  QString address_;
  int bus_pid_ = -1, portal_pid_ = -1;
  std::string config_dir_;
};

// The distribution's real portal frontend (/usr/libexec/xdg-desktop-portal)
// on a private bus, with remote_desktop_backend.py as the desktop's
// RemoteDesktop backend behind it, found through a .portal file of the
// test's own: the frontend's checks of every call are the real ones.
class RealFrontend {
 public:
  RealFrontend();
  ~RealFrontend();
  RealFrontend(const RealFrontend&) = delete;
  RealFrontend& operator=(const RealFrontend&) = delete;

  const QString& address() const { return address_; }
  // The calls the backend received from the frontend, in order.
  nlohmann::json backend_calls(const std::string& method);

 private:
  void start();
  void stop();

  QString address_;
  int bus_pid_ = -1, backend_pid_ = -1, frontend_pid_ = -1;
  std::string dir_;
};

}  // namespace orlavo::testing
