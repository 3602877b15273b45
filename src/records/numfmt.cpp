#include "numfmt.hpp"

#include <charconv>
#include <algorithm>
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
char* put_shortest(char* o, F v, int lo, int hi) {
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

// Shortest digits without the general algorithm, for floats of 2^-10 <= |x| < 2^23 (plain
// layout): the page sends face values of a few decimals, millions per album. For every k up
// to kMaxDecimals[E] the rounding interval, scaled by 10^k, holds at most one integer, which
// is then the one nearest x * 10^k; a shorter decimal in the interval is a k-decimal one too.
// So the first k whose nearest k-decimal lies in the interval gives the shortest digits (and
// the nearest). Every product is exact in double (24 bits times 5^k of at most 28 bits), so
// the interval test is exact. Powers of two (whose interval is lopsided) and anything not
// found here go to the general path; nullptr then.
char* put_f32_short(char* o, float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, 4);
  const int E = static_cast<int>((bits >> 23) & 0xff) - 127;
  const std::uint32_t mant = bits & 0x7fffff;
  if (E < kMinE || E > kMaxE || mant == 0) return nullptr;
  const double d = std::fabs(static_cast<double>(x));
  const std::uint64_t half_bits = static_cast<std::uint64_t>(E - 24 + 1023) << 52;
  double half;  // ulp / 2 = 2^(E-24)
  std::memcpy(&half, &half_bits, 8);
  const bool even = (mant & 1) == 0;  // a boundary reads back as x only when x is even
  const int kmax = kMaxDecimals.k[E - kMinE];
  // A hit at k is the only k-decimal in the interval, so a hit at fewer decimals is the same
  // number with zeros appended: below a miss nothing hits, and a hit less its trailing zeros
  // is the shortest. The search can thus start at four decimals, where the page's values hit
  // at once, instead of at none.
  for (int k = std::min(kmax, 4); k <= kmax; ++k) {
    const double t = d * kPow10[k];
    constexpr double kRound = 4503599627370496.0;  // 2^52: adding it rounds to an integer, ties to even
    const double m = (t + kRound) - kRound;
    const double gap = std::fabs(m - t), limit = half * kPow10[k];
    if (even ? gap > limit : gap >= limit) continue;
    auto mi = static_cast<std::uint64_t>(m);
    int decimals = k;
    while (decimals > 0 && mi % 10 == 0) {
      mi /= 10;
      --decimals;
    }
    // mi <= 2^24 (x < 2^(E+1) and 10^k < 2^(23-E)): at most 8 digits. Written byte by byte,
    // as a library copy per float would cost more than the digits.
    char buf[12];
    int i = 12;
    do {
      buf[--i] = static_cast<char>('0' + mi % 10);
      mi /= 10;
    } while (mi != 0);
    const char* digits = buf + i;
    const int n = 12 - i;
    if (bits >> 31) *o++ = '-';
    if (n <= decimals) {
      *o++ = '0';
      *o++ = '.';
      for (int z = n; z < decimals; ++z) *o++ = '0';
      for (int j = 0; j < n; ++j) *o++ = digits[j];
      return o;
    }
    for (int j = 0; j < n - decimals; ++j) *o++ = digits[j];
    *o++ = '.';
    if (decimals == 0) {
      *o++ = '0';
      return o;
    }
    for (int j = n - decimals; j < n; ++j) *o++ = digits[j];
    return o;
  }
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
