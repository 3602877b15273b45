#pragma once
// A store in a temporary folder, an application handle over it, and a main-thread queue that
// the test drains itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "lib/commands/core.hpp"
#include "records/hex_id.hpp"
#include "store/store.hpp"

namespace qxtest {

class TestMain final : public qx::MainThread {
 public:
  void post(std::function<void()> fn) override {
    {
      std::lock_guard l(m);
      q.push_back(std::move(fn));
    }
    cv.notify_all();
  }
  // Waits for one posted closure (a generous bound, only against a hang) and runs it.
  bool run_one() {
    std::function<void()> fn;
    {
      std::unique_lock l(m);
      if (!cv.wait_for(l, std::chrono::seconds(30), [&] { return !q.empty(); })) return false;
      fn = std::move(q.front());
      q.pop_front();
    }
    fn();
    return true;
  }
  std::size_t queued() {
    std::lock_guard l(m);
    return q.size();
  }
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> q;
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "qx-shell-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
  }
};

struct ShellFixture {
  TempDir dir;
  std::shared_ptr<TestMain> main = std::make_shared<TestMain>();
  qx::App app;
  ShellFixture() {
    auto store = qx::open_store(dir.path / "root", dir.path / "cache");
    EXPECT_TRUE(store.has_value());
    app.state = std::make_shared<qx::AppState>();
    app.state->store = *store;
    app.main = main;
  }
  // Saves an album of the given photo ids under the id of a made-up folder.
  std::string save_album(const std::vector<std::string>& photo_ids = {}) {
    qx::Album a;
    a.summary.id = qx::hex_id((dir.path / "photos").string());
    a.summary.name = "photos";
    a.summary.path = (dir.path / "photos").string();
    for (const auto& id : photo_ids) {
      qx::Photo p;
      p.id = id;
      p.name = id + ".jpg";
      a.photos.push_back(p);
    }
    EXPECT_TRUE(qx::save_album(app.state->store, a).has_value());
    return a.summary.id;
  }
};

// A request whose answer lands in `out`.
inline qx::Request request(std::string cmd, qx::Args args, std::optional<qx::Answer>& out) {
  return qx::Request{std::move(cmd), std::move(args), qx::Reply([&out](qx::Answer a) { out = std::move(a); })};
}

}  // namespace qxtest
