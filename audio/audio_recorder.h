#pragma once
// Records the microphone into memory for one dictation: blocks are collected
// as they arrive and joined into one buffer when recording stops.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio_input.h"

namespace orlavo {

class AudioRecorder {
 public:
  explicit AudioRecorder(int sample_rate, std::shared_ptr<AudioInput> input = portaudio_input());
  ~AudioRecorder();
  AudioRecorder(const AudioRecorder&) = delete;
  AudioRecorder& operator=(const AudioRecorder&) = delete;

  // Readies the audio system without opening a stream (AudioInput::prepare).
  void prepare();

  // Discards the previous recording and starts capturing. A failure to open
  // or start the stream throws AudioError; `recording` is then already true.
  void start();

  // Stops capturing and returns every block since `start`, joined in order
  // of arrival, or nothing when no block arrived. A failure to stop or close
  // the stream throws AudioError and leaves the stream in place.
  std::optional<std::vector<float>> stop();

  // The per-block callback (audio thread): stores a copy of `indata` while
  // recording, provided it comes from the stream of the current recording.
  void _cb(std::span<const float> indata, std::uint64_t stream_generation);

  const int sample_rate;
  std::atomic<bool> recording{false};

 private:
  std::shared_ptr<AudioInput> input_;
  // The callback appends under this lock. A stream that failed to stop may
  // still be calling back while the next recording starts, so the blocks
  // and the generation that fences such a stream out are guarded together.
  std::mutex frames_mutex_;
  std::vector<std::vector<float>> frames_;
  std::uint64_t generation_ = 0;
  std::unique_ptr<InputStream> stream_;
  std::vector<std::unique_ptr<InputStream>> abandoned_;  // could not be closed
};

}  // namespace orlavo
