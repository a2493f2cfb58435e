#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/cloexec_pipe.h"

namespace orlavo {

// Without pipe2 the flag follows the pipe's creation. A child spawned in that
// moment still gets no copy: run_child spawns with POSIX_SPAWN_CLOEXEC_DEFAULT
// where pipe2 is missing (macOS), which closes every descriptor it was not
// given.
int make_cloexec_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int error = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      errno = error;
      return -1;
    }
  }
  return 0;
}

}  // namespace orlavo
