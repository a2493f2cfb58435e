#pragma once
// A headless sway compositor for desktop tests. sway refuses to run as root,
// so when the test runs as root the fixture creates a throw-away
// unprivileged user for it (removed again at the end) and runs the
// compositor, and whatever the test runs inside the session, as that user,
// with a runtime directory of its own.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orlavo::testing {

class SwaySession {
 public:
  // Starts sway with `config` as its configuration and waits until it
  // accepts clients; throws std::runtime_error (with sway's log) when it can't.
  // The `files` (programs and what they read beside themselves) are copied
  // first into a folder of the session that its user can reach wherever the
  // checkout lives, a private home included; `config` names that folder
  // `$staged`, and staged() gives a copy's path.
  explicit SwaySession(const std::string& config = "", const std::vector<std::filesystem::path>& files = {});
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  // The compositor's socket, as an absolute path: WAYLAND_DISPLAY for
  // programs whatever their runtime directory.
  std::string wayland_display() const { return (runtime_dir_ / socket_name_).string(); }
  // The copy of one of the `files`, by its name.
  std::string staged(const std::string& name) const { return (staged_dir() / name).string(); }

  // The variables of a program in the session: WAYLAND_DISPLAY,
  // XDG_RUNTIME_DIR and XDG_SESSION_TYPE.
  std::vector<std::string> environment() const;
  // The program `argv` as run by the session's user: through setpriv when
  // the test runs as root, in the session's folder, unchanged otherwise.
  std::vector<std::string> as_user(std::vector<std::string> argv) const;
  // Gives the session's user a file or a whole tree, and every directory above
  // it up to `/` the right to pass through (o+x).
  void hand_over(const std::filesystem::path& path) const;

  // Whether the seat has a keyboard now (a virtual one counts), as sway's
  // own IPC lists its input devices.
  bool has_keyboard() const;
  // The app ID of the window with the focus; empty when none has it.
  std::string focused_app_id() const;

  // What sway has written so far, for failure messages.
  std::string log() const;

 private:
  std::string ask(const std::string& what) const;
  std::filesystem::path staged_dir() const { return runtime_dir_ / "staged"; }
  void stage(const std::vector<std::filesystem::path>& files) const;
  void create_user();
  void remove_user();
  void stop();

  std::string user_;  // empty when the test's own user runs the compositor
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::filesystem::path runtime_dir_;
  std::string socket_name_;
  pid_t pid_ = -1;
};

}  // namespace orlavo::testing
