#pragma once
// The handler of our URI scheme: reads WebKit's request into the bridge's terms and finishes it
// with the bridge's response.
#include <webkit2/webkit2.h>

#include "app/bridge.hpp"

namespace qx::desktop {

class SchemeHandler {
 public:
  explicit SchemeHandler(Routes routes) : routes_(std::move(routes)) {}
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
  WebKitWebView* view_ = nullptr;  // owned by the window
};

}  // namespace qx::desktop
