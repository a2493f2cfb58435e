// The microphone: PortAudio's default input device, one channel of float32
// at the requested rate, blocks of unspecified length, high input latency.
#include <portaudio.h>

#include <string>

#include "audio/audio_input.h"
#include "audio/portaudio_session.h"

namespace orlavo {
namespace {

void check(PaError error, const char* what) {
  if (error != paNoError) throw AudioError(std::string(what) + ": " + Pa_GetErrorText(error));
}

class PortAudioStream : public InputStream {
 public:
  explicit PortAudioStream(BlockCallback on_block) : on_block_(std::move(on_block)) {}

  ~PortAudioStream() override {
    if (!stream_) return;
    auto lock = portaudio_session();
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  void open(int sample_rate) {
    auto lock = portaudio_session();
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    if (device == paNoDevice) throw AudioError("no default input device");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) throw AudioError("default input device has no information");
    PaStreamParameters input{};
    input.device = device;
    input.channelCount = 1;
    input.sampleFormat = paFloat32;
    input.suggestedLatency = info->defaultHighInputLatency;
    check(Pa_OpenStream(&stream_, &input, nullptr, sample_rate, paFramesPerBufferUnspecified,
                        paNoFlag, &PortAudioStream::callback, this),
          "opening the input stream");
  }

  void start() override {
    auto lock = portaudio_session();
    check(Pa_StartStream(stream_), "starting the input stream");
  }

  void stop() override {
    auto lock = portaudio_session();
    const PaError error = Pa_StopStream(stream_);
    if (error == paStreamIsStopped) throw StreamIsStopped(Pa_GetErrorText(error));
    check(error, "stopping the input stream");
  }

  void close() override {
    auto lock = portaudio_session();
    check(Pa_CloseStream(stream_), "closing the input stream");
    stream_ = nullptr;
  }

 private:
  // Time information and status flags (overflow and the like) are ignored;
  // the stream always continues.
  static int callback(const void* input, void*, unsigned long frame_count,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    if (input)
      static_cast<PortAudioStream*>(self)->on_block_({static_cast<const float*>(input), frame_count});
    return paContinue;
  }

  BlockCallback on_block_;
  PaStream* stream_ = nullptr;
};

class PortAudioInput : public AudioInput {
 public:
  void prepare() override { portaudio_session(); }
  std::unique_ptr<InputStream> open(int sample_rate, BlockCallback on_block) override {
    auto stream = std::make_unique<PortAudioStream>(std::move(on_block));
    stream->open(sample_rate);
    return stream;
  }
};

}  // namespace

std::shared_ptr<AudioInput> portaudio_input() { return std::make_shared<PortAudioInput>(); }

}  // namespace orlavo
