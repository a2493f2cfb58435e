#pragma once
// The pasteboard on Wayland compositors with a data-control protocol
// (ext_data_control_manager_v1, else zwlr_data_control_manager_v1: sway,
// Hyprland, river, labwc, Wayfire, KDE Plasma): Orlavo itself owns the
// clipboard and serves its content, on a connection and thread of its own.
//
// Serving the text ourselves, rather than through wl-copy, matters where a
// clipboard-history tool runs: it reads every new content at once, and the
// text must stay there, whole, for the paste that follows. The source's
// `cancelled` event says at once when another program took the clipboard, so
// a restore never overwrites a copy the user just made.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/wayland/wayland_loop.h"

namespace orlavo {

class DataControlClipboard : public Pasteboard {
 public:
  // Binds the first of PROTOCOLS the compositor offers, and its first seat.
  // `hand_over_limit` bounds the wl-copy that takes the content at the end.
  // Throws std::runtime_error when neither protocol or no seat is offered.
  DataControlClipboard(WaylandLoop& loop, std::chrono::duration<double> hand_over_limit);
  // A Wayland clipboard has no owner but the program that serves it, and a
  // session may have no clipboard manager to take it over: what Orlavo
  // serves would end with it. So content still ours is handed to a wl-copy
  // in a session of its own (the usual plain-text type, or the one other
  // type), which outlives Orlavo, its terminal and its process group.
  ~DataControlClipboard() override;

  // Which protocol serves, for the log.
  const char* protocol() const;

  // The current content's text types and its first other type, each read
  // through a pipe, within the limits.
  PasteboardSnapshot items(const SnapshotLimits& limits) override;
  // The text, offered under the plain-text types, to any number of reads
  // until another program takes the clipboard; `on_read` is told at each.
  void set_string(const std::string& utf8, ReadNotice on_read) override;
  bool holds_text() override;
  // The item's types, in one new source that replaces the text's.
  bool restore(const std::vector<PasteboardItem>& items) override;
  // The text's source simply keeps serving: there is no transient mark here.
  bool keep_text() override;

  struct State;

 private:
  // Destroys the protocol objects on the loop's thread, where they live.
  void release_state();

  WaylandLoop& loop_;
  std::chrono::duration<double> hand_over_limit_;
  std::unique_ptr<State> state_;  // the loop's thread only
};

}  // namespace orlavo
