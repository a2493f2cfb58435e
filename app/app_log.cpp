#include "app/app_log.h"

#include "settings/debug_log.h"

namespace orlavo {

void log_line(std::string_view text) noexcept {
  append_debug_log(stamped(text) + "\n");
}

}  // namespace orlavo
