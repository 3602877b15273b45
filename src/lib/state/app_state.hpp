#pragma once
// The one shared state of the native side, created at start-up and reached by reference from
// every command and worker job.
#include "store/store.hpp"
#include "store/store_lock.hpp"
#include "lib/state/job_pool.hpp"

namespace qx {

struct AppState {
  // Fixed at start-up and read without the lock.
  Store store;
  // Serialises every load-change-save of album documents and the folder scan, across the
  // processes that share the data folder too; guards no data of its own. Not re-entrant: a
  // holder never takes it twice and never waits for another command while holding it. Taken
  // through RAII only, so every path (errors and exceptions caught at a job's boundary
  // included) releases it; the documents then stay as the last atomic save left them, and
  // later takers go on.
  StoreLock store_lock{store};
  // The page's requests on album documents, and those on the presets file, take effect in
  // the order it sent them: each lane runs its requests one after another off the main thread.
  SerialLane album_lane;
  SerialLane preset_lane;
};

}  // namespace qx
