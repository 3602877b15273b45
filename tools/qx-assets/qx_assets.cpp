// qx-assets PATH...: how the window would answer a request path from the embedded page:
// the resolved key, the content type and the decompressed length, one line a path.
#include <cstdio>

#include "app/assets.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: qx-assets PATH...\n", stderr);
    return 2;
  }
  int rc = 0;
  for (int i = 1; i < argc; ++i) {
    auto r = qx::assets::resolve(qx::assets::embedded(), argv[i]);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      rc = 1;
      continue;
    }
    std::printf("%s %.*s %zu\n", r->key.c_str(), static_cast<int>(r->type.size()), r->type.data(), r->body.size());
  }
  return rc;
}
