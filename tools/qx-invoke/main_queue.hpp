#pragma once
// The harness's main thread: a plain queue stands in for the window's event loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "lib/commands/core.hpp"

namespace qxinvoke {

class MainQueue final : public qx::MainThread {
 public:
  void post(std::function<void()> fn) override;
  // Runs posted closures on the calling thread until done() holds after one of them.
  void run_until(const std::function<bool()>& done);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

}  // namespace qxinvoke
