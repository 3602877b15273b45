#pragma once
// Number text of the JSON forms: integers in decimal, floats in their shortest round-trip
// digits laid out plainly inside a fixed exponent range and in scientific notation outside.
// Locale-independent: nothing here goes through printf, iostreams or strtod.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx {

void append_u64(std::string& out, std::uint64_t v);
void append_i64(std::string& out, std::int64_t v);
// 32-bit floats: plain for decimal exponents -6..12; non-finite as "null".
// Never promoted to double first: the digits are the float's own shortest ones.
void append_f32(std::string& out, float v);
// 64-bit floats: plain for decimal exponents -5..15; non-finite as "null".
void append_f64(std::string& out, double v);

// The same text written at o (room for kMaxF32Text bytes); returns the end.
inline constexpr std::size_t kMaxF32Text = 24;
char* put_f32(char* o, float v);
// The floats separated by commas (room for n * (kMaxF32Text + 1) bytes); returns the end.
char* put_f32_list(char* o, const float* v, std::size_t n);

[[nodiscard]] std::string f32_text(float v);
[[nodiscard]] std::string f64_text(double v);

}  // namespace qx

namespace qx {
// The general shortest-digit path alone (append_f32 takes a faster one for short decimals);
// tests hold the two against each other.
void append_f32_general(std::string& out, float v);
}  // namespace qx
