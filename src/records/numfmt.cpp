#include "numfmt.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace qx {

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

namespace {

// Lays out shortest digits (no leading zeros, at least one digit) with decimal exponent e
// (value = d.ddd x 10^e); plain notation for lo <= e <= hi.
void layout(std::string& out, bool neg, const char* digits, int n, int e, int lo, int hi) {
  char buf[64];
  char* o = buf;
  if (neg) *o++ = '-';
  if (e >= lo && e <= hi) {
    if (e >= 0) {
      int int_len = e + 1;
      if (n <= int_len) {
        std::memcpy(o, digits, static_cast<size_t>(n));
        o += n;
        for (int i = n; i < int_len; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
      } else {
        std::memcpy(o, digits, static_cast<size_t>(int_len));
        o += int_len;
        *o++ = '.';
        std::memcpy(o, digits + int_len, static_cast<size_t>(n - int_len));
        o += n - int_len;
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int i = 0; i < -e - 1; ++i) *o++ = '0';
      std::memcpy(o, digits, static_cast<size_t>(n));
      o += n;
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    *o++ = e < 0 ? '-' : '+';
    auto r = std::to_chars(o, buf + sizeof buf, e < 0 ? -e : e);
    o = r.ptr;
  }
  out.append(buf, o);
}

// Splits the standard library's shortest scientific text "-d.ddde+XX" and lays it out.
void relayout(std::string& out, const char* s, const char* end, int lo, int hi) {
  bool neg = *s == '-';
  if (neg) ++s;
  char digits[32];
  int n = 0;
  while (s < end && *s != 'e') {
    if (*s != '.') digits[n++] = *s;
    ++s;
  }
  int e = 0;
  ++s;  // 'e'
  bool eneg = *s == '-';
  ++s;
  std::from_chars(s, end, e);
  if (eneg) e = -e;
  layout(out, neg, digits, n, e, lo, hi);
}

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
constexpr std::uint64_t kPow10i[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Shortest digits for floats of a few decimals (what the page sends), without the general
// algorithm: the k-decimal value nearest x for the smallest k whose value rounds back to x.
// All products below are exact in double (24 + 25 bits at most), so the interval test is exact.
// Only used for 1e-4 <= |x| < 2^24, where the layout is plain and the integer part is fixed.
bool append_f32_short(std::string& out, float x) {
  float a = std::fabs(x);
  if (!(a >= 1e-4f && a < 16777216.0f)) return false;
  double d = a;
  double below = std::nextafter(a, 0.0f);
  double above = std::nextafter(a, INFINITY);
  double lo = (d + below) / 2, hi = (d + above) / 2;
  std::uint32_t bits;
  std::memcpy(&bits, &a, 4);
  bool even = (bits & 1) == 0;  // a boundary reads back as x only when x's mantissa is even
  for (int k = 0; k < 8; ++k) {
    double m = std::nearbyint(d * kPow10[k]);  // ties to even, as the shortest-digit rule wants
    double l = lo * kPow10[k], h = hi * kPow10[k];
    if (even ? (m >= l && m <= h) : (m > l && m < h)) {
      auto mi = static_cast<std::uint64_t>(m);
      char buf[40];
      char* o = buf;
      if (std::signbit(x)) *o++ = '-';
      auto r = std::to_chars(o, buf + sizeof buf, mi / kPow10i[k]);
      o = r.ptr;
      *o++ = '.';
      std::uint64_t frac = mi % kPow10i[k];
      if (k == 0 || frac == 0) {
        *o++ = '0';
      } else {
        int len = k;
        while (frac % 10 == 0) {
          frac /= 10;
          --len;
        }
        for (int i = len - 1; i >= 0; --i, frac /= 10) o[i] = static_cast<char>('0' + frac % 10);
        o += len;
      }
      out.append(buf, o);
      return true;
    }
  }
  return false;
}

// Shortest round-trip digits from the standard library (the float's own type decides them),
// laid out for the plain range [lo, hi].
template <class F>
void append_shortest(std::string& out, F v, int lo, int hi) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  relayout(out, buf, r.ptr, lo, hi);
}

}  // namespace

void append_f32(std::string& out, float v) {
  if (!append_f32_short(out, v)) append_shortest(out, v, -6, 12);
}

void append_f32_general(std::string& out, float v) { append_shortest(out, v, -6, 12); }

void append_f64(std::string& out, double v) { append_shortest(out, v, -5, 15); }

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
