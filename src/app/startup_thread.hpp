#pragma once
// The thread that builds the application handle at start-up: 8 MiB of stack, joined at once.
#include <pthread.h>

#include <cstddef>
#include <expected>
#include <string>

#include "config/app_config.hpp"
#include "os/file.hpp"

namespace qx::desktop {

inline constexpr std::size_t kStartupStackBytes = std::size_t{8} << 20;

// Runs fn(arg) on a new thread with an 8 MiB stack and waits for it to end. When the thread
// cannot be started: the start-up message with the system's reason.
[[nodiscard]] inline std::expected<void, std::string> run_on_startup_thread(void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err == 0) {
    err = pthread_attr_setstacksize(&attr, kStartupStackBytes);
    pthread_t th;
    if (err == 0) err = pthread_create(&th, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (err == 0) {
      pthread_join(th, nullptr);
      return {};
    }
  }
  std::string why(config::kMsgThreadFailed);
  why += ": ";
  why += os::sys_error(err).message();
  return std::unexpected(config::fill(config::kMsgStartFailed, why));
}

}  // namespace qx::desktop
