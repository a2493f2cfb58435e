#pragma once
// Starting at login on a Linux desktop: an entry in the XDG autostart folder
// that runs this executable by its absolute path.
#include <filesystem>
#include <string>

#include "platform/linux/desktop_entry.h"
#include "platform/login_item.h"

namespace orlavo {

// The entry's file name, the desktop file's own, so the entry and the
// installed application are known as one.
inline constexpr const char* AUTOSTART_ENTRY_NAME = "app.orlavo.Orlavo.desktop";

class XdgAutostart : public LoginItem {
 public:
  // `executable`: the absolute path the entry runs. The folder is
  // $XDG_CONFIG_HOME/autostart, else ~/.config/autostart, read on every call.
  explicit XdgAutostart(std::filesystem::path executable);

  // On while the entry exists and is not hidden or switched off in it
  // (Hidden=true, X-GNOME-Autostart-enabled=false).
  bool enabled() override;
  void set_enabled(bool on) override;

  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path executable_;
};

// The entry's text for `executable`.
std::string autostart_entry(const std::filesystem::path& executable);

}  // namespace orlavo
