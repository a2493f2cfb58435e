#pragma once
// Where AudioRecorder's samples come from: the microphone through PortAudio
// in the product, a scripted source in tests.
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>

namespace orlavo {

// Failure of the audio system (no device, a refused rate, a stream error).
class AudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer to stopping a stream that is not running: it never started, or
// its start failed. Nothing was stopped, and nothing needed to be.
class StreamIsStopped : public AudioError {
 public:
  using AudioError::AudioError;
};

// Called on the audio thread with each captured block (mono float32); the
// span is valid only during the call.
using BlockCallback = std::function<void(std::span<const float> block)>;

// One input stream. Every operation throws AudioError on failure.
class InputStream {
 public:
  virtual ~InputStream() = default;  // releases whatever is left; never throws
  virtual void start() = 0;
  // Returns only once the block callback is no longer running. Throws
  // StreamIsStopped when the stream is not running.
  virtual void stop() = 0;
  virtual void close() = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // Does ahead of time what the first open would otherwise do on the way
  // (starting the audio system, finding its devices), so the first recording
  // begins as soon as the later ones. Opens no stream. Throws AudioError.
  virtual void prepare() {}
  // Opens, without starting, a mono float32 stream on the default input
  // device at `sample_rate`, with blocks of whatever length the device likes.
  virtual std::unique_ptr<InputStream> open(int sample_rate, BlockCallback on_block) = 0;
};

// The default input device through PortAudio.
std::shared_ptr<AudioInput> portaudio_input();

}  // namespace orlavo
