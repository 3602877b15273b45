#pragma once
// Test builds only: the built-in roots plus the fixture CA of tests/fixtures/tls/.
// The program itself never links this.
#include "platform/http_client.hpp"

namespace qx::platform {
[[nodiscard]] RootBundle builtin_roots_with_test_ca();
}
