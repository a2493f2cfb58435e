#include "platform/wayland/active_toplevel.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace orlavo {
namespace {

// One toplevel. Its events arrive one by one and take effect together at
// `done`, so the app ID and the state are kept pending until then.
struct Toplevel {
  ActiveToplevel::State* state = nullptr;
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::string app_id, pending_app_id;
  bool activated = false, pending_activated = false;
};

}  // namespace

struct ActiveToplevel::State {
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::vector<std::unique_ptr<Toplevel>> toplevels;

  ~State() {
    for (auto& toplevel : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
    if (manager) zwlr_foreign_toplevel_manager_v1_destroy(manager);
  }

  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->state = static_cast<State*>(data);
    toplevel->handle = handle;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &HANDLE_LISTENER, toplevel.get());
    static_cast<State*>(data)->toplevels.push_back(std::move(toplevel));
  }
  static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    State& self = *static_cast<State*>(data);
    zwlr_foreign_toplevel_manager_v1_destroy(self.manager);
    self.manager = nullptr;
  }

  static void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
    static_cast<Toplevel*>(data)->pending_app_id = app_id;
  }
  static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    const auto* begin = static_cast<const uint32_t*>(states->data);
    const auto* end = begin + states->size / sizeof(uint32_t);
    static_cast<Toplevel*>(data)->pending_activated =
        std::find(begin, end, ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) != end;
  }
  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
    Toplevel& toplevel = *static_cast<Toplevel*>(data);
    toplevel.app_id = toplevel.pending_app_id;
    toplevel.activated = toplevel.pending_activated;
  }
  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    Toplevel* closed = static_cast<Toplevel*>(data);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    std::erase_if(closed->state->toplevels, [&](const std::unique_ptr<Toplevel>& t) { return t.get() == closed; });
  }
  static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  static constexpr zwlr_foreign_toplevel_manager_v1_listener MANAGER_LISTENER = {on_toplevel, on_finished};
  static const zwlr_foreign_toplevel_handle_v1_listener HANDLE_LISTENER;
};

const zwlr_foreign_toplevel_handle_v1_listener ActiveToplevel::State::HANDLE_LISTENER = {
    on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

ActiveToplevel::ActiveToplevel(WaylandLoop& loop) : loop_(loop), state_(std::make_unique<State>()) {
  loop_.run([&] {
    state_->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        loop_.bind(zwlr_foreign_toplevel_manager_v1_interface, 3));
    // Nothing was bound: the state holds nothing of the loop's yet.
    if (!state_->manager) throw std::runtime_error("the compositor offers no foreign-toplevel protocol");
    zwlr_foreign_toplevel_manager_v1_add_listener(state_->manager, &State::MANAGER_LISTENER, state_.get());
    loop_.sync();  // the toplevels there are now
  });
}

ActiveToplevel::~ActiveToplevel() {
  try {
    loop_.run([&] { state_.reset(); });
  } catch (...) {
    // The connection is closed: its objects go with it.
  }
}

std::optional<std::string> ActiveToplevel::app_id() {
  std::optional<std::string> found;
  loop_.run([&] {
    loop_.sync();
    for (const auto& toplevel : state_->toplevels)
      if (toplevel->activated && !toplevel->app_id.empty()) found = toplevel->app_id;
  });
  return found;
}

}  // namespace orlavo
