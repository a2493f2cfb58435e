#pragma once

#include <chrono>
#include <thread>

namespace orlavo::testing {

// Polls `done` until it holds or `limit` has passed; for states that nothing
// announces, so a test can wait for them without guessing a sleep.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace orlavo::testing
