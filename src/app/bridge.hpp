#pragma once
// The page bridge without the window: what one request to our origin is answered with. The
// scheme handler reads the request into a SchemeRequest and finishes it with the Response;
// everything between (the route by path, the command name, the arguments by content type, the
// grant, the dispatcher or platform operation, the answer's status and headers) is here.
#include <filesystem>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assets.hpp"
#include "app/platform_ops.hpp"
#include "config/app_config.hpp"
#include "lib/commands/core.hpp"
#include "os/file.hpp"

namespace qx::desktop {

struct SchemeRequest {
  std::string path;          // the URL path on our origin, still percent-encoded
  std::string content_type;  // empty when the request has none
  std::string body;
  bool from_our_page = false;  // sent by our view while it shows a page of our origin
  std::string accept;          // the Accept header; empty when the request has none
};

struct Response {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
  // A file answer: the open file, streamed to the page from its start (file_size bytes); body
  // is empty then. Shared, so the answer can be copied until it is sent.
  std::shared_ptr<const os::File> file;
  std::uint64_t file_size = 0;
};

using Respond = std::function<void(Response)>;

struct Routes {
  const assets::Table* assets = nullptr;
  std::vector<std::filesystem::path> file_roots;  // where the file route answers
  std::function<bool(Request&)> dispatch;         // false: not a command of ours
  PlatformHost* platform = nullptr;
  std::function<void(const std::string&)> warn;  // one log line
  // Where the file route resolves and opens its file, and how its answer gets back to the
  // main thread; both unset: at once, in the caller.
  std::function<void(std::function<void()>)> off_main;
  std::function<void(std::function<void()>)> on_main;
};

// Answers the request through respond, at once or later (a job, a dialog), exactly once.
void serve(SchemeRequest request, const Routes& routes, const Respond& respond);

// A response of that status, type and body, as every route answers.
[[nodiscard]] Response make_response(int status, std::string_view type, std::string body, bool bytes = false);

// What a command's answer is sent back as.
[[nodiscard]] Response answer_response(Answer answer);

// The environment variable that forces the face detector's backend: "webgl" or "wasm".
inline constexpr const char* kFaceBackendVar = "QUILLARIX_FACE_BACKEND";


// The backend the page's face detector is told to use: the forced one (`forced`, the variable's
// value, when it names one); else "wasm" where GL can only be Mesa's software rasteriser (no GPU
// render node, or LIBGL_ALWAYS_SOFTWARE set), since WebKit masks the renderer's name from the
// page; else none, and the page chooses by the renderer it sees.
[[nodiscard]] std::optional<std::string_view> face_backend(const std::optional<std::string>& forced,
                                                           const std::optional<std::string>& libgl_software, bool gpu);

// The page script that hands the face detector its backend (none: the page chooses) and the number
// of cores this process may run on, which the page cannot see (WebKit counts every core of the
// machine), so that its face workers fit them.
[[nodiscard]] std::string face_backend_script(std::optional<std::string_view> backend, unsigned cores);

// The cores this process may run on.
[[nodiscard]] unsigned usable_cores();

// What the window does when its page's process ends unasked: reload the page, unless the
// process ended less than a minute before as well; then it shows its error document, and
// after that nothing until a minute has passed without a failure.
enum class AfterCrash { reload, error_page, nothing };
struct CrashWatch {
  std::optional<std::chrono::steady_clock::time_point> last;
  bool gave_up = false;
  [[nodiscard]] AfterCrash on_crash(std::chrono::steady_clock::time_point now);
};

// The window's own error document, with the system's reason for the failure (one of the
// window's own texts, put in as it is).
[[nodiscard]] std::string crash_document(std::string_view reason);

// True for a URL on our origin.
[[nodiscard]] bool on_our_origin(std::string_view uri);

// The window's first page: its configured page on our origin.
[[nodiscard]] std::string page_url(const config::WindowConfig& window);

// The folders the file route answers in, from the configured scopes.
[[nodiscard]] std::vector<std::filesystem::path> file_roots(std::span<const config::FileScope> scopes,
                                                            const std::filesystem::path& cache,
                                                            const std::filesystem::path& data);

}  // namespace qx::desktop
