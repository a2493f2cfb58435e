#pragma once
// Desktop entry files of a Linux session. The portals look Orlavo up by its
// desktop file: the host registry refuses an application ID whose desktop
// file is not installed, and GNOME keeps shortcuts and permissions by that
// ID, so a start from the build tree, with nothing installed, writes a user
// one first. The autostart entry is a desktop entry too.
#include <filesystem>
#include <optional>
#include <string>

namespace orlavo {

// `path` as one argument of an Exec key: quoted where the desktop entry
// format reserves a character, with its escapes, and "%" doubled.
std::string exec_argument(const std::string& path);

// The path of the running executable; empty when it cannot be read.
std::filesystem::path running_executable();

// The installed desktop file of `app_id` in the XDG data directories
// ($XDG_DATA_HOME, then $XDG_DATA_DIRS, each with their defaults).
std::optional<std::filesystem::path> find_desktop_file(const std::string& app_id);

// When no desktop file of `app_id` is installed, writes one under
// $XDG_DATA_HOME/applications that starts `executable`, kept out of the
// application menus, and returns its path; nullopt when one was found.
// Throws std::system_error when it cannot be written.
std::optional<std::filesystem::path> ensure_desktop_file(const std::string& app_id,
                                                         const std::filesystem::path& executable);

// The desktop file's text for `executable`.
std::string desktop_file_text(const std::filesystem::path& executable);

}  // namespace orlavo
