#pragma once
// Ownership of GLib and GObject references in C++ terms, so that no callback frees by hand.
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace qx::desktop {

// One counted reference to a GObject: copies take another, destruction drops it.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a "transfer full" result).
  [[nodiscard]] static GRef adopt(T* p) {
    GRef r;
    r.p_ = p;
    return r;
  }
  // Takes a reference of its own to an object borrowed from elsewhere.
  [[nodiscard]] static GRef retain(T* p) {
    if (p) g_object_ref(p);
    return adopt(p);
  }
  GRef(const GRef& o) : p_(o.p_) {
    if (p_) g_object_ref(p_);
  }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }
  [[nodiscard]] T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Sole ownership of a plain GLib value freed by Free (g_free, g_error_free, g_bytes_unref, ...).
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <class T, auto Free>
using GOwned = std::unique_ptr<T, FreeWith<Free>>;
using GChars = GOwned<gchar, g_free>;
using GErrorOwned = GOwned<GError, g_error_free>;

// Runs f once on the main loop at the given priority; f is freed after it ran.
template <class F>
void post_idle(F f, int priority = G_PRIORITY_DEFAULT) {
  g_idle_add_full(
      priority,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        return G_SOURCE_REMOVE;
      },
      new F(std::move(f)), [](gpointer p) { delete static_cast<F*>(p); });
}

// The callback and data of an asynchronous GIO call that ends in f(source, result); f is freed
// when it has run.
template <class F>
std::pair<GAsyncReadyCallback, gpointer> when_ready(F f) {
  GAsyncReadyCallback call = [](GObject* source, GAsyncResult* result, gpointer p) {
    const std::unique_ptr<F> once(static_cast<F*>(p));
    (*once)(source, result);
  };
  return {call, new F(std::move(f))};
}

// Connects a callable to a signal of instance; the callable lives as long as the connection.
// R and A... are the handler's return and argument types, without the trailing user data.
template <class R, class... A, class F>
gulong connect(gpointer instance, const char* signal, F f) {
  R (*thunk)(A..., gpointer) = [](A... a, gpointer p) -> R { return (*static_cast<F*>(p))(a...); };
  return g_signal_connect_data(instance, signal, G_CALLBACK(thunk), new F(std::move(f)),
                               [](gpointer p, GClosure*) { delete static_cast<F*>(p); }, GConnectFlags{});
}

}  // namespace qx::desktop
