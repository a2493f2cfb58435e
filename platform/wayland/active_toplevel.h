#pragma once
// Which application has the focus on a wlroots compositor, through the
// foreign-toplevel protocol (zwlr_foreign_toplevel_manager_v1): the app ID of
// the toplevel the compositor reports as activated.
#include <memory>
#include <optional>
#include <string>

#include "platform/wayland/wayland_loop.h"

namespace orlavo {

class ActiveToplevel {
 public:
  // Throws std::runtime_error when the compositor does not offer the protocol.
  explicit ActiveToplevel(WaylandLoop& loop);
  ~ActiveToplevel();
  ActiveToplevel(const ActiveToplevel&) = delete;
  ActiveToplevel& operator=(const ActiveToplevel&) = delete;

  // The app ID of the activated toplevel as the compositor reports it now;
  // nothing when no toplevel is activated (or it has no app ID).
  std::optional<std::string> app_id();

  struct State;

 private:
  WaylandLoop& loop_;
  std::unique_ptr<State> state_;  // the loop's thread only
};

}  // namespace orlavo
