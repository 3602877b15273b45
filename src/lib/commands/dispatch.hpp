#pragma once
// The one entry of the page's own commands.
#include <string>
#include <string_view>

#include "lib/commands/commands.hpp"
#include "lib/commands/core.hpp"
#include "lib/commands/texts.hpp"
#include "lib/state/job_pool.hpp"

namespace qx {

// Runs a main-thread command to its answer, or hands any other to its job or lane, and returns
// true; returns false, leaving the request unanswered, for a name that is none of the 23.
[[nodiscard]] bool invoke_handler(App& app, Request& request);

// One background request as one job on the pool: the body reads its arguments and runs there,
// a throw becomes the abnormal-end text, and the answer is posted to the main thread.
// whole_chain: the error's messages joined by ": ", else the outermost alone.
// hold_store_lock: the job takes store_lock (waiting for it) around the body.
void run_job(JobPool& pool, App& app, Request& request, CommandBody body, bool whole_chain,
             bool hold_store_lock = false);


// The 23 names in table order (for tools and tests).
[[nodiscard]] const std::vector<std::string_view>& command_names();

}  // namespace qx
