#pragma once
// Every text the store puts in front of the page, in one place; the system's error texts come
// from os::sys_error, and an id that is not one is records/hex_id.hpp's kInvalidPhotoId.
#include "records/hex_id.hpp"

namespace qx {

inline constexpr const char* kAlbumNotFound = "álbum não encontrado";
inline constexpr const char* kInvalidFolder = "pasta inválida";
inline constexpr const char* kPathNotUtf8 = "invalid UTF-8 in path";
inline constexpr const char* kDocumentNotUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kAlbumNotFinite = "o álbum contém um número não finito e não pode ser gravado";

}  // namespace qx
