#pragma once
// What the command core needs from the program around it, as small interfaces it owns:
// running closures on the main thread, answering a request once, sending events, starting a
// detached program, the process's arguments and environment. The desktop window and the
// headless harness each provide them.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/state/app_state.hpp"
#include "lib/state/event_sink.hpp"
#include "platform/credential_store.hpp"
#include "platform/http_client.hpp"
#include "records/error.hpp"
#include "records/value.hpp"

namespace qx {

// Runs closures on the main thread in posting order. post never blocks for long and never
// waits for the main thread, so a worker may call it while main waits on store_lock.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> fn) = 0;
};

// One answer to a request.
struct Answer {
  enum class Kind { json, bytes, failure };
  Kind kind = Kind::json;
  std::string body;  // JSON text, raw bytes, or the failure text
};

// The reply channel of one request: the first answer is delivered, any later one is dropped.
// Copies share the channel, so a closure posted to the main thread can carry it.
class Reply {
 public:
  using Deliver = std::function<void(Answer)>;
  Reply() = default;
  explicit Reply(Deliver deliver);
  // False when the request was already answered.
  bool send(Answer a) const;
  bool json(std::string text) const { return send({Answer::Kind::json, std::move(text)}); }
  bool bytes(std::string data) const { return send({Answer::Kind::bytes, std::move(data)}); }
  bool failure(std::string text) const { return send({Answer::Kind::failure, std::move(text)}); }
  [[nodiscard]] bool answered() const;

 private:
  struct Channel {
    std::atomic<bool> used{false};
    Deliver deliver;
  };
  std::shared_ptr<Channel> ch_;
};

// The answer to a body's result: `ok` with its text, or the failure text: the error's outermost
// message, or with whole_chain all its messages joined by ": ".
[[nodiscard]] Answer answer_of(Result<std::string> r, bool whole_chain, Answer::Kind ok = Answer::Kind::json);

// Answers from a worker: posted to the main thread when there is one (a worker never waits for
// main), else sent at once.
void post_answer(const std::shared_ptr<MainThread>& main, const Reply& reply, Answer answer);

// The page sends its arguments as a JSON object or, for some platform calls, raw bytes.
struct RawBytes {
  std::string data;
};
using Args = std::variant<Value, RawBytes>;

struct Request {
  std::string command;
  Args args;
  Reply reply;
  // The page asked for album answers in their packed form (records/album_pack.hpp).
  bool packed_album = false;
};

// Starts argv[0] with argv as its arguments, detached and never waited for, with no shell.
// search_path: look argv[0] up in PATH (only for the wine launcher). Error: the system's text.
using Spawner = std::function<Result<void>(const std::vector<std::string>& argv, bool search_path)>;

// Environment lookup: none when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
[[nodiscard]] std::optional<std::string> process_env_var(const char* name);

class JobPool;

// The application handle: what the commands reach the program through.
struct App {
  std::shared_ptr<AppState> state;  // registered by setup_app
  std::shared_ptr<MainThread> main;
  std::shared_ptr<EventSink> events;
  Spawner spawn;
  std::vector<std::string> argv;  // argv[0] is the program
  EnvLookup env = process_env_var;
  JobPool* jobs = nullptr;  // the background pool; the process-wide one when null
  // Used by the session commands and the web-API proxy.
  platform::CredentialStore credentials;
  platform::HttpClient http;
  std::chrono::milliseconds api_timeout{20000};
};
// The pool the handle's background work runs on.
[[nodiscard]] JobPool& pool_of(App& app);

// An event sink that hands every event to the main thread; the deliver function runs there.
class PostingEventSink final : public EventSink {
 public:
  using Deliver = std::function<void(const std::string& name, const std::string& payload)>;
  PostingEventSink(std::shared_ptr<MainThread> main, Deliver deliver)
      : main_(std::move(main)), deliver_(std::move(deliver)) {}
  void send(const std::string& name, const std::string& payload) override;

 private:
  std::shared_ptr<MainThread> main_;
  Deliver deliver_;
};

}  // namespace qx
