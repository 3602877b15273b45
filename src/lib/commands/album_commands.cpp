// Album, cull and preset commands: short sequences of store calls, run in the dispatcher's lanes.
#include <limits>
#include <memory>

#include "lib/commands/commands.hpp"
#include "auth/session.hpp"
#include "lib/state/job_pool.hpp"
#include "records/album_pack.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "store/store.hpp"

namespace qx {
namespace {

// Answer of the commands with nothing to return; it is valid JSON text because the dispatcher
// labels it as JSON.
constexpr const char* kNull = "null";

// Load, change, save; the dispatcher holds store_lock around the whole body.
template <class Change>
Result<std::string> change_album(const CommandContext& ctx, std::string_view id, Change&& change) {
  auto st = ctx.state();
  if (!st) return fail(st.error());
  auto album = load_album((*st)->store, id);
  if (!album) return fail(std::move(album.error().error));
  // Reached only after a successful load, so a failed one saves nothing. The change works on the
  // copy in memory, which reaches the store only through the save below.
  change(*album);
  if (auto r = save_album((*st)->store, *album); !r) return fail(r.error());
  return std::string(kNull);
}

}  // namespace

Result<std::string> album_answer(const CommandContext& ctx, Album album) {
  if (ctx.packed_album) {
    // The context is const but this flag is mutable: the dispatcher reads it after the body
    // returns and then labels the answer as bytes. Without it the packed form would go out
    // labelled as JSON text.
    ctx.bytes_answer = true;
    return write_album_packed(std::move(album));
  }
  return write_album_json(album);
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The test subtracts because a + b could already have wrapped, while max - b cannot. With a =
  // max - 5 and b = 10, a is above max - 10 and the result is max; 3 and 4 give 7.
  return a > max - b ? max : a + b;
}

Result<std::string> cmd_list_albums(const CommandContext& ctx) {
  auto st = ctx.state();
  if (!st) return fail(st.error());
  auto list = read_album_summaries((*st)->store);
  if (!list) return fail(list.error());
  return write_album_summary_list_json(*list);
}

Result<std::string> cmd_get_album(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto st = ctx.state();
  if (!st) return fail(st.error());
  // The packed form is built from the loaded album, whereas the JSON path below has the loader
  // fill the text itself, so that path does not go through album_answer.
  if (ctx.packed_album) {
    LoadResult album = load_album((*st)->store, *id);
    if (!album) return fail(std::move(album.error().error));
    return album_answer(ctx, std::move(*album));
  }
  std::string out;
  LoadResult album = load_album_answer((*st)->store, *id, out);
  if (!album) return fail(std::move(album.error().error));
  // Here the album is only what the answer was written from: its many small frees (some ms
  // for thousands of photos) are left to the pool instead of holding up the answer.
  pool_of(ctx.app).submit([gone = std::make_shared<Album>(std::move(*album))]() mutable { gone.reset(); });
  return out;
}

Result<std::string> cmd_rename_album(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto name = ctx.arg<std::string>("name");
  if (!name) return fail(name.error());
  // Capturing by reference is enough, since change_album calls the lambda before it returns.
  return change_album(ctx, *id, [&](Album& a) { a.summary.name = std::string(trim_white_space(*name)); });
}

Result<std::string> cmd_remove_album(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto st = ctx.state();
  if (!st) return fail(st.error());
  // The album is not loaded first, so removal does not depend on its document being readable.
  delete_album_files((*st)->store, *id);
  return std::string(kNull);
}

Result<std::string> cmd_set_cull(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto cull = ctx.arg<Value>("cull");
  if (!cull) return fail(cull.error());
  return change_album(ctx, *id, [&](Album& a) {
    // A JSON null empties the optional field instead of storing a null value in it. Moving the
    // argument out is fine because the change runs at most once.
    if (cull->is_null())
      a.cull.reset();
    else
      a.cull = std::move(*cull);
  });
}

Result<std::string> cmd_add_analysis_time(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto ms = ctx.arg<std::uint64_t>("ms");
  if (!ms) return fail(ms.error());
  return change_album(ctx, *id, [&](Album& a) {
    // The argument is an amount to add, not a new total: 1200 stored and 300 sent gives 1500, and
    // an unset time counts as 0. Reading and writing back must stay under the store_lock the job
    // holds, or two additions could lose one.
    a.summary.analysisMs = add_saturating(a.summary.analysisMs.value_or(0), *ms);
  });
}

// Runs in the same lane as cmd_save_presets, so a list requested after a save sees what it wrote,
// without store_lock.
Result<std::string> cmd_list_presets(const CommandContext& ctx) {
  auto st = ctx.state();
  if (!st) return fail(st.error());
  return write_preset_list_json(read_presets((*st)->store));
}

Result<std::string> cmd_save_presets(const CommandContext& ctx) {
  // The whole list is parsed before the store is touched, so a bad argument leaves the saved
  // presets as they were.
  auto presets = ctx.arg<std::vector<Preset>>("presets");
  if (!presets) return fail(presets.error());
  auto st = ctx.state();
  if (!st) return fail(st.error());
  if (auto r = write_presets((*st)->store, *presets); !r) return fail(r.error());
  return std::string(kNull);
}

// Session commands pass straight through to the session store; no lock, no album.
Result<std::string> cmd_session_load(const CommandContext& ctx) {
  auto st = ctx.state();
  if (!st) return fail(st.error());
  return auth::session_load(ctx.app.credentials, (*st)->store.root);
}

Result<std::string> cmd_session_save(const CommandContext& ctx) {
  // Takes the arguments as one value; "provider" is only the key named in the error when the
  // payload is raw bytes.
  auto args = ctx.json("provider");
  if (!args) return fail(args.error());
  auto st = ctx.state();
  if (!st) return fail(st.error());
  return auth::session_save_command(ctx.app.credentials, (*st)->store.root, **args, session_env(ctx.app));
}

Result<std::string> cmd_session_clear(const CommandContext& ctx) {
  auto st = ctx.state();
  if (!st) return fail(st.error());
  return auth::session_clear(ctx.app.credentials, (*st)->store.root);
}

}  // namespace qx
