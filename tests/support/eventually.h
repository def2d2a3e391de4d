#pragma once
#include <chrono>
#include <thread>

namespace report_testing {

// Polls a condition that other threads make true; false after a generous bound.
template <typename Predicate>
bool Eventually(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace report_testing
