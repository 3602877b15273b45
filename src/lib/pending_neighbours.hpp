#pragma once
// Stand-ins for the shared state and the event sink until their own headers are on main.
#include <mutex>
#include <string>

#include "store/store.hpp"

namespace qx {

struct AppState {
  Store store;
  std::mutex store_lock;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void send(const std::string& name, const std::string& payload) = 0;
};

}  // namespace qx
