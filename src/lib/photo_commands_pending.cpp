// Built while the develop library is not part of the tree: the arguments are read for real,
// then a fixed error is answered.
#include "lib/commands.hpp"

namespace qx {
namespace {
constexpr const char* kUnavailable = "edição indisponível: ainda não faz parte deste programa";
}

Result<std::string> cmd_update_photos(App&, const Args& args) {
  auto id = arg<std::string>(args, "update_photos", "id");
  if (!id) return fail(id.error());
  auto patches = arg<std::vector<PhotoPatch>>(args, "update_photos", "patches");
  if (!patches) return fail(patches.error());
  return fail(kUnavailable);
}

Result<std::string> cmd_save_mask(App&, const Args& args) {
  auto id = arg<std::string>(args, "save_mask", "id");
  if (!id) return fail(id.error());
  auto photo_id = arg<std::string>(args, "save_mask", "photoId");
  if (!photo_id) return fail(photo_id.error());
  auto png = arg<std::vector<std::uint8_t>>(args, "save_mask", "png");
  if (!png) return fail(png.error());
  return fail(kUnavailable);
}

Result<std::string> cmd_auto_edit(App&, const Args& args) {
  auto id = arg<std::string>(args, "auto_edit", "id");
  if (!id) return fail(id.error());
  auto ids = arg<std::vector<std::string>>(args, "auto_edit", "photoIds");
  if (!ids) return fail(ids.error());
  return fail(kUnavailable);
}

}  // namespace qx
