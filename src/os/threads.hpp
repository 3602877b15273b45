#pragma once
// The scheduling of this process's own threads.
#include "records/error.hpp"

namespace qx::os {

// Puts every thread of this process that runs under a real-time policy (SCHED_FIFO, SCHED_RR)
// back under the ordinary one, and answers how many it moved. Leaving that policy needs no
// privilege. Threads under the other ordinary policies (batch, idle) are left as they are.
[[nodiscard]] Result<int> make_threads_ordinary();

}  // namespace qx::os
