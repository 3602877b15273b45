/*
 * Registers hex-id, which prints qx::hex_id of its single argument.
 */
#include "cli/cli.hpp"
#include "records/hex_id.hpp"

namespace {
qxcli::Register hex_id_cmd("hex-id", "TEXT", [](const qxcli::Args& a) {
  if (a.size() != 1) return qxcli::fail("usage: hex-id TEXT");
  return qxcli::ok(qx::hex_id(a[0]));
});
}  // namespace
