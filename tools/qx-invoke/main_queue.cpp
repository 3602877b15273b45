/*
 * Closures posted from other threads run in order on the thread inside run_until, outside the
 * lock, so they may post more themselves.
 */
#include "main_queue.hpp"

namespace qxinvoke {

void MainQueue::post(std::function<void()> fn) {
  {
    std::lock_guard lock(m_);
    q_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void MainQueue::run_until(const std::function<bool()>& done) {
  while (!done()) {
    std::function<void()> fn;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return !q_.empty(); });
      fn = std::move(q_.front());
      q_.pop_front();
    }
    fn();
  }
}

}  // namespace qxinvoke
