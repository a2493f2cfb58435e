#pragma once
// A pipe whose ends are both closed on exec, so a child that another thread
// starts never inherits them. How the flag is set differs between systems;
// each build links the one file for its own.

namespace orlavo {

// As pipe(2): 0, or -1 with errno set.
int make_cloexec_pipe(int fds[2]);

}  // namespace orlavo
