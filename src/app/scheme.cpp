#include "app/scheme.hpp"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "app/answer_stream.hpp"
#include "app/glib_ref.hpp"
#include "config/app_config.hpp"

namespace qx::desktop {

namespace {

// The view, as long as it lives.
class WeakView {
 public:
  explicit WeakView(WebKitWebView* view) { g_weak_ref_init(&ref_, view); }
  WeakView(const WeakView&) = delete;
  WeakView& operator=(const WeakView&) = delete;
  ~WeakView() { g_weak_ref_clear(&ref_); }
  [[nodiscard]] GRef<WebKitWebView> get() { return GRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

// A message for the view's page process that no extension there takes: the process answers it as
// unhandled in its turn, after every message sent to it before. A view that is gone, or a process
// that ended, answers as well.
RoundTrip round_trip_to(WebKitWebView* view) {
  if (!view) return {};
  return [view = std::make_shared<WeakView>(view)](std::function<void()> done) {
    const auto v = view->get();
    if (!v) return done();
    auto [call, data] = when_ready([done = std::move(done)](GObject* source, GAsyncResult* result) {
      GError* error = nullptr;
      if (WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
        g_object_unref(reply);
      }
      g_clear_error(&error);
      done();
    });
    webkit_web_view_send_message_to_page(v.get(), webkit_user_message_new("quillarix.paced", nullptr), nullptr, call, data);
  };
}

// The answer's bytes as a stream, handed over without a copy: the open file, read ahead on
// GLib's workers, else the body in memory; paced by round trips to the page that asked.
void finish(WebKitURISchemeRequest* req, Response r) {
  const bool from_file = r.file != nullptr;
  const auto size = static_cast<gint64>(from_file ? r.file_size : r.body.size());
  RoundTrip paced = round_trip_to(webkit_uri_scheme_request_get_web_view(req));
  const auto stream =
      GRef<GInputStream>::adopt(from_file ? answer_stream_from_file(std::move(r.file), r.file_size, std::move(paced))
                                          : answer_stream_from_body(std::move(r.body), std::move(paced)));
  const auto resp = GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(resp.get(), r.status, nullptr);
  webkit_uri_scheme_response_set_content_type(resp.get(), r.content_type.c_str());
  // Setting headers drops the separately set content type, so the headers carry it as well.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

std::string read_body(WebKitURISchemeRequest* req) {
  std::string out;
  const auto in = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(req));
  if (!in) return out;
  char buf[65536];
  for (;;) {
    const gssize n = g_input_stream_read(in.get(), buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string header(WebKitURISchemeRequest* req, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* value = h ? soup_message_headers_get_one(h, name) : nullptr;
  return value ? value : "";
}

}  // namespace

void SchemeHandler::register_on(WebKitWebContext* context) {
  const std::string scheme(config::kScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* req, gpointer self) { static_cast<SchemeHandler*>(self)->serve(req); }, this,
      nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
}

bool SchemeHandler::from_our_page(WebKitURISchemeRequest* req) const {
  WebKitWebView* v = webkit_uri_scheme_request_get_web_view(req);
  if (!v || v != view_) return false;
  const char* uri = webkit_web_view_get_uri(v);
  return uri && on_our_origin(uri);
}

void SchemeHandler::serve(WebKitURISchemeRequest* req) {
  SchemeRequest rq{webkit_uri_scheme_request_get_path(req), header(req, "Content-Type"), read_body(req),
                   from_our_page(req), header(req, "Accept")};
  // The request stays alive until answered, which may be later, from a job or a dialog. Every
  // answer arrives on the main thread: a job's through post_answer, a dialog's from GTK itself.
  Respond respond = [req = GRef<WebKitURISchemeRequest>::retain(req)](Response r) {
    finish(req.get(), std::move(r));
  };
  desktop::serve(std::move(rq), routes_, respond);
}

}  // namespace qx::desktop
