#pragma once
// Sub-command registry shared by the developer tools: every source file of a tool
// registers its own sub-commands, so adding one touches no other file.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qxcli {

// Arguments after the sub-command's name.
using Args = std::vector<std::string>;
using Fn = std::function<int(const Args&)>;

struct Command {
  Fn fn;
  std::string usage;
};

inline std::map<std::string, Command>& registry() {
  static std::map<std::string, Command> r;
  return r;
}

struct Register {
  Register(const char* name, const char* usage, Fn fn) { registry()[name] = Command{std::move(fn), usage}; }
};

// Reads all of standard input.
inline std::string read_stdin() {
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) s.append(buf, n);
  return s;
}

// Success: the text on stdout, exit 0. Failure: the exact text on stderr, exit 1.
inline int ok(const std::string& out, bool newline = true) {
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (newline) std::fputc('\n', stdout);
  return 0;
}
inline int fail(const std::string& err) {
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fputc('\n', stderr);
  return 1;
}

inline int main(const char* tool, int argc, char** argv) {
  auto& r = registry();
  if (argc < 2 || !r.count(argv[1])) {
    std::fprintf(stderr, "usage: %s COMMAND ...\n", tool);
    for (auto& [name, c] : r) std::fprintf(stderr, "  %s %s\n", name.c_str(), c.usage.c_str());
    return 2;
  }
  return r[argv[1]].fn(Args(argv + 2, argv + argc));
}

}  // namespace qxcli
