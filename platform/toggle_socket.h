#pragma once
// The channel of `orlavo --toggle`: a Unix socket of the running instance,
// through which a command that the desktop's own shortcut runs asks it to
// start or stop a recording. Only processes of the same user are heard.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace orlavo {

// $XDG_RUNTIME_DIR/orlavo.sock, or orlavo.sock in `data_dir` when there is no
// runtime directory (an absolute path) to use.
std::filesystem::path toggle_socket_path(const std::filesystem::path& data_dir);

class ToggleListener {
 public:
  // Binds the socket with mode 0600, replacing one left behind by an earlier
  // instance (the caller holds the single-instance lock, so no other instance
  // uses it), and from then on calls `on_toggle` for each request, on the
  // listener's own thread, one at a time. A request from another user is
  // closed unanswered. Throws std::runtime_error when the socket can't be made.
  ToggleListener(std::filesystem::path path, std::function<void()> on_toggle,
                 std::chrono::duration<double> request_limit);
  // Stops the thread and removes the socket.
  ~ToggleListener();
  ToggleListener(const ToggleListener&) = delete;
  ToggleListener& operator=(const ToggleListener&) = delete;

  struct State;

 private:
  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

struct ToggleOutcome {
  enum class Result {
    done,         // the running instance toggled
    no_instance,  // nothing listens at the path
    failed,       // it could not be asked, or did not answer in time; see detail
  };
  Result result = Result::failed;
  std::string detail;  // English, for failures
};

// Asks the instance listening at `path` to toggle and waits up to `limit` for
// its answer. An instance of another user counts as none.
ToggleOutcome send_toggle(const std::filesystem::path& path, std::chrono::duration<double> limit);

}  // namespace orlavo
