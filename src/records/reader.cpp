// The pull reader over JSON text: tokens, strings, numbers, the syntax-only skipper and the
// value builder, with the error texts and positions of the binding.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "binding.hpp"
#include "text.hpp"

namespace qx::bind {

namespace {

// Takes only the ASCII digits and ignores the locale, so it can be given the raw bytes of the
// text.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Both letter cases count. The result is -1 for any other byte, and read_hex4 tests that sign
// before it shifts the digit in.
int hex_val(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each entry is an exact double, since 5^22 is below 2^53. read_number relies on this: one
// multiplication or division by an entry rounds only once.
constexpr double kExact10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

const char kEofValue[] = "EOF while parsing a value";

}  // namespace

void append_position(std::string& out, std::string_view text, std::size_t k) {
  k = std::min(k, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < k; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(k - line_start);
}

// The first failure wins: an empty msg means no error yet, so later calls made while the failure
// travels up leave its text and position alone. The message must therefore not be empty. The
// result is false in every case, so that callers can return it directly.
[[gnu::cold]] bool TextReader::fail_at(std::size_t k, std::string m) {
  if (msg.empty()) {
    msg = std::move(m);
    at = k;
  }
  return false;
}

// Counts the byte being looked at as if it were consumed, so the position names that byte. At the
// end of the text there is none, and the clamp keeps the position at the text's length.
[[gnu::cold]] bool TextReader::fail_peek(std::string m) {
  return fail_at(std::min(consumed() + 1, static_cast<std::size_t>(end - beg)), std::move(m));
}

std::string TextReader::error_text() const {
  std::string s = msg;
  append_position(s, std::string_view(beg, static_cast<std::size_t>(end - beg)), at);
  return s;
}

// Expects p on the opening bracket and steps past it only when the depth is allowed, so the error
// points at the bracket. A successful call is paired with leave() once the container has closed.
bool TextReader::enter() {
  if (++depth > kMaxDepth) return fail_peek("recursion limit exceeded");
  ++p;
  return true;
}

// Returns 1 when an element should follow, 0 when the array was empty and its bracket is consumed,
// and -1 after recording a failure. The element is not looked at: for "[,", this returns 1 and the
// value reader rejects the comma.
int TextReader::array_first() {
  int c = peek();
  if (c == ']') {
    ++p;
    return 0;
  }
  if (c < 0) return fail_peek("EOF while parsing a list"), -1;
  return 1;
}

// Same results as array_first. The byte after a comma is checked only for a closing bracket; if
// the text ends there, 1 is returned and the reading of the next value reports the end.
int TextReader::array_next() {
  int c = peek();
  if (c == ',') {
    ++p;
    if (peek() == ']') return fail_peek("trailing comma"), -1;
    return 1;
  }
  if (c == ']') {
    ++p;
    return 0;
  }
  if (c < 0) return fail_peek("EOF while parsing a list"), -1;
  return fail_peek("expected `,` or `]`"), -1;
}

// For a caller that has taken all the elements it wants: only the closing bracket is accepted. A
// comma is consumed first, so the error points at the surplus element, or at the bracket of a
// trailing comma.
bool TextReader::array_end() {
  int c = peek();
  if (c == ']') {
    ++p;
    return true;
  }
  if (c == ',') {
    ++p;
    if (peek() == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  if (c < 0) return fail_peek("EOF while parsing a list");
  return fail_peek("trailing characters");
}

// On 1, p is left on the key's opening quote, which is where read_key and skip_string expect to
// start.
int TextReader::object_first() {
  int c = peek();
  if (c == '"') return 1;
  if (c == '}') {
    ++p;
    return 0;
  }
  if (c < 0) return fail_peek("EOF while parsing an object"), -1;
  return fail_peek("key must be a string"), -1;
}

// Same results as object_first. Unlike in an array, the byte after a comma must be a quote, so it
// is checked here and not left to the key reader, which steps over its first byte unseen.
int TextReader::object_next() {
  int c = peek();
  if (c == ',') {
    ++p;
    c = peek();
    if (c == '"') return 1;
    if (c == '}') return fail_peek("trailing comma"), -1;
    if (c < 0) return fail_peek(kEofValue), -1;
    return fail_peek("key must be a string"), -1;
  }
  if (c == '}') {
    ++p;
    return 0;
  }
  if (c < 0) return fail_peek("EOF while parsing an object"), -1;
  return fail_peek("expected `,` or `}`"), -1;
}

bool TextReader::colon() {
  int c = peek();
  if (c == ':') {
    ++p;
    return true;
  }
  if (c < 0) return fail_peek("EOF while parsing an object");
  return fail_peek("expected `:`");
}

// To be called after the outermost value, as the value readers stop right behind what they read
// and do not judge the rest.
bool TextReader::finish() {
  if (peek() >= 0) return fail_peek("trailing characters");
  return true;
}

// Compares byte by byte, so the error lies at the first wrong byte: "nulx" fails with four bytes
// consumed. What follows the word is not examined; in "[truex]" the x is rejected by array_next.
bool TextReader::read_literal(std::string_view word) {
  for (char w : word) {
    if (p == end) return fail_read(kEofValue);
    if (*p != w) {
      ++p;
      return fail_read("expected ident");
    }
    ++p;
  }
  return true;
}

// ---------------------------------------------------------------- strings

bool TextReader::read_hex4(unsigned& v) {
  // With fewer than four bytes left the rest is consumed unread, so the error is the end of the
  // text even when one of those bytes is no hex digit.
  if (end - p < 4) {
    p = end;
    return fail_read("EOF while parsing a string");
  }
  v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_val(*p++);
    if (h < 0) return fail_read("invalid escape");
    v = (v << 4) | static_cast<unsigned>(h);
  }
  return true;
}

// At the byte after a backslash.
bool TextReader::read_escape(std::string& out) {
  if (p == end) return fail_read("EOF while parsing a string");
  char e = *p++;
  switch (e) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail_read("invalid escape");
  }
  unsigned n1;
  if (!read_hex4(n1)) return false;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_read("lone leading surrogate in hex escape");
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    append_utf8(out, n1);
    return true;
  }
  if (p == end) return fail_peek("EOF while parsing a string");
  if (*p++ != '\\') return fail_read("unexpected end of hex escape");
  if (p == end) return fail_peek("EOF while parsing a string");
  if (*p++ != 'u') return fail_read("unexpected end of hex escape");
  unsigned n2;
  if (!read_hex4(n2)) return false;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_read("lone leading surrogate in hex escape");
  // Each surrogate carries ten bits. For D83D DE00 these are 0x3D and 0x200, which join to 0xF600,
  // and adding 0x10000 gives U+1F600.
  std::uint32_t cp = (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  if (cp > 0x10FFFF) return fail_read("invalid unicode code point");
  append_utf8(out, cp);
  return true;
}

bool TextReader::read_string(std::string& out) {
  ++p;  // the opening quote
  const char* s = p;
  // The OR of all the raw bytes: its top bit tells whether any was non-ASCII, so plain ASCII
  // strings skip the UTF-8 check.
  unsigned char high = 0;
  while (p < end && !kSpecial[*p]) high |= static_cast<unsigned char>(*p++);
  if (p == end) return fail_read("EOF while parsing a string");
  // No escape was met, so the string is one run of the text and is copied in one piece.
  if (*p == '"') {
    out.assign(s, p);
    ++p;
    if ((high & 0x80) && !is_valid_utf8(out)) return fail_read("invalid unicode code point");
    return true;
  }
  // Something other than the closing quote stopped the run. What was read is kept, and the loop
  // alternates between escapes and further runs.
  out.assign(s, p);
  for (;;) {
    if (p == end) return fail_read("EOF while parsing a string");
    char c = *p;
    if (c == '"') {
      ++p;
      if ((high & 0x80) && !is_valid_utf8(out)) return fail_read("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      ++p;
      if (!read_escape(out)) return false;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      ++p;
      return fail_read("control character (\\u0000-\\u001F) found while parsing a string");
    }
    s = p;
    while (p < end && !kSpecial[*p]) high |= static_cast<unsigned char>(*p++);
    out.append(s, p);
  }
}

// Expects p on the opening quote. A plain ASCII key without escapes is returned as a view into the
// text, with no copy. Any other is decoded from the start into scratch, so that view holds only
// until scratch is next written.
bool TextReader::read_key(std::string_view& key) {
  const char* s = p + 1;
  const char* q = s;
  unsigned char high = 0;
  while (q < end && !kSpecial[*q]) high |= static_cast<unsigned char>(*q++);
  if (q < end && *q == '"' && !(high & 0x80)) {
    key = std::string_view(s, static_cast<std::size_t>(q - s));
    p = q + 1;
    return true;
  }
  if (!read_string(scratch)) return false;
  key = scratch;
  return true;
}

bool TextReader::skip_string() {
  ++p;
  for (;;) {
    while (p < end && !kSpecial[*p]) ++p;
    if (p == end) return fail_read("EOF while parsing a string");
    // The stopping byte is consumed before it is classified, so the control character error at the
    // bottom counts it in its position.
    char c = *p++;
    if (c == '"') return true;
    if (c == '\\') {
      if (p == end) return fail_read("EOF while parsing a string");
      char e = *p++;
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          unsigned v;
          if (!read_hex4(v)) return false;
          break;
        }
        default: return fail_read("invalid escape");
      }
      continue;
    }
    return fail_read("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// ---------------------------------------------------------------- numbers

// Grammar only; nothing is computed (an unlisted 1e400 is fine).
bool TextReader::skip_number() {
  // Expects p on a minus sign or a digit. Reading stops at the first byte that cannot continue the
  // number, which the caller's next step then judges.
  if (*p == '-') ++p;
  if (p == end) return fail_read(kEofValue);
  if (*p == '0') {
    ++p;
    // A leading zero must stand alone: 0.5 and 0e1 pass, 01 does not.
    if (p < end && is_digit(*p)) return fail_peek("invalid number");
  } else if (is_digit(*p)) {
    while (p < end && is_digit(*p)) ++p;
  } else {
    return fail_peek("invalid number");
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end) return fail_read(kEofValue);
    if (!is_digit(*p)) return fail_peek("invalid number");
    while (p < end && is_digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end) return fail_read(kEofValue);
    if (!is_digit(*p)) return fail_peek("invalid number");
    while (p < end && is_digit(*p)) ++p;
  }
  return true;
}

bool TextReader::read_number(Num& n) {
  const char* s = p;
  bool neg = *p == '-';
  if (neg) ++p;
  if (p == end) return fail_read(kEofValue);
  std::uint64_t m = 0;  // the first 19 significant digits
  int sig = 0;          // significant digits taken into m
  bool cut = false;     // more significant digits than m holds
  long exp10 = 0;       // value = m * 10^exp10 (when !cut)
  int int_digits = 0;   // digits of the integer part (0 when it is "0")
  int frac_zeros = 0;   // zeros right after the point while the integer part is 0
  bool seen_nonzero = false;
  bool is_int = true;
  if (*p == '0') {
    ++p;
    if (p < end && is_digit(*p)) return fail_peek("invalid number");
  } else if (is_digit(*p)) {
    while (p < end && is_digit(*p)) {
      ++int_digits;
      // Nineteen digits always fit, as 10^19 - 1 is below 2^64. Later integer digits only raise
      // exp10 and set cut, even when they are zeros.
      if (sig < 19) {
        m = m * 10 + static_cast<unsigned>(*p - '0');
        ++sig;
      } else {
        cut = true;
        ++exp10;
      }
      ++p;
    }
    seen_nonzero = true;
  } else {
    return fail_peek("invalid number");
  }
  if (p < end && *p == '.') {
    is_int = false;
    ++p;
    if (p == end) return fail_read(kEofValue);
    if (!is_digit(*p)) return fail_peek("invalid number");
    while (p < end && is_digit(*p)) {
      unsigned d = static_cast<unsigned>(*p - '0');
      if (!seen_nonzero) {
        if (d == 0) ++frac_zeros;
        else seen_nonzero = true;
      }
      // Zeros before the first significant digit lower exp10 but take no place in m: 0.0025 ends
      // with m = 25, sig = 2 and exp10 = -4. Once m is full, a further zero changes nothing, while
      // any other digit sets cut.
      if (sig < 19) {
        m = m * 10 + d;
        if (m) ++sig;
        --exp10;
      } else if (d) {
        cut = true;
      }
      ++p;
    }
  }
  long e = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    is_int = false;
    ++p;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    if (p == end) return fail_read(kEofValue);
    if (!is_digit(*p)) return fail_peek("invalid number");
    while (p < end && is_digit(*p)) {
      // The exponent stops growing once it has reached 100000000, so no run of digits can overflow
      // it, even where long has 32 bits. The digits are still consumed.
      if (e < 100000000) e = e * 10 + (*p - '0');
      ++p;
    }
    if (eneg) e = -e;
  }
  if (is_int) {
    if (!cut) {
      if (!neg) {
        n.kind = Num::U;
        n.u = m;
        return true;
      }
      // The bound lets -2^63 through: 0 - m wraps to 2^63, which converts to the lowest int64_t.
      // Larger magnitudes become floats, as do negative integers of twenty digits or more, which
      // cannot fit.
      if (m != 0 && m <= (std::uint64_t{1} << 63)) {
        n.kind = Num::I;
        n.i = static_cast<std::int64_t>(0 - m);
        return true;
      }
      if (m == 0) {  // "-0" is not a negative integer
        n.kind = Num::F;
        n.f = -0.0;
        return true;
      }
    } else if (!neg) {
      // Some twenty-digit integers still fit, up to 18446744073709551615. from_chars decides, and
      // on overflow the number becomes a float.
      std::uint64_t u;
      auto r = std::from_chars(s, p, u);
      if (r.ec == std::errc() && r.ptr == p) {
        n.kind = Num::U;
        n.u = u;
        return true;
      }
    }
    // Beyond the 64-bit integers: a float.
  }
  n.kind = Num::F;
  long x = exp10 + e;
  // Both m and the power of ten are exact doubles here, so the one operation gives the correctly
  // rounded result. 12.5 has m = 125 and x = -1 and is computed as 125 / 10; multiplying by 0.1
  // would round twice, since 0.1 is not exact.
  if (!cut && m <= (std::uint64_t{1} << 53) && x >= -22 && x <= 22) {
    double d = static_cast<double>(m);
    d = x < 0 ? d / kExact10[-x] : d * kExact10[x];
    n.f = neg ? -d : d;
    return true;
  }
  double d = 0;
  auto r = std::from_chars(s, p, d);
  // from_chars leaves d unchanged in this case and gives the same code for too large and too
  // small, so the result is settled here.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow, told apart by the magnitude: the decimal position of the
    // first non-zero digit plus the exponent.
    long mag = (int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1)) + e;
    // 1e400 has mag 0 + 400 and is an error. 0.001e-400 has mag -3 - 400 and becomes a zero that
    // keeps its sign.
    if (mag > 0) return fail_read("number out of range");
    d = neg ? -0.0 : 0.0;
  }
  n.f = d;
  return true;
}

// ---------------------------------------------------------------- skipping and trees

bool TextReader::skip_value() {
  // One bit per open container: 1 for an object. The depth limit bounds it at 128 bits.
  std::uint64_t kinds[2] = {0, 0};
  // Also the index of the next free bit, so the innermost container's kind is at open - 1.
  int open = 0;
  auto is_object = [&](int i) { return (kinds[i >> 6] >> (i & 63)) & 1; };
  // Each pass reads one value or opens a container. For [1,{}] the bracket makes open 1, the 1 is
  // skipped and the comma leads back here; the empty object raises open to 2 and drops it again,
  // and the last bracket brings it to 0.
  for (;;) {
    // A value.
    int c = peek();
    switch (c) {
      case '"':
        if (!skip_string()) return false;
        break;
      case 't':
        if (!read_literal("true")) return false;
        break;
      case 'f':
        if (!read_literal("false")) return false;
        break;
      case 'n':
        if (!read_literal("null")) return false;
        break;
      case '[': {
        if (!enter()) return false;
        // The bit must be cleared, not assumed zero: in [{},[1]] the object has set the same bit
        // that the inner array now uses.
        kinds[open >> 6] &= ~(std::uint64_t{1} << (open & 63));
        ++open;
        int s = array_first();
        if (s < 0) return false;
        // The first element is read by the next pass. An empty array is already closed and falls
        // through as a finished value.
        if (s == 1) continue;
        --open;
        leave();
        break;
      }
      case '{': {
        if (!enter()) return false;
        kinds[open >> 6] |= std::uint64_t{1} << (open & 63);
        ++open;
        int s = object_first();
        if (s < 0) return false;
        if (s == 1) {
          // Key and colon are consumed here, so that each pass of the outer loop begins at a
          // value.
          if (!skip_string() || !colon()) return false;
          continue;
        }
        --open;
        leave();
        break;
      }
      case -1:
        return fail_peek(kEofValue);
      default:
        if (c == '-' || is_digit(static_cast<char>(c))) {
          if (!skip_number()) return false;
          break;
        }
        return fail_peek("expected value");
    }
    // After a value: close what ends here, or go on to the next element.
    for (;;) {
      // The outermost value is complete. What follows it is left for the caller.
      if (open == 0) return true;
      if (is_object(open - 1)) {
        int s = object_next();
        if (s < 0) return false;
        if (s == 1) {
          if (!skip_string() || !colon()) return false;
          break;
        }
      } else {
        int s = array_next();
        if (s < 0) return false;
        if (s == 1) break;
      }
      // Reached only when the container has just closed. It is now itself a finished value in its
      // parent, so the loop asks again one level up.
      --open;
      leave();
    }
  }
}

// Recursion is bounded: enter() refuses the 128th level before going deeper.
bool TextReader::read_tree(Value& v) {
  // v is assigned only once its value has been read in full, so a failure leaves it as it was.
  int c = peek();
  switch (c) {
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      v = Value(std::move(s));
      return true;
    }
    case 't':
      if (!read_literal("true")) return false;
      v = Value(true);
      return true;
    case 'f':
      if (!read_literal("false")) return false;
      v = Value(false);
      return true;
    case 'n':
      if (!read_literal("null")) return false;
      v = Value(nullptr);
      return true;
    case '[': {
      if (!enter()) return false;
      ValueArray a;
      int s = array_first();
      while (s == 1) {
        a.emplace_back();
        if (!read_tree(a.back())) return false;
        s = array_next();
      }
      // The loop ends on both 0 and -1; only a closed array may leave its level and be stored.
      if (s < 0) return false;
      leave();
      v = Value(std::move(a));
      return true;
    }
    case '{': {
      if (!enter()) return false;
      ValueObject o;
      int s = object_first();
      while (s == 1) {
        std::string_view k;
        if (!read_key(k)) return false;
        // The key is copied before the value is read, because a key inside that value may
        // overwrite scratch, which k can point into.
        std::string key(k);
        if (!colon()) return false;
        Value e;
        if (!read_tree(e)) return false;
        o.insert_or_assign(std::move(key), std::move(e));  // the last of a repeated key counts
        s = object_next();
      }
      if (s < 0) return false;
      leave();
      v = Value(std::move(o));
      return true;
    }
    case -1:
      return fail_peek(kEofValue);
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        Num n;
        if (!read_number(n)) return false;
        if (n.kind == Num::U) v = Value(n.u);
        else if (n.kind == Num::I) v = Value(n.i);
        else v = Value(n.f);
        return true;
      }
      return fail_peek("expected value");
  }
}

// Reports the value at p as being of the wrong type. Scalars are read through first, so the
// position lies behind them and the text can quote them; if one is malformed, its own error stands
// instead. The result is false on every path.
bool TextReader::fail_type(std::string_view expected) {
  std::string tail = ", expected ";
  tail += expected;
  int c = peek();
  switch (c) {
    // Arrays and objects are named by their opening bracket alone, and their contents are not
    // read.
    case '[': return fail_read("invalid type: sequence" + tail);
    case '{': return fail_read("invalid type: map" + tail);
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      return fail_read("invalid type: " + describe_string(s) + tail);
    }
    case 't':
      if (!read_literal("true")) return false;
      return fail_read("invalid type: boolean `true`" + tail);
    case 'f':
      if (!read_literal("false")) return false;
      return fail_read("invalid type: boolean `false`" + tail);
    case 'n':
      if (!read_literal("null")) return false;
      return fail_read("invalid type: null" + tail);
    case -1:
      return fail_peek(kEofValue);
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        Num n;
        if (!read_number(n)) return false;
        if (n.kind == Num::U) return fail_read("invalid type: integer `" + std::to_string(n.u) + "`" + tail);
        if (n.kind == Num::I) return fail_read("invalid type: integer `" + std::to_string(n.i) + "`" + tail);
        // The number is shown as its value is written, not as it stood in the text: 1e2 appears as
        // 100.0.
        return fail_read("invalid type: floating point `" + f64_text(n.f) + "`" + tail);
      }
      return fail_peek("expected value");
  }
}

}  // namespace qx::bind
