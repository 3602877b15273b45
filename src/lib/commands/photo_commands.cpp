// Photo updates, retouch masks and automatic edits: the bodies that render or estimate.
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstdio>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "analysis/codecs.hpp"
#include "develop/auto_edit.hpp"
#include "develop/edited_thumbs.hpp"
#include "lib/commands/commands.hpp"
#include "os/file.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "store/fs.hpp"
#include "store/store.hpp"

namespace qx {
namespace {

// Old file E goes when the render yields nothing or another name; only through the
// edited-thumbnail helper, never by a document path as is.
void replace_edited_thumb(Photo& photo, const std::filesystem::path& cache_dir, const std::optional<std::string>& r) {
  if (photo.editedThumb && (!r || *r != *photo.editedThumb))
    remove_old_edited_thumb(cache_dir, photo.id, *photo.editedThumb);
  photo.editedThumb = r;
}

// Lock holders render inside an isolated region, so a thread that holds store_lock never
// picks up another job's long work while it waits for its own items.
template <class Fn>
auto isolated(Fn&& fn) {
  return tbb::this_task_arena::isolate(std::forward<Fn>(fn));
}

Result<void> check_png(const std::vector<std::uint8_t>& bytes) {
  // fmemopen refuses a zero-length buffer; an empty list is no PNG either way.
  static const unsigned char kEmpty = 0;
  std::FILE* f = bytes.empty() ? ::fmemopen(const_cast<unsigned char*>(&kEmpty), 1, "rb")
                               : ::fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (!f) return fail(os::sys_error(errno));
  if (bytes.empty()) std::fgetc(f);
  auto decoded = img::decode_png_file(f);
  std::fclose(f);
  if (!decoded) return fail(decoded.error());
  return {};
}

}  // namespace

Result<std::string> cmd_update_photos(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto patches = ctx.arg<std::vector<PhotoPatch>>("patches");
  if (!patches) return fail(patches.error());
  auto state = ctx.state();
  if (!state) return fail(state.error());
  AppState& st = **state;
  std::unordered_map<std::string, std::optional<std::string>> result;
  {
    std::lock_guard lock(st.store_lock);
    auto album = load_album(st.store, *id);
    if (!album) return fail(std::move(album.error().error));
    auto dir = album_cache_dir(st.store, *id);
    if (!dir) return fail(dir.error());
    const auto recorded = apply_photo_patches(album->photos, *patches);
    const auto renders = isolated([&] { return render_edit_jobs(album->photos, recorded, *dir); });
    for (const auto& [i, path] : renders) {
      replace_edited_thumb(album->photos[i], *dir, path);
      result[album->photos[i].id] = path;
    }
    if (auto r = save_album(st.store, *album); !r) return fail(r.error());
  }
  return write_optional_string_map_json(result);
}

Result<std::string> cmd_save_mask(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto photo_id = ctx.arg<std::string>("photoId");
  if (!photo_id) return fail(photo_id.error());
  auto png = ctx.arg<std::vector<std::uint8_t>>("png");
  if (!png) return fail(png.error());
  auto state = ctx.state();
  if (!state) return fail(state.error());
  AppState& st = **state;
  std::optional<std::string> thumb;
  std::string mask_text;
  {
    std::lock_guard lock(st.store_lock);
    auto album = load_album(st.store, *id);
    if (!album) return fail(std::move(album.error().error));
    auto dir = album_cache_dir(st.store, *id);
    if (!dir) return fail(dir.error());
    Photo* photo = nullptr;
    for (auto& p : album->photos)
      if (p.id == *photo_id) {
        photo = &p;
        break;
      }
    if (!photo) return std::string("null");
    if (auto ok = check_png(*png); !ok) return fail(ok.error());
    // The file name is built from identifiers only; a photo id of another form is refused.
    auto mask_path = photo_cache_file(st.store, *id, photo->id, "_m.png");
    if (!mask_path) return fail(mask_path.error());
    const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
    // The user drew it and nothing can make it again: written durably.
    auto tmp = *mask_path;
    tmp += ".tmp";
    if (auto w = os::atomic_replace(*mask_path, tmp, bytes, os::Durability::durable); !w) return fail(w.error());
    mask_text = utf8_lossy(mask_path->string());
    photo->mask = mask_text;
    const std::size_t index = static_cast<std::size_t>(photo - album->photos.data());
    const auto renders = isolated([&] { return render_edit_jobs(album->photos, {index}, *dir); });
    thumb = renders.front().second;
    replace_edited_thumb(*photo, *dir, thumb);
    if (auto r = save_album(st.store, *album); !r) return fail(r.error());
  }
  return write_value_json(save_mask_value(mask_text, thumb));
}

Result<std::string> cmd_auto_edit(const CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  if (!id) return fail(id.error());
  auto ids = ctx.arg<std::vector<std::string>>("photoIds");
  if (!ids) return fail(ids.error());
  auto state = ctx.state();
  if (!state) return fail(state.error());
  AppState& st = **state;
  LoadResult album = [&] {
    std::lock_guard lock(st.store_lock);
    return load_album(st.store, *id);
  }();
  if (!album) return fail(std::move(album.error().error));
  const std::unordered_set<std::string> wanted(ids->begin(), ids->end());
  std::vector<const Photo*> selected;
  std::unordered_set<std::string_view> taken;
  for (const auto& p : album->photos)
    if (wanted.contains(p.id) && taken.insert(p.id).second) selected.push_back(&p);
  std::vector<std::optional<std::pair<std::string, Edit>>> estimates(selected.size());
  tbb::parallel_for(std::size_t(0), selected.size(), [&](std::size_t i) { estimates[i] = auto_edit_photo(*selected[i]); });
  std::unordered_map<std::string, Edit> result;
  for (auto& e : estimates)
    if (e) result.emplace(std::move(e->first), std::move(e->second));
  return write_edit_map_json(result);
}

}  // namespace qx
