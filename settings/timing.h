#pragma once
// Every constant of time in one place. The product uses the defaults; tests
// pass a faster copy where a real wait would make them slow.
#include <chrono>

namespace orlavo {

using Seconds = std::chrono::duration<double>;

struct Timing {
  // Recording controller
  Seconds recording_limit{300.0};     // auto-stop
  Seconds countdown_from{30.0};       // status line counts down in the last 30 s
  Seconds ticker_period{1.0};         // elapsed-time title
  Seconds watchdog{20.0};             // processing-run watchdog
  double minimum_recording_s = 0.3;   // length gate, in seconds of samples
  Seconds hold_minimum{0.3};          // hold to talk: a shorter press is a tap, which toggles
  // Cues
  Seconds cue_length{0.12};
  // Transcription request
  Seconds ffmpeg_limit{10.0};
  Seconds transcribe_connect{5.0};
  Seconds transcribe_write{10.0};
  Seconds transcribe_read{15.0};
  Seconds transcribe_pool{5.0};
  Seconds transcribe_deadline{60.0};  // whole request, counted as a time-out, for an empty body;
  double transcribe_uplink_bits_per_s = 128000.0;  // the upload's time at this rate is added to it
  Seconds rate_limit_wait{2.0};       // before the retry after a 429
  Seconds server_error_wait{1.0};     // before the retry after a 5xx (a time-out retries at once)
  // Language-model cleanup
  Seconds chat_connect{3.0};
  Seconds chat_read{10.0};
  Seconds chat_write{5.0};
  Seconds chat_pool{3.0};
  Seconds chat_deadline{20.0};       // whole request, well inside the run's watchdog
  // Pasteboard insertion
  Seconds paste_settle{0.05};         // text on the pasteboard -> keystroke
  Seconds paste_restore{0.15};        // keystroke -> restore, at the earliest
  Seconds paste_read_grace{0.05};     // target's read -> restore, so it gets every format it asks for
  Seconds paste_read_limit{1.0};      // keystroke -> restore when the target is never seen reading
  Seconds paste_snapshot_limit{1.0};  // taking the clipboard's old content
  Seconds clipboard_command_limit{5.0};  // xclip, wl-copy or pbcopy, the fallback
  Seconds keystroke_program_limit{2.0};  // wtype posting the paste keystroke
  // The toggle command
  Seconds toggle_answer_limit{5.0};      // `orlavo --toggle` waiting for the running instance
  // Start-up
  Seconds settings_opener_limit{10.0};   // `open` showing the Accessibility settings pane
  // Hotkey capture
  Seconds capture_delay{0.8};
  // Desktop portals (GlobalShortcuts, RemoteDesktop, Clipboard)
  Seconds portal_reply{10.0};     // a portal method's own reply
  Seconds portal_dialog{120.0};   // the user answering a portal's dialog (keys, consent)
  Seconds portal_transfer{2.0};   // clipboard data through a portal's pipe
  Seconds portal_idle_close{60.0};  // an unused RemoteDesktop session is closed
  Seconds portal_idle_close_kde{600.0};  // longer on KDE, which notifies at every reopen
  Seconds portal_owner_wait{1.0};   // the clipboard's owner announced after a session opens
  Seconds portal_retry_after{5.0};  // a session that failed to open is not asked for again sooner
  // Which portals answer, asked at start without holding anything up. The
  // session bus holds the question while it starts the portal service, which
  // at login can take from 25 s to over a minute (each backend that fails to
  // start costs the 25 s of a D-Bus call); Debian's session bus gives a
  // service 120 s to start.
  Seconds portal_startup_probe{120.0};
  // Quitting: how long the key listener's stop, and then the background
  // threads, are waited for before the process ends without them
  Seconds quit_wait{1.0};
};

}  // namespace orlavo
