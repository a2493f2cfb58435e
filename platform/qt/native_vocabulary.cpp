// The Linux desktop speaks of a PC keyboard.
#include "platform/vocabulary.h"

namespace orlavo {

const Vocabulary& native_vocabulary() { return LINUX_VOCABULARY; }

}  // namespace orlavo
