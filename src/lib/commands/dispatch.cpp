#include "lib/commands/dispatch.hpp"

#include <array>
#include <exception>

#include "lib/commands/commands.hpp"
#include "lib/commands/texts.hpp"
#include "lib/state/job_pool.hpp"

namespace qx {
namespace {

// main: answered on the main thread inside the dispatcher. album_lane, preset_lane: one after
// another in the order of arrival, off the main thread, so that a read sees every write sent
// before it and no file's size holds the window. after_lane: a job of its own that starts once
// every album request sent before it is done. task: a job of its own at once.
enum class Runs { main, album_lane, preset_lane, after_lane, task, net_task };
enum class Errors { outermost, chain };
enum class Lock { none, held };  // held: the job takes store_lock around the body

struct Command {
  std::string_view name;
  Runs runs;
  Errors errors;
  CommandBody body;
  Lock lock = Lock::none;
};

constexpr std::array<Command, 23> kCommands{{
    {"list_albums", Runs::album_lane, Errors::outermost, cmd_list_albums},
    {"get_album", Runs::album_lane, Errors::outermost, cmd_get_album, Lock::held},
    {"open_folder", Runs::after_lane, Errors::outermost, cmd_open_folder},
    {"rename_album", Runs::album_lane, Errors::outermost, cmd_rename_album, Lock::held},
    {"remove_album", Runs::album_lane, Errors::outermost, cmd_remove_album, Lock::held},
    {"set_cull", Runs::album_lane, Errors::outermost, cmd_set_cull, Lock::held},
    {"update_photos", Runs::album_lane, Errors::chain, cmd_update_photos},
    {"analyze_album", Runs::after_lane, Errors::chain, cmd_analyze_album},
    {"add_analysis_time", Runs::album_lane, Errors::outermost, cmd_add_analysis_time, Lock::held},
    {"auto_edit", Runs::after_lane, Errors::chain, cmd_auto_edit},
    {"save_mask", Runs::album_lane, Errors::chain, cmd_save_mask},
    {"read_cached", Runs::task, Errors::outermost, cmd_read_cached},
    {"list_presets", Runs::preset_lane, Errors::outermost, cmd_list_presets},
    {"save_presets", Runs::preset_lane, Errors::outermost, cmd_save_presets},
    {"export_album", Runs::after_lane, Errors::outermost, cmd_export_album},
    {"find_apps", Runs::main, Errors::outermost, cmd_find_apps},
    {"open_in_app", Runs::main, Errors::outermost, cmd_open_in_app},
    {"startup_folder", Runs::main, Errors::outermost, cmd_startup_folder},
    {"startup_view", Runs::main, Errors::outermost, cmd_startup_view},
    {"session_load", Runs::main, Errors::outermost, cmd_session_load},
    {"session_save", Runs::main, Errors::outermost, cmd_session_save},
    {"session_clear", Runs::main, Errors::outermost, cmd_session_clear},
    {"auth_api", Runs::net_task, Errors::outermost, nullptr},
}};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;  // whole name, byte for byte
  return nullptr;
}

// A background request as the closure that runs it to its answer.
std::function<void()> job_of(App& app, Request& request, CommandBody body, bool whole_chain, bool hold_store_lock) {
  // The job owns copies of the handle (with its own reference to the shared state), the
  // arguments and the reply channel.
  return [app = app, name = std::move(request.command), args = std::move(request.args),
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
  };
}

void run_background(App& app, Request& request, const Command& c) {
  if (c.runs == Runs::net_task) return start_auth_api(app, request);
  JobPool& pool = pool_of(app);
  auto job = job_of(app, request, c.body, c.errors == Errors::chain, c.lock == Lock::held);
  // Without the shared state there is no lane; the body answers its one text.
  if (c.runs == Runs::task || !app.state) return pool.submit(std::move(job));
  AppState& st = *app.state;
  if (c.runs == Runs::preset_lane) return st.preset_lane.push(pool, std::move(job));
  if (c.runs == Runs::album_lane) return st.album_lane.push(pool, std::move(job));
  // after_lane: the lane only starts it, so it never holds up the requests sent after it.
  st.album_lane.push(pool, [&pool, job = std::move(job)]() mutable { pool.submit(std::move(job)); });
}

}  // namespace

JobPool& pool_of(App& app) { return app.jobs ? *app.jobs : process_job_pool(); }

void run_job(JobPool& pool, App& app, Request& request, CommandBody body, bool whole_chain, bool hold_store_lock) {
  pool.submit(job_of(app, request, body, whole_chain, hold_store_lock));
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
  if (c->runs != Runs::main) {
    run_background(app, request, *c);
    return true;
  }
  Answer answer;
  try {
    const CommandContext ctx{c->name, app, request.args, request.packed_album};
    auto result = c->body(ctx);
    answer = answer_of(std::move(result), c->errors == Errors::chain,
                       ctx.bytes_answer ? Answer::Kind::bytes : Answer::Kind::json);
  } catch (const std::exception& e) {
    // Bodies report errors as values; this only keeps a fault (out of memory) from reaching the loop.
    answer = {Answer::Kind::failure, e.what()};
  }
  request.reply.send(std::move(answer));
  return true;
}

}  // namespace qx
