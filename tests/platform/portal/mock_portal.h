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
  // `arguments` go to mock_portal.py ("--start-response", "1", ...).
  explicit MockPortal(std::vector<std::string> arguments = {});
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

 private:
  QString address_;
  int bus_pid_ = -1, portal_pid_ = -1;
  std::string config_dir_;
};

}  // namespace orlavo::testing
