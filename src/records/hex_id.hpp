#pragma once
#include <string>
#include <string_view>

namespace qx {
// 64-bit FNV-1a of the UTF-8 bytes as 16 lower-case hex digits.
[[nodiscard]] std::string hex_id(std::string_view text);
// True for exactly 16 characters from 0-9 and a-f.
[[nodiscard]] bool is_hex_id(std::string_view text);
// What a photo id of another form gives, wherever it is checked.
inline constexpr const char* kInvalidPhotoId = "identificador de foto inválido";
}  // namespace qx
