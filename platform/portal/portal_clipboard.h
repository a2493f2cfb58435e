#pragma once
// The clipboard through the Clipboard portal, inside the RemoteDesktop
// session. GNOME offers no clipboard protocol to programs without a focused
// window (wl-copy there needs a window of its own to flash up), so on GNOME
// this is the pasteboard whenever the portal grants it; KDE Plasma and the
// wlroots compositors offer data-control, and wl-clipboard serves there.
//
// What the clipboard holds is learnt from SelectionOwnerChanged. GNOME sends
// the current owner's types just after the session starts (mutter announces
// them as the clipboard is enabled), so the signals are followed from before
// Start, and the first snapshot after an opening waits a moment for that
// announcement; without one, it reads the text types directly.
//
// GNOME keeps no clipboard of its own: what Orlavo serves through the
// session (the restored content included) is gone when the session closes,
// so the session stays open while Orlavo owns the clipboard.
#include <QString>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/portal/remote_desktop_session.h"

namespace orlavo {

class PortalClipboard : public Pasteboard {
 public:
  explicit PortalClipboard(RemoteDesktopSession& session, const Timing& timing = Timing{});
  ~PortalClipboard() override;

  // Every call opens the session when needed and throws when the desktop
  // did not grant the clipboard in it.
  //
  // What a restore cannot bring back: the snapshot reads the text types and
  // only the first other type (an image, say), so further formats are gone;
  // the portal has no transient mark, so a clipboard history may keep the text.
  PasteboardSnapshot items(const SnapshotLimits& limits) override;
  // Served from memory on each SelectionTransfer; every transfer of the text
  // is told to `on_read`.
  void set_string(const std::string& utf8, ReadNotice on_read) override;
  bool holds_text() override;
  bool restore(const std::vector<PasteboardItem>& items) override;
  bool keep_text() override;

 private:
  QString open_session();
  void offer();  // SetSelection with the types held in `owned_`
  std::string read_type(const QString& session, const std::string& type, std::size_t byte_limit,
                        std::chrono::steady_clock::time_point deadline);
  void on_session(const QString& session);
  // The types another program offers, waiting a moment for the desktop's
  // announcement after an opening; empty: none announced.
  std::optional<std::vector<std::string>> announced_types();
  PasteboardSnapshot read_directly(const QString& session, const SnapshotLimits& limits,
                                   std::chrono::steady_clock::time_point deadline);
  void on_owner_changed(const QDBusMessage& signal);
  void on_transfer(const QDBusMessage& signal);

  RemoteDesktopSession& session_;
  Timing timing_;

  std::mutex mutex_;  // everything below; never held while the bus is waited on
  QString current_session_;
  std::vector<std::string> offered_types_;  // another program's, from SelectionOwnerChanged
  bool owner_known_ = false;                // an owner was announced in this session
  bool owner_waited_ = false;               // the wait for one is over in this session
  std::condition_variable owner_announced_;
  PasteboardItem owned_;                    // what Orlavo serves while it owns the clipboard
  bool owned_is_text_ = false;              // owned_ is the text of the last set_string
  ReadNotice on_read_;
  std::shared_ptr<void> owner_changed_, transfer_;
};

}  // namespace orlavo
