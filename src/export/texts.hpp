#pragma once
// Every text the export puts in front of the page, in one place; the system's error texts come
// from os::sys_error.
#include <string>
#include <string_view>

namespace qx {

inline constexpr std::string_view kForeignSidecar = "já existe um XMP de outro programa; mantido intacto";
inline constexpr std::string_view kInvalidFileName = "nome de arquivo inválido";

// The destination folder could not be made: "Não foi possível criar {dest}".
[[nodiscard]] inline std::string cannot_create_dest_text(std::string_view dest) {
  return "Não foi possível criar " + std::string(dest);
}
// Two files of the export share one sidecar: "{photo}: mesmo XMP que {other photo}".
[[nodiscard]] inline std::string same_sidecar_text(std::string_view photo, std::string_view other) {
  return std::string(photo) + ": mesmo XMP que " + std::string(other);
}
// A sidecar not written: "XMP {file}: {reason}".
[[nodiscard]] inline std::string sidecar_failed_text(std::string_view file, std::string_view reason) {
  return "XMP " + std::string(file) + ": " + std::string(reason);
}
// A photo not exported: "{photo}: {reason}".
[[nodiscard]] inline std::string photo_failed_text(std::string_view photo, std::string_view reason) {
  return std::string(photo) + ": " + std::string(reason);
}

}  // namespace qx
