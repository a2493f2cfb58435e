#pragma once
// A private PulseAudio server for one test, whose default source is a pipe
// the test writes samples into (the "microphone") and whose default sink is
// a null sink (the "speaker"). PortAudio reaches it through ALSA's pulse
// plugin: the fixture points ALSA's default device at PulseAudio and sets
// PULSE_SERVER to the private socket, so create it before the first
// PortAudio call of the process.
//
// Running as root: pulseaudio only warns ("not intended to be run as root")
// when started in the foreground with its own runtime and state directories
// and anonymous authentication on the socket, which is what this does.
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace orlavo::testing {

class PulseMicrophone {
 public:
  // What becomes of the samples said while no recording runs.
  enum class Idle {
    // They wait: a pipe source nobody records from stops reading its pipe,
    // so up to a second of them comes first when a recording starts.
    kept_in_pipe,
    // They are gone, as with a microphone that never stops: a listener of
    // the fixture's own records from the source all the time.
    gone,
  };

  explicit PulseMicrophone(int sample_rate = 16000, Idle idle = Idle::kept_in_pipe);
  ~PulseMicrophone();
  PulseMicrophone(const PulseMicrophone&) = delete;
  PulseMicrophone& operator=(const PulseMicrophone&) = delete;

  // Empty when the server runs; otherwise why it could not be started.
  const std::string& unavailable() const { return unavailable_; }
  explicit operator bool() const { return unavailable_.empty(); }

  // Says `samples` into the microphone at its real-time pace; returns once
  // they have all gone into the pipe (about as long as they last). Between
  // calls the microphone delivers silence (zeros).
  void speak(std::span<const float> samples);

  // Whether some client is playing into the speaker right now.
  bool sink_has_input() const;
  // How many clients record from the microphone right now (the fixture's
  // own listener included).
  int source_outputs() const;

  // The server's log so far, for failure messages.
  std::string server_log() const;

 private:
  void start_server();
  bool server_answers() const;
  void restore_environment();
  void shut_down();
  void keep_the_microphone_live();
  void stop_writing();
  void start_listener();

  int sample_rate_;
  Idle idle_;
  pid_t listener_ = -1;
  std::filesystem::path dir_;
  pid_t server_ = -1;
  int pipe_fd_ = -1;
  std::thread writer_;
  std::mutex mutex_;
  std::condition_variable wake_, spoken_;
  bool writing_ = false;
  std::deque<float> queued_;
  std::string unavailable_;
  std::optional<std::string> old_pulse_server_, old_alsa_config_;
};

}  // namespace orlavo::testing
