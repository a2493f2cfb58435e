#pragma once
// A connection of Orlavo's own to the Wayland compositor, with one thread
// that dispatches its events. Qt has a connection too, but a tray program's
// clipboard and focus questions must not wait for Qt's event loop, nor Qt's
// for them. Every Wayland object made on this connection is used on its
// thread only: other threads hand it work with `run`.
#include <wayland-client.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orlavo {

class WaylandLoop {
 public:
  // Connects to $WAYLAND_DISPLAY and reads its list of globals. Data handed
  // to readers with `write_and_close` is given up on after `write_limit`.
  // Throws std::runtime_error when no compositor answers.
  explicit WaylandLoop(std::chrono::duration<double> write_limit);
  // Stops the thread and disconnects; the users' objects must be gone by then.
  ~WaylandLoop();
  WaylandLoop(const WaylandLoop&) = delete;
  WaylandLoop& operator=(const WaylandLoop&) = delete;

  // Runs `work` on the loop's thread and waits for it; what it throws is
  // thrown here. Called on the loop's thread, it runs at once.
  void run(const std::function<void()>& work);

  // On the loop's thread: binds the global of this interface, at the version
  // offered but at most `most`; nullptr when the compositor offers none.
  void* bind(const wl_interface& interface, uint32_t most);
  // On the loop's thread: waits until the compositor has answered every
  // request sent so far, with every event it sent before dispatched.
  void sync();

  // On the loop's thread: writes `data` to `fd` as the reader takes it,
  // without holding up the loop, then closes `fd`.
  void write_and_close(int fd, std::shared_ptr<const std::string> data);

 private:
  struct Global {
    uint32_t name;
    std::string interface;
    uint32_t version;
  };
  struct PendingWrite {
    int fd;
    std::shared_ptr<const std::string> data;
    std::size_t written = 0;
    std::chrono::steady_clock::time_point deadline;
  };
  struct Task;

  static void on_global(void* self, wl_registry*, uint32_t name, const char* interface, uint32_t version);
  static void on_global_removed(void*, wl_registry*, uint32_t) {}
  void loop();
  void run_tasks();
  void serve_writes(const std::vector<bool>& writable);

  std::chrono::duration<double> write_limit_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
  int wake_fd_ = -1;
  std::vector<PendingWrite> writes_;  // the loop's thread only

  std::mutex mutex_;  // tasks_ and stopping_
  std::condition_variable done_;
  std::vector<std::shared_ptr<Task>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace orlavo
