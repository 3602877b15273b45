#pragma once
// Text helpers shared by the scan, the capture data, the commands and the export.
#include <cstdint>
#include <string>
#include <string_view>

namespace qx {
// Full, locale-independent Unicode lower-casing (final sigma in context); ASCII fast path.
// Invalid UTF-8 sequences are lower-cased as U+FFFD.
[[nodiscard]] std::string lower_unicode(std::string_view utf8);
// ASCII letters only; enough for file extensions.
[[nodiscard]] std::string lower_ascii(std::string_view text);
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// The UTF-8 bytes of one code point (at most U+10FFFF; the caller rules out surrogates).
void append_utf8(std::string& out, std::uint32_t cp);
// A NUL byte ends the name the system sees; a path holding one names something else.
[[nodiscard]] inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
// Invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);
// The text between double quotes with \" \\ \n \r \t \0 and \u{x} for other control bytes,
// as error texts quote what they found.
[[nodiscard]] std::string quote_escaped(std::string_view text);
// The text without the characters of the Unicode White_Space property at both ends; an invalid
// UTF-8 sequence is not white space and ends the trim.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
}  // namespace qx
