#pragma once
// What secret-tool, a client independent of ours, finds in the running Secret Service.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace qxtest {

// The secret of (service, user), or "<missing>" when secret-tool finds none.
inline std::string secret_tool_lookup(const std::string& service, const std::string& user) {
  const std::string cmd = "secret-tool lookup service " + service + " username " + user;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "<popen failed>";
  std::string out;
  char buf[256];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "<missing>";
}

}  // namespace qxtest
