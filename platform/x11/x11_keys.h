#pragma once
// How an X11 key event becomes a key identity.
#include <cstdint>

#include "platform/key_identity.h"

namespace orlavo {

// `keycode` is the X keycode of the physical key; `keysym` is what that key
// produces without modifiers in the current group (its first level). Named
// keys come by name whatever modifiers are held; every other key comes as
// its X keycode with the printable character its keysym stands for, if any.
KeyIdentity x11_key_identity(unsigned keycode, std::uint32_t keysym);

}  // namespace orlavo
