#pragma once
// Key events a listener delivers, recorded for the tests to wait on.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/key_listener.h"

namespace orlavo::testing {

struct HeardKeys {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, KeyIdentity>> events;  // (pressed, key)

  KeyHandler handler(bool press) {
    return [this, press](const KeyIdentity& key) {
      std::lock_guard lock(mutex);
      events.emplace_back(press, key);
      changed.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // Whether `count` events arrived within a generous bound.
  bool wait_for_count(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
  }
  // The events once `count` have arrived (or the bound has passed).
  std::vector<std::pair<bool, KeyIdentity>> wait_for(std::size_t count) {
    wait_for_count(count);
    std::lock_guard lock(mutex);
    return events;
  }
};

}  // namespace orlavo::testing
