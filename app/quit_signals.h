#pragma once
// SIGTERM (sent when the session ends), SIGINT and SIGHUP quit Orlavo the way
// the quit command does, rather than ending the process on the spot. One of
// them that the process was started with ignored (under nohup, say) stays
// ignored.
#include <functional>

namespace orlavo {

// Blocks the three signals in the calling thread and waits for them on a
// thread of its own. Call it first in main, before any other thread exists:
// threads inherit the block, so the signals reach only the waiting thread.
// Until route_quit_signals() names what to do, a signal ends the process at
// once with 128 + its number, as it would have without the block, after
// killing the children still running and removing the temporary files.
void watch_quit_signals();

// From now until route_quit_signals(), a quit signal is held instead of
// ending the process: for the short time in which the application is built,
// a signal must neither be lost nor cut the start-up short (leaving the lock
// file behind).
void hold_quit_signals();

// From now on a quit signal calls `quit` on the waiting thread; an empty
// `quit` ends the process at once again, as before the first route. A signal
// held since hold_quit_signals() calls it at once, on the calling thread.
// Returns once an earlier action that is running has ended.
void route_quit_signals(std::function<void()> quit);

// For tests: whether a signal came while held and waits for the route.
bool quit_signal_is_held();

}  // namespace orlavo
