// The macOS desktop speaks of a Mac keyboard.
#include "platform/vocabulary.h"

namespace orlavo {

const Vocabulary& native_vocabulary() { return MAC_VOCABULARY; }

}  // namespace orlavo
