#pragma once
// The handler of our URI scheme: reads WebKit's request into the bridge's terms and finishes it
// with the bridge's response, on the main thread.
#include <webkit2/webkit2.h>

#include <memory>

#include "app/bridge.hpp"
#include "lib/commands/core.hpp"

namespace qx::desktop {

class SchemeHandler {
 public:
  SchemeHandler(Routes routes, std::shared_ptr<MainThread> main) : routes_(std::move(routes)), main_(std::move(main)) {}
  SchemeHandler(const SchemeHandler&) = delete;
  SchemeHandler& operator=(const SchemeHandler&) = delete;

  // Serves our scheme in this context, as a secure and CORS-enabled scheme. The handler must
  // outlive the context.
  void register_on(WebKitWebContext* context);
  // The one view whose pages may call commands and read files.
  void accept_calls_from(WebKitWebView* view) { view_ = view; }

 private:
  void serve(WebKitURISchemeRequest* request);
  [[nodiscard]] bool from_our_page(WebKitURISchemeRequest* request) const;

  Routes routes_;
  std::shared_ptr<MainThread> main_;
  WebKitWebView* view_ = nullptr;  // owned by the window
};

}  // namespace qx::desktop
