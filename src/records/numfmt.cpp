#include "numfmt.hpp"

#include <charconv>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace qx {

namespace {

// Appends at most Max bytes written by put(char*) -> end, straight into the string's storage.
template <std::size_t Max, class Put>
inline void append_chars(std::string& out, Put put) {
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + Max, [&](char* p, std::size_t) { return static_cast<std::size_t>(put(p + old) - p); });
}

char* put_null(char* o) {
  std::memcpy(o, "null", 4);
  return o + 4;
}

// Lays out shortest digits (no leading zeros, at least one digit) with decimal exponent e
// (value = d.ddd x 10^e); plain notation for lo <= e <= hi.
char* layout(char* o, bool neg, const char* digits, int n, int e, int lo, int hi) {
  if (neg) *o++ = '-';
  if (e >= lo && e <= hi) {
    if (e >= 0) {
      const int int_len = e + 1;
      if (n <= int_len) {
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
        for (int i = n; i < int_len; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
      } else {
        std::memcpy(o, digits, static_cast<std::size_t>(int_len));
        o += int_len;
        *o++ = '.';
        std::memcpy(o, digits + int_len, static_cast<std::size_t>(n - int_len));
        o += n - int_len;
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -e - 1; ++i) *o++ = '0';
      std::memcpy(o, digits, static_cast<std::size_t>(n));
      o += n;
    }
    return o;
  }
  *o++ = digits[0];
  if (n > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
    o += n - 1;
  }
  *o++ = 'e';
  *o++ = e < 0 ? '-' : '+';
  return std::to_chars(o, o + 8, e < 0 ? -e : e).ptr;
}

// Shortest round-trip digits from the standard library (the float's own type decides them:
// a float is never promoted first), re-laid out for the plain range [lo, hi].
template <class F>
[[gnu::noinline]] char* put_shortest(char* o, F v, int lo, int hi) {
  if (!std::isfinite(v)) return put_null(o);
  char sci[48];
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* s = sci;
  const bool neg = *s == '-';
  if (neg) ++s;
  char digits[32];
  int n = 0;
  for (; *s != 'e'; ++s)
    if (*s != '.') digits[n++] = *s;
  ++s;  // 'e'
  const bool eneg = *s++ == '-';
  int e = 0;
  std::from_chars(s, end, e);
  return layout(o, neg, digits, n, eneg ? -e : e, lo, hi);
}

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

// For a float of binary exponent E (ulp = 2^(E-23)): the most decimals k (at most 12) with
// ulp * 10^k < 1, up to which the float's rounding interval, scaled by 10^k, holds at most
// one integer.
constexpr int max_decimals(int E) {
  double ulp = 1;
  for (int i = 0; i < 23 - E; ++i) ulp /= 2;
  int k = 0;
  while (k < 12 && ulp * kPow10[k + 1] < 1) ++k;
  return k;
}
constexpr int kMinE = -10, kMaxE = 22;
struct DecimalsTable {
  int k[kMaxE - kMinE + 1]{};
  constexpr DecimalsTable() {
    for (int e = kMinE; e <= kMaxE; ++e) k[e - kMinE] = max_decimals(e);
  }
};
constexpr DecimalsTable kMaxDecimals;

// Eight decimal digits of v < 10^8 as ASCII, the first digit in the lowest byte (so a
// little-endian store writes them in order). No table and no branch: four lanes of two
// digits are split into tens and ones by multiplying with reciprocals.
inline std::uint64_t ascii8(std::uint32_t v) {
  const std::uint64_t merged = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
  const std::uint64_t hundreds = ((merged * 10486) >> 20) & 0x0000007F0000007FULL;  // lane / 100
  const std::uint64_t pairs = hundreds | ((merged - hundreds * 100) << 16);
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;  // lane / 10
  return (tens | ((pairs - tens * 10) << 8)) + 0x3030303030303030ULL;
}

inline void store8(char* o, std::uint64_t w) { std::memcpy(o, &w, 8); }

// Division of n < 2^32 by 10^k (k <= 8) as a multiply and shift (Granlund and Montgomery:
// l = ceil(log2 10^k), m = ceil(2^(32+l) / 10^k), exact for every 32-bit n; n < 2^25 here, so
// the product fits 64 bits).
struct Div10 {
  std::uint64_t mul[9]{};
  int shift[9]{};
  constexpr Div10() {
    std::uint64_t d = 1;
    for (int k = 0; k <= 8; ++k, d *= 10) {
      int l = 0;
      while ((std::uint64_t{1} << l) < d) ++l;
      shift[k] = 32 + l;
      mul[k] = ((std::uint64_t{1} << shift[k]) + d - 1) / d;
    }
  }
};
constexpr Div10 kDiv10;
constexpr std::uint32_t kPow10u[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

constexpr std::uint64_t kPow10u64[] = {1,           10,           100,           1000,          10000,
                                       100000,      1000000,      10000000,      100000000,     1000000000,
                                       10000000000, 100000000000, 1000000000000, 10000000000000};

// The nearest k-decimal to x = mant * 2^-s, when it lies in x's rounding interval (so it
// reads back as x): |m - x 10^k| <= ulp 10^k / 2, the bound itself only for even x. All in
// integers on mant * 10^k (below 2^64 for k <= 12), so the test is exact.
[[gnu::always_inline]] inline bool nearest_decimal(std::uint64_t mant, int s, int k, std::uint64_t& m) {
  const std::uint64_t t = mant * kPow10u64[k];                // x * 10^k * 2^s
  m = (t + (std::uint64_t{1} << (s - 1))) >> s;               // nearest integer to x * 10^k
  const auto r = static_cast<std::int64_t>(t - (m << s));     // its distance, times 2^s
  const std::int64_t r_sign = r >> 63;                        // no branch: the sign is a coin toss
  const auto gap2 = 2 * static_cast<std::uint64_t>((r ^ r_sign) - r_sign);
  return gap2 + (mant & 1) <= kPow10u64[k];
}

// m = x * 10^k written plainly with its trailing zeros cut (one decimal kept), after the sign.
// Writes up to 17 bytes at o whatever the length of the text (whole words, cut afterwards).
// The next float's position depends on this one's length, so the lengths come from branches
// that the usual values predict (one integer digit, no trailing zero) rather than from the
// digits themselves: a data dependency there would chain the floats of a list one after the
// other. nullptr for more than eight decimals.
[[gnu::always_inline]] inline char* put_decimal(char* o, std::uint64_t m, int k) {
  if (k == 4 && m < 100000) {
    // The page's values: one integer digit and four decimals, as one word "d.dddd".
    const auto mi = static_cast<std::uint32_t>(m);
    const auto d0 = static_cast<std::uint32_t>((std::uint64_t{mi} * 3518437209u) >> 45);  // / 10000
    const std::uint32_t f = mi - d0 * 10000;
    const std::uint32_t hi = (f * 5243) >> 19;  // / 100
    const std::uint32_t pairs = hi | ((f - hi * 100) << 16);
    const std::uint32_t tens = ((pairs * 103) >> 10) & 0x000F000F;
    const std::uint64_t dec = (tens | ((pairs - tens * 10) << 8)) + 0x30303030u;
    store8(o, (d0 + '0') | (std::uint64_t{'.'} << 8) | (dec << 16));
    if ((dec >> 24) != '0') return o + 6;
    const int trail = std::countl_zero(static_cast<std::uint32_t>((dec ^ 0x30303030u) | 0xFF)) >> 3;
    return o + 6 - trail;
  }
  if (k <= 7 && m < kPow10u64[k + 1]) {
    // One integer digit: the eight digits of m end in it and the k decimals.
    const std::uint64_t w = ascii8(static_cast<std::uint32_t>(m));
    o[0] = static_cast<char>(w >> (8 * (7 - k)));
    o[1] = '.';
    store8(o + 2, w >> (8 * (8 - k)));
    if ((w >> 56) != '0') return o + 2 + k;
    const int trail = std::countl_zero((w ^ 0x3030303030303030ULL) | (std::uint64_t{0xFF} << (8 * (8 - k)))) >> 3;
    return o + 2 + k - trail;
  }
  if (k > 8) return nullptr;  // more decimals than one word holds: rare, the general path
  // m < 2^25 (x < 2^(E+1) and 10^k < 2^s), so the integer part has at most 8 digits.
  const auto mi = static_cast<std::uint32_t>(m);
  const auto ip = static_cast<std::uint32_t>((mi * kDiv10.mul[k]) >> kDiv10.shift[k]);
  const std::uint32_t frac = mi - ip * kPow10u[k];
  // The integer part without its leading zeros.
  const std::uint64_t iw = ascii8(ip);
  const int lead = std::countr_zero((iw ^ 0x3030303030303030ULL) | (std::uint64_t{1} << 63)) >> 3;
  store8(o, iw >> (8 * lead));
  o += 8 - lead;
  *o++ = '.';
  // The fraction padded to eight digits, without its trailing zeros (one digit kept for 0).
  const std::uint64_t fw = ascii8(frac * kPow10u[8 - k]);
  const int trail = std::countl_zero((fw ^ 0x3030303030303030ULL) | 0xFF) >> 3;
  store8(o, fw);
  return o + 8 - trail;
}

// Shortest digits without the general algorithm, for floats of 2^-10 <= |x| < 2^23 (plain
// layout): the page sends face values of a few decimals, millions per album. For every k up
// to kMaxDecimals[E] the rounding interval, scaled by 10^k, holds at most one integer, which
// is then the one nearest x * 10^k; a shorter decimal in the interval is a k-decimal one too.
// So the first k whose nearest k-decimal lies in the interval gives the shortest digits (and
// the nearest). Powers of two (whose interval is lopsided) and anything not found here go to
// the general path; nullptr then.
[[gnu::always_inline]] inline char* put_f32_short(char* o, float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, 4);
  const int E = static_cast<int>((bits >> 23) & 0xff) - 127;
  const std::uint32_t frac_bits = bits & 0x7fffff;
  if (E < kMinE || E > kMaxE || frac_bits == 0) return nullptr;
  const std::uint64_t mant = frac_bits | 0x800000;
  const int s = 23 - E;  // x = mant * 2^-s, 1 <= s <= 33
  const int kmax = kMaxDecimals.k[E - kMinE];
  *o = '-';
  o += bits >> 31;
  // A hit at k is the only k-decimal in the interval, so a hit at fewer decimals is the same
  // number with zeros appended: below a miss nothing hits, and a hit less its trailing zeros
  // is the shortest. The search can thus start at four decimals, where the page's values hit
  // at once, instead of at none; four as a constant, which shortens the path to the digits.
  std::uint64_t m;
  if (kmax >= 4 && nearest_decimal(mant, s, 4, m)) return put_decimal(o, m, 4);
  for (int k = kmax >= 4 ? 5 : kmax; k <= kmax; ++k)
    if (nearest_decimal(mant, s, k, m)) return put_decimal(o, m, k);
  return nullptr;
}

}  // namespace

void append_u64(std::string& out, std::uint64_t v) {
  append_chars<20>(out, [v](char* o) { return std::to_chars(o, o + 20, v).ptr; });
}

void append_i64(std::string& out, std::int64_t v) {
  append_chars<20>(out, [v](char* o) { return std::to_chars(o, o + 20, v).ptr; });
}

char* put_f32(char* o, float v) {
  char* e = put_f32_short(o, v);
  return e ? e : put_shortest(o, v, -6, 12);
}

char* put_f32_list(char* o, const float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char* e = put_f32_short(o, v[i]);
    o = e ? e : put_shortest(o, v[i], -6, 12);
    *o++ = ',';
  }
  return n ? o - 1 : o;
}

void append_f32(std::string& out, float v) {
  append_chars<kMaxF32Text>(out, [v](char* o) { return put_f32(o, v); });
}

void append_f32_general(std::string& out, float v) {
  append_chars<kMaxF32Text>(out, [v](char* o) { return put_shortest(o, v, -6, 12); });
}

void append_f64(std::string& out, double v) {
  append_chars<40>(out, [v](char* o) { return put_shortest(o, v, -5, 15); });
}

std::string f32_text(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

std::string f64_text(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

}  // namespace qx
