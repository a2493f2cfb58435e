#include <fcntl.h>
#include <unistd.h>

#include "base/cloexec_pipe.h"

namespace orlavo {

// The flag is set with the pipe in one step: no child started in between
// can inherit the descriptors.
int make_cloexec_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

}  // namespace orlavo
