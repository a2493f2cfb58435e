#pragma once
// PortAudio is initialised once for the whole process and never terminated
// (the cues and the recorder share it; tearing it down at exit gains nothing).
// Its API calls are serialised by one lock; stream callbacks never take it.
#include <mutex>

namespace orlavo {

// Initialises PortAudio on first use; throws AudioError if that fails.
// Hold the returned lock while calling PortAudio.
std::unique_lock<std::mutex> portaudio_session();

}  // namespace orlavo
