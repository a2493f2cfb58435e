#include "platform/wayland/wayland_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace orlavo {

using Clock = std::chrono::steady_clock;

struct WaylandLoop::Task {
  std::function<void()> work;
  std::exception_ptr failure;
  bool done = false;
};

namespace {

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

WaylandLoop::WaylandLoop(std::chrono::duration<double> write_limit) : write_limit_(write_limit) {
  display_ = wl_display_connect(nullptr);
  if (!display_) throw std::runtime_error("no Wayland compositor to connect to");
  registry_ = wl_display_get_registry(display_);
  static const wl_registry_listener listener = {on_global, on_global_removed};
  wl_registry_add_listener(registry_, &listener, this);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wl_display_roundtrip(display_) < 0 || wake_fd_ < 0) {
    if (wake_fd_ >= 0) close(wake_fd_);
    wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
    throw std::runtime_error("the Wayland compositor did not list its globals");
  }
  thread_ = std::thread([this] { loop(); });
}

WaylandLoop::~WaylandLoop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  thread_.join();
  for (const PendingWrite& pending : writes_) close(pending.fd);
  wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
  close(wake_fd_);
}

void WaylandLoop::on_global(void* self, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
  static_cast<WaylandLoop*>(self)->globals_.push_back({name, interface, version});
}

void* WaylandLoop::bind(const wl_interface& interface, uint32_t most) {
  for (const Global& global : globals_)
    if (global.interface == interface.name)
      return wl_registry_bind(registry_, global.name, &interface, std::min(global.version, most));
  return nullptr;
}

void WaylandLoop::sync() {
  if (wl_display_roundtrip(display_) < 0) throw std::runtime_error("the Wayland connection broke");
}

void WaylandLoop::run(const std::function<void()>& work) {
  if (std::this_thread::get_id() == thread_.get_id()) return work();
  auto task = std::make_shared<Task>();
  task->work = work;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::runtime_error("the Wayland connection is closed");
    tasks_.push_back(task);
  }
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return task->done; });
  if (task->failure) std::rethrow_exception(task->failure);
}

void WaylandLoop::write_and_close(int fd, std::shared_ptr<const std::string> data) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  writes_.push_back({fd, std::move(data), 0,
                     Clock::now() + std::chrono::duration_cast<Clock::duration>(write_limit_)});
}

void WaylandLoop::run_tasks() {
  uint64_t count;
  (void)!read(wake_fd_, &count, sizeof count);
  std::vector<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (const auto& task : tasks) {
    try {
      task->work();
    } catch (...) {
      task->failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    task->done = true;
  }
  done_.notify_all();
}

void WaylandLoop::serve_writes(const std::vector<bool>& writable) {
  const auto now = Clock::now();
  for (std::size_t i = 0; i < writes_.size(); ++i) {
    PendingWrite& pending = writes_[i];
    bool finished = now >= pending.deadline;  // a reader that stopped reading
    // A write asked for during this round's events was not polled: tried at once.
    if (!finished && (i >= writable.size() || writable[i])) {
      const ssize_t n = write(pending.fd, pending.data->data() + pending.written, pending.data->size() - pending.written);
      if (n > 0) pending.written += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) finished = true;  // the reader went away
    }
    if (pending.written == pending.data->size()) finished = true;
    if (finished) {
      close(pending.fd);
      pending.fd = -1;
    }
  }
  std::erase_if(writes_, [](const PendingWrite& pending) { return pending.fd < 0; });
}

void WaylandLoop::loop() {
  // A reader that closes its end early makes a write raise SIGPIPE, sent to
  // this thread: blocked here, the write fails with EPIPE instead, and the
  // pending signal is taken away again below.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  const timespec no_wait{0, 0};

  bool broken = false;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    while (!broken && wl_display_prepare_read(display_) != 0)
      if (wl_display_dispatch_pending(display_) < 0) broken = true;
    if (broken) {
      // The compositor is gone: only tasks (which will fail) remain to serve.
      pollfd wake{wake_fd_, POLLIN, 0};
      poll(&wake, 1, -1);
      run_tasks();
      continue;
    }
    wl_display_flush(display_);

    std::vector<pollfd> fds = {{wl_display_get_fd(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    Clock::time_point next_deadline = Clock::now() + std::chrono::hours(1);
    for (const PendingWrite& pending : writes_) {
      fds.push_back({pending.fd, POLLOUT, 0});
      next_deadline = std::min(next_deadline, pending.deadline);
    }
    const int ready = poll(fds.data(), fds.size(), writes_.empty() ? -1 : milliseconds_until(next_deadline));
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      if (wl_display_read_events(display_) < 0) broken = true;
    } else {
      wl_display_cancel_read(display_);
    }
    if (!broken && wl_display_dispatch_pending(display_) < 0) broken = true;

    std::vector<bool> writable;
    for (std::size_t i = 2; i < fds.size(); ++i) writable.push_back(fds[i].revents != 0);
    serve_writes(writable);
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
    if (fds[1].revents & POLLIN) run_tasks();
  }
}

}  // namespace orlavo
