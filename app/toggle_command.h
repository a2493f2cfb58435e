#pragma once
// `orlavo --toggle`, which a desktop's own shortcut runs, and the running
// instance's side of it: the request does what the record item does.
#include <memory>

#include "platform/toggle_socket.h"

namespace orlavo {

class OrlavoApp;

// Whether the command line asks for the toggle command.
bool is_toggle_command(int argc, char** argv);

// Asks the running instance to toggle. Returns the exit status: 0 when it
// did; 1, with a message on stderr, when none runs or it could not be asked.
int run_toggle_command();

// Answers toggle requests for `app` until the result is destroyed. Nothing
// (the reason goes to the log) when the socket can't be made.
std::unique_ptr<ToggleListener> listen_for_toggle(OrlavoApp& app);

}  // namespace orlavo
