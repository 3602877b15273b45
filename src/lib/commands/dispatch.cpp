#include "lib/commands/dispatch.hpp"

#include <array>
#include <exception>

#include "lib/commands/commands.hpp"
#include "lib/commands/texts.hpp"
#include "lib/state/job_pool.hpp"

namespace qx {
namespace {

// main_locked: a main-thread command whose body needs store_lock.
enum class Runs { main_json, main_locked, main_bytes, task, net_task };
enum class Errors { outermost, chain };

struct Command {
  std::string_view name;
  Runs runs;
  Errors errors;
  CommandBody body;
};

constexpr std::array<Command, 23> kCommands{{
    {"list_albums", Runs::main_json, Errors::outermost, cmd_list_albums},
    {"get_album", Runs::main_locked, Errors::outermost, cmd_get_album},
    {"open_folder", Runs::task, Errors::outermost, cmd_open_folder},
    {"rename_album", Runs::main_locked, Errors::outermost, cmd_rename_album},
    {"remove_album", Runs::main_locked, Errors::outermost, cmd_remove_album},
    {"set_cull", Runs::main_locked, Errors::outermost, cmd_set_cull},
    {"update_photos", Runs::task, Errors::chain, cmd_update_photos},
    {"analyze_album", Runs::task, Errors::chain, cmd_analyze_album},
    {"add_analysis_time", Runs::main_locked, Errors::outermost, cmd_add_analysis_time},
    {"auto_edit", Runs::task, Errors::chain, cmd_auto_edit},
    {"save_mask", Runs::task, Errors::chain, cmd_save_mask},
    {"read_cached", Runs::main_bytes, Errors::outermost, cmd_read_cached},
    {"list_presets", Runs::main_json, Errors::outermost, cmd_list_presets},
    {"save_presets", Runs::main_json, Errors::outermost, cmd_save_presets},
    {"export_album", Runs::task, Errors::outermost, cmd_export_album},
    {"find_apps", Runs::main_json, Errors::outermost, cmd_find_apps},
    {"open_in_app", Runs::main_json, Errors::outermost, cmd_open_in_app},
    {"startup_folder", Runs::main_json, Errors::outermost, cmd_startup_folder},
    {"startup_view", Runs::main_json, Errors::outermost, cmd_startup_view},
    {"session_load", Runs::main_json, Errors::outermost, cmd_session_load},
    {"session_save", Runs::main_json, Errors::outermost, cmd_session_save},
    {"session_clear", Runs::main_json, Errors::outermost, cmd_session_clear},
    {"auth_api", Runs::net_task, Errors::outermost, nullptr},
}};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;  // whole name, byte for byte
  return nullptr;
}

JobPool& pool_of(App& app) { return app.jobs ? *app.jobs : process_job_pool(); }

void run_task(App& app, Request& request, const Command& c) {
  if (c.runs == Runs::net_task) return start_auth_api(app, request);
  run_job(pool_of(app), app, request, c.body, c.errors == Errors::chain);
}

}  // namespace

void run_job(JobPool& pool, App& app, Request& request, CommandBody body, bool whole_chain, bool hold_store_lock) {
  // The job owns copies of the handle (with its own reference to the shared state), the
  // arguments and the reply channel.
  pool.submit([app = app, name = std::move(request.command), args = std::move(request.args),
               reply = std::move(request.reply), packed = request.packed_album, body, whole_chain,
               hold_store_lock]() mutable {
    const std::uint64_t task = next_task_number();
    Answer answer;
    try {
      std::unique_lock<StoreLock> lock;
      if (hold_store_lock && app.state) lock = std::unique_lock(app.state->store_lock);
      const CommandContext ctx{name, app, args, packed};
      auto result = body(ctx);
      answer = answer_of(std::move(result), whole_chain, ctx.bytes_answer ? Answer::Kind::bytes : Answer::Kind::json);
    } catch (const std::exception& e) {
      const std::string what = e.what();
      answer = {Answer::Kind::failure, panic_text(task, &what)};
    } catch (...) {
      answer = {Answer::Kind::failure, panic_text(task, nullptr)};
    }
    post_answer(app.main, reply, std::move(answer));
  });
}

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& c : kCommands) v.push_back(c.name);
    return v;
  }();
  return names;
}

bool invoke_handler(App& app, Request& request) {
  const Command* c = find_command(request.command);
  if (!c) return false;
  if (c->runs == Runs::task || c->runs == Runs::net_task) {
    run_task(app, request, *c);
    return true;
  }
  std::unique_lock<StoreLock> lock;
  if (c->runs == Runs::main_locked && app.state) {
    // The main thread never waits for the lock: while a scan, a save or another process on
    // this data folder holds it, the same body runs as a job that waits on a worker.
    lock = std::unique_lock(app.state->store_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
      run_job(pool_of(app), app, request, c->body, c->errors == Errors::chain, /*hold_store_lock=*/true);
      return true;
    }
  }
  Answer answer;
  try {
    const CommandContext ctx{c->name, app, request.args, request.packed_album};
    auto result = c->body(ctx);
    answer = answer_of(std::move(result), c->errors == Errors::chain,
                       c->runs == Runs::main_bytes || ctx.bytes_answer ? Answer::Kind::bytes : Answer::Kind::json);
  } catch (const std::exception& e) {
    // Bodies report errors as values; this only keeps a fault (out of memory) from reaching the loop.
    answer = {Answer::Kind::failure, e.what()};
  }
  if (lock.owns_lock()) lock.unlock();
  request.reply.send(std::move(answer));
  return true;
}

}  // namespace qx
