#pragma once
// Shared by the reliability tests: the hostile service's timing, waiting and measuring.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "settings/timing.h"

namespace orlavo::testing {

// The product's timing when ORLAVO_PRODUCT_TIMING=1 (a run of minutes, made
// by hand to measure the real worst cases); otherwise time-outs short enough
// for the suite, in the same proportions where it matters.
inline bool product_timing_requested() {
  const char* value = std::getenv("ORLAVO_PRODUCT_TIMING");
  return value && std::string(value) == "1";
}

inline Timing hostile_timing() {
  Timing timing;
  if (product_timing_requested()) return timing;
  using namespace std::chrono_literals;
  timing.transcribe_read = 1s;
  timing.transcribe_write = 1s;
  timing.transcribe_deadline = 3s;
  timing.rate_limit_wait = 0.1s;
  timing.server_error_wait = 0.1s;
  timing.chat_read = 1s;
  timing.chat_write = 1s;
  timing.chat_deadline = 2s;
  timing.watchdog = 1s;
  return timing;
}

// How often a dripping server sends its next byte: "every few seconds" in the
// product run, faster than the read time-out either way.
inline Seconds drip_interval() {
  using namespace std::chrono_literals;
  return product_timing_requested() ? Seconds(3s) : Seconds(0.3s);
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Polls until `condition` holds or `limit` has passed; whether it held.
inline bool eventually(const std::function<bool()>& condition, Seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// How far this process's resident size rose above where it stood when the
// object was made: the peak is reset then (Linux's clear_refs), so what an
// earlier case in the same process reached does not hide this one's growth.
class ResidentGrowth {
 public:
  ResidentGrowth() {
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak becomes the current size
    start_kib_ = status_kib("VmRSS:");
  }
  // The peak since construction minus the size then, in MiB.
  double peak_mib() const { return static_cast<double>(status_kib("VmHWM:") - start_kib_) / 1024.0; }

 private:
  static long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return 0;
  }
  long start_kib_ = 0;
};

}  // namespace orlavo::testing
