#pragma once
// XMP sidecar files beside image files. Another program's sidecar is never replaced or followed.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "export/texts.hpp"
#include "records/error.hpp"

namespace qx {

// A larger file is no sidecar of ours and is not read.
inline constexpr std::uintmax_t kMaxSidecarBytes = 16u << 20;

// The image's path with its extension replaced by "xmp": IMG_0001.CR2 -> IMG_0001.xmp; a name
// without an extension, or whose only dot leads (.foto), gets ".xmp" appended.
[[nodiscard]] std::filesystem::path xmp_sidecar_path(const std::filesystem::path& file);

enum class SidecarState { absent, own, foreign };

// Valid UTF-8 whose packet says we wrote it: the x:xmptk of x:xmpmeta starts with "Quillarix "
// or xmp:CreatorTool is exactly "Quillarix". Our name anywhere else (a description, a history)
// does not make another program's file ours.
[[nodiscard]] bool is_own_sidecar_text(std::string_view bytes);

// What sits at a sidecar path, without following links: only a regular file of at most
// kMaxSidecarBytes that reads as our own text is `own`; anything else that exists (a link, a FIFO,
// a folder, an unreadable or oversized file, invalid UTF-8, another program's text) is `foreign`.
// Fails only when the entry's metadata cannot be read for a reason other than its absence.
[[nodiscard]] Result<SidecarState> inspect_sidecar(const std::filesystem::path& sidecar);

// Writes the packet as the sidecar of `file` through a temporary file beside it and a rename.
// A foreign sidecar is kept and gives kForeignSidecar; a write failure gives the system's text.
[[nodiscard]] Result<void> write_xmp_sidecar(const std::filesystem::path& file, std::string_view packet);

}  // namespace qx
