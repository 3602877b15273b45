// Record cores and field kinds shared by every record's table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "binding.hpp"
#include "text.hpp"

namespace qx::bind {

namespace {

// The smallest magnitude that rounds to infinity as a 32-bit float.
constexpr double kF32Overflow = 3.4028235677973366e38;

std::string found_integer(std::uint64_t u) { return "integer `" + std::to_string(u) + "`"; }
std::string found_integer(std::int64_t i) { return "integer `" + std::to_string(i) + "`"; }
std::string found_float(double f) { return "floating point `" + f64_text(f) + "`"; }

// Used when the JSON kind itself is wrong, as in "invalid type: boolean `true`, expected u8";
// value_error is for the right kind with a value the field cannot hold.
std::string type_error(const std::string& found, std::string_view expected) {
  std::string s = "invalid type: " + found + ", expected ";
  s += expected;
  return s;
}
std::string value_error(const std::string& found, std::string_view expected) {
  std::string s = "invalid value: " + found + ", expected ";
  s += expected;
  return s;
}

// Integer range checks shared by text and value reading; returns the error or "".
template <class I>
std::string int_from_num(const Num& n, I& out, std::string_view expected) {
  using L = std::numeric_limits<I>;
  // Reached only after int_fits has refused the number, so in practice one of the error branches
  // answers. For a u8 field, 300 arrives as U, exceeds 255 and gives "invalid value: integer
  // `300`, expected u8".
  switch (n.kind) {
    case Num::U:
      if (n.u > static_cast<std::uint64_t>(L::max())) return value_error(found_integer(n.u), expected);
      out = static_cast<I>(n.u);
      return {};
    case Num::I:
      if constexpr (!L::is_signed) {
        return value_error(found_integer(n.i), expected);
      } else {
        if (n.i < static_cast<std::int64_t>(L::min())) return value_error(found_integer(n.i), expected);
        out = static_cast<I>(n.i);
        return {};
      }
    // A floating point number is a type error for an integer field even when it is whole: a double
    // 5.0 is not converted to 5.
    case Num::F:
      break;
  }
  return type_error(found_float(n.f), expected);
}

// The error text for a number that f32_fits refused.
std::string f32_from_num(const Num& n, float&) { return value_error(found_float(n.f), "f32"); }

// Brings the three number alternatives of a Value to the form the text reader produces, so both
// readers share the same range checks. Returns false, leaving n alone, for anything else, booleans
// included.
bool num_of(const Value& v, Num& n) {
  if (auto* u = std::get_if<std::uint64_t>(&v.v)) {
    n.kind = Num::U;
    n.u = *u;
  } else if (auto* i = std::get_if<std::int64_t>(&v.v)) {
    // A non-negative signed integer is filed as U. Otherwise a Value holding a signed 5 would be
    // refused by each unsigned field, since int_fits accepts only U for those.
    if (*i >= 0) {
      n.kind = Num::U;
      n.u = static_cast<std::uint64_t>(*i);
    } else {
      n.kind = Num::I;
      n.i = *i;
    }
  } else if (auto* f = std::get_if<double>(&v.v)) {
    n.kind = Num::F;
    n.f = *f;
  } else {
    return false;
  }
  return true;
}

// Takes the result of peek() directly: its -1 at the end of the text is no number start.
bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// The common case inline; int_from_num and f32_from_num build the error texts.
template <class I>
inline bool int_fits(const Num& n, I& out) {
  using L = std::numeric_limits<I>;
  if (n.kind == Num::U && n.u <= static_cast<std::uint64_t>(L::max())) {
    out = static_cast<I>(n.u);
    return true;
  }
  if constexpr (L::is_signed) {
    if (n.kind == Num::I && n.i >= static_cast<std::int64_t>(L::min())) {
      out = static_cast<I>(n.i);
      return true;
    }
  }
  return false;
}

inline bool f32_fits(const Num& n, float& out) {
  if (n.kind == Num::F) {
    // Written as a negated "less than" so that NaN, for which every comparison is false, is
    // refused too. The bound lies above the largest float: 3.4028235e38 still rounds down to that
    // float and passes, while the bound itself would become infinity. Integers need no such check,
    // as 64 bits stay far below it.
    if (!(std::fabs(n.f) < kF32Overflow)) return false;
    out = static_cast<float>(n.f);
  } else {
    // Straight from the integer: through double would round twice above 2^53.
    out = n.kind == Num::U ? static_cast<float>(n.u) : static_cast<float>(n.i);
  }
  return true;
}

template <class I>
bool read_int(TextReader& r, I& v, std::string_view expected) {
  // peek() skips blanks without consuming the number's first byte, which read_number needs to find
  // at the cursor.
  if (!is_number_start(r.peek())) return r.fail_type(expected);
  Num n;
  if (!r.read_number(n)) return false;
  // The range check runs after the number has been consumed, so its error is positioned at the
  // number's last byte. v is written only when the number fits.
  return int_fits(n, v) || r.fail_read(int_from_num(n, v, expected));
}

template <class I>
bool int_from_value(ValueCtx& c, const Value& v, I& out, std::string_view expected) {
  Num n;
  if (!num_of(v, n)) return c.fail_type(v, expected);
  return int_fits(n, out) || c.fail(int_from_num(n, out, expected));
}

}  // namespace

// ---------------------------------------------------------------- found texts

std::string describe_string(std::string_view s) { return "string " + quote_escaped(s); }

std::string describe(const Value& v) {
  // Scalars are shown with their content, containers by kind only. The last branch takes whatever
  // is not listed before it, so an alternative added to Value would be called a map until it gets
  // its own branch.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return "null";
        else if constexpr (std::is_same_v<T, bool>) return x ? "boolean `true`" : "boolean `false`";
        else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>)
          return found_integer(x);
        else if constexpr (std::is_same_v<T, double>) return found_float(x);
        else if constexpr (std::is_same_v<T, std::string>) return describe_string(x);
        else if constexpr (std::is_same_v<T, ValueArray>) return "sequence";
        else return "map";
      },
      v.v);
}

bool ValueCtx::fail_type(const Value& v, std::string_view expected) {
  return fail(type_error(describe(v), expected));
}

// ---------------------------------------------------------------- kinds from text

bool read_kind(TextReader& r, std::string& v) {
  if (r.peek() != '"') return r.fail_type("a string");
  return r.read_string(v);
}

// The first byte alone chooses the literal, and read_literal checks the rest. A misspelt "trux"
// therefore fails with read_literal's error, not as a wrong type.
bool read_kind(TextReader& r, bool& v) {
  int c = r.peek();
  if (c == 't') {
    if (!r.read_literal("true")) return false;
    v = true;
    return true;
  }
  if (c == 'f') {
    if (!r.read_literal("false")) return false;
    v = false;
    return true;
  }
  return r.fail_type("a boolean");
}

bool read_kind(TextReader& r, float& v) {
  if (!is_number_start(r.peek())) return r.fail_type("f32");
  // The quick path needs '-' or a digit at the cursor, hence the check before it. When it declines
  // (integers, exponents, eight or more digits in a row, fewer than 32 bytes left) it has consumed
  // nothing, so read_number starts at the same byte.
  if (r.read_plain_f32(v)) return true;
  Num n;
  if (!r.read_number(n)) return false;
  return f32_fits(n, v) || r.fail_read(f32_from_num(n, v));
}

namespace {

// Which short decimals the compact writer writes back as they were read, with either sign:
// found by reading and writing each one once, so the answer is the writer's own.
struct ShortDecimalsKept {
  // One bit per short decimal plus one for key -1, rounded up to whole 64-bit words, all clear at
  // first.
  std::vector<std::uint64_t> bits = std::vector<std::uint64_t>((plain::kShortDecimals + 1 + 63) / 64);
  ShortDecimalsKept() {
    // The input buffer is wider than the 32 bytes plain_f32 demands ahead of it, and the blanks
    // filling it end the digit run, so even "0.1" takes the quick path.
    char in[48], out[64];
    // Runs through every key: n decimals, and digits as the number without its point. "0.25" has n
    // = 2 and digits = 25, so its key is 100 + 25 = 125 and its bit is 126.
    for (int n = 1; n <= 4; ++n) {
      int pow = 1;
      for (int i = 0; i < n; ++i) pow *= 10;
      for (int digits = 0; digits < 10 * pow; ++digits) {
        bool kept = true;
        for (const bool neg : {false, true}) {
          // Made by hand: the table is built once, but on the first album's time.
          std::memset(in, ' ', sizeof in);
          char* o = in;
          if (neg) *o++ = '-';
          *o++ = static_cast<char>('0' + digits / pow);
          *o++ = '.';
          // Fills the decimals from the last to the first, which keeps leading zeros: digits 5
          // with n = 2 gives "0.05".
          for (int d = n - 1, rest = digits % pow; d >= 0; --d, rest /= 10) o[d] = static_cast<char>('0' + rest % 10);
          const auto len = static_cast<int>(o + n - in);
          float f = 0;
          int key = -1;
          const char* e = plain::plain_f32(in, in + sizeof in, f, key);
          const char* w = put_f32(out, f);
          // Kept means that the reader took the whole text under the expected key and the writer
          // gave back the same bytes. Both signs must pass, because the key leaves the sign out
          // and one bit answers for both.
          kept = kept && e == in + len && key == plain::kShortDecimalBase[n] + digits && w - out == len &&
                 std::memcmp(out, in, static_cast<std::size_t>(len)) == 0;
        }
        const auto at = static_cast<std::size_t>(plain::kShortDecimalBase[n] + digits + 1);
        if (kept) bits[at / 64] |= std::uint64_t{1} << (at % 64);
      }
    }
  }
  // Bit 0 of the result; bit key + 1 of the table, whose bit 0 stands for -1 and is clear.
  [[nodiscard]] std::uint64_t has(int key) const {
    // The word is shifted but not masked, so the bits above bit 0 belong to other keys; callers
    // must look at bit 0 alone.
    const auto at = static_cast<std::size_t>(key + 1);
    return bits[at / 64] >> (at % 64);
  }
};

const ShortDecimalsKept& short_decimals_kept() {
  // Built on the first call and shared by all threads, as a static local is initialised once.
  // Readings that do not collect list texts never pay for it.
  static const ShortDecimalsKept table;
  return table;
}

}  // namespace

// Float lists are the bulk of an album (face descriptors and landmarks): read into a reused
// buffer, then stored at their exact size (one allocation, no growth slack). The cursor and
// the count stay in registers while plain decimals follow one another; the reader's own
// cursor is brought up to date around everything else.
bool read_kind(TextReader& r, std::vector<float>& v) {
  if (r.peek() != '[') return r.fail_type("a sequence");
  // Taken after peek() has skipped the blanks and before enter(), so it marks the '[' and the
  // list's length can be measured from it.
  const char* open = r.p;
  if (!r.enter()) return false;
  // The buffer's size serves as its capacity and does not shrink between lists; n alone says how
  // many entries belong to this list. Elements are plain floats, so a list never nests inside
  // another and one buffer per thread is enough.
  thread_local std::vector<float> buf;
  float* out = buf.data();
  std::size_t n = 0, cap = buf.size();
  auto put = [&](float f) {
    // Grows from nothing to 256, then doubles. resize may move the storage, so out has to be
    // fetched again.
    if (n == cap) [[unlikely]] {
      buf.resize(std::max<std::size_t>(256, 2 * cap));
      out = buf.data();
      cap = buf.size();
    }
    out[n++] = f;
  };
  // Whether every number so far is written back as it reads, and their bytes.
  const ShortDecimalsKept* kept = r.list_texts ? &short_decimals_kept() : nullptr;
  // Stays 1 only while each number so far is a kept short decimal; starts at 0 when no texts are
  // collected.
  std::uint64_t as_written = kept != nullptr;  // bit 0
  std::size_t number_bytes = 0;
  int s = r.array_first();
  while (s == 1) {
    // array_first/array_next leave p at the element's first byte.
    const char* p = r.p;
    for (;;) {
      float f;
      int key;
      if (const char* e = plain::plain_f32(p, r.end, f, key)) {
        if (kept) {
          as_written &= kept->has(key);
          number_bytes += static_cast<std::size_t>(e - p);
        }
        p = e;
        put(f);
      } else {
        // A number the quick path declined is not known to be written back the same, so this
        // list's text cannot be reused. The reader's cursor must be set before the general reader
        // runs and fetched back after it.
        as_written = 0;
        r.p = p;
        float g;
        Num num;
        // The quick path has just declined, so a number goes straight to read_number. Anything
        // else is left to read_kind, which raises the type error for f32.
        if (is_number_start(static_cast<unsigned char>(*r.p))) {
          if (!r.read_number(num)) return false;
          if (!f32_fits(num, g)) return r.fail_read(f32_from_num(num, g));
        } else if (!read_kind(r, g)) {
          return false;
        }
        put(g);
        p = r.p;
      }
      // A comma straight before the next number needs none of array_next's checks.
      if (r.end - p > 1 && *p == ',' && is_number_start(static_cast<unsigned char>(p[1]))) {
        ++p;
        continue;
      }
      // Blanks, the closing bracket, a comma followed by something else and the end of the text
      // all go to array_next, which checks them and raises any error.
      break;
    }
    r.p = p;
    s = r.array_next();
  }
  if (s < 0) return false;
  r.leave();
  // The caller's list is replaced only here, so a failed reading leaves it as it was.
  v.assign(out, out + n);
  // A list whose text cannot be reused is still noted, with an empty view, so the notes keep every
  // non-empty list in reading order. The pointer and the view refer to v's storage and to the text
  // being read.
  if (r.list_texts && n > 0) {
    // Kept numbers with one comma between them and the brackets, nothing else (no blanks).
    const auto length = static_cast<std::size_t>(r.p - open);
    // "[0.25,-0.5]" has 8 number bytes, 1 comma and 2 brackets, which is its length of 11. A blank
    // anywhere makes the length larger, and the text is not kept.
    const bool kept_all = (as_written & 1) != 0 && length == number_bytes + (n - 1) + 2;
    r.list_texts->push_back(ListText{v.data(), n, kept_all ? std::string_view(open, length) : std::string_view()});
  }
  return true;
}

bool read_kind(TextReader& r, std::uint8_t& v) { return read_int(r, v, "u8"); }
bool read_kind(TextReader& r, std::uint16_t& v) { return read_int(r, v, "u16"); }
bool read_kind(TextReader& r, std::uint32_t& v) { return read_int(r, v, "u32"); }
bool read_kind(TextReader& r, std::uint64_t& v) { return read_int(r, v, "u64"); }
bool read_kind(TextReader& r, std::int8_t& v) { return read_int(r, v, "i8"); }
bool read_kind(TextReader& r, std::int64_t& v) { return read_int(r, v, "i64"); }
bool read_kind(TextReader& r, Value& v) { return r.read_tree(v); }

// ---------------------------------------------------------------- kinds from values

bool from_value(ValueCtx& c, const Value& v, std::string& out) {
  const std::string* s = v.as_string();
  if (!s) return c.fail_type(v, "a string");
  out = *s;
  return true;
}

bool from_value(ValueCtx& c, const Value& v, bool& out) {
  const bool* b = std::get_if<bool>(&v.v);
  if (!b) return c.fail_type(v, "a boolean");
  out = *b;
  return true;
}

bool from_value(ValueCtx& c, const Value& v, float& out) {
  Num n;
  if (!num_of(v, n)) return c.fail_type(v, "f32");
  return f32_fits(n, out) || c.fail(f32_from_num(n, out));
}

bool from_value(ValueCtx& c, const Value& v, std::uint8_t& out) { return int_from_value(c, v, out, "u8"); }
bool from_value(ValueCtx& c, const Value& v, std::uint16_t& out) { return int_from_value(c, v, out, "u16"); }
bool from_value(ValueCtx& c, const Value& v, std::uint32_t& out) { return int_from_value(c, v, out, "u32"); }
bool from_value(ValueCtx& c, const Value& v, std::uint64_t& out) { return int_from_value(c, v, out, "u64"); }
bool from_value(ValueCtx& c, const Value& v, std::int8_t& out) { return int_from_value(c, v, out, "i8"); }
bool from_value(ValueCtx& c, const Value& v, std::int64_t& out) { return int_from_value(c, v, out, "i64"); }
bool from_value(ValueCtx&, const Value& v, Value& out) {
  out = v;
  return true;
}

// ---------------------------------------------------------------- record cores

bool record_writable(const void* rec, const RecordInfo& info) {
  // Nested records and lists are covered too, since a member's own writable check descends into
  // them.
  for (std::uint32_t i = 0; i < info.count; ++i)
    if (!info.fields[i].writable(rec)) return false;
  return true;
}

// The count is the whole table's, defaulted fields included, even where a shorter array would be
// accepted.
std::string length_text(const RecordInfo& info) {
  std::string s = "struct ";
  s += info.name;
  s += " with ";
  s += std::to_string(info.count);
  s += " elements";
  return s;
}

int find_field(const RecordInfo& info, std::string_view key, std::uint32_t hint) {
  // Writers emit declaration order, so the field after the previous one is the usual match.
  if (hint < info.count) {
    // The hint only saves the scan. A hint equal to the count is valid and simply goes on to the
    // scan, as happens after the last field.
    const std::string_view k = info.fields[hint].key;
    if (k.size() == key.size() && std::memcmp(k.data(), key.data(), k.size()) == 0)
      return static_cast<int>(hint);
  }
  for (std::uint32_t i = 0; i < info.count; ++i) {
    const std::string_view k = info.fields[i].key;
    if (k.size() == key.size() && std::memcmp(k.data(), key.data(), k.size()) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

bool read_record(TextReader& r, void* rec, const RecordInfo& info) {
  int c = r.peek();
  if (c == '{') return read_object_form(r, rec, info);
  // A record without an array form falls through here, so its '[' is reported as a wrong type.
  if (c == '[' && info.array_form) return read_array_form(r, rec, info);
  std::string exp = "struct ";
  exp += info.name;
  return r.fail_type(exp);
}

bool read_object_form(TextReader& r, void* rec, const RecordInfo& info) {
  if (!r.enter()) return false;
  // One bit per table entry, which is why record() limits a table to 64 fields.
  std::uint64_t seen = 0;
  std::uint32_t hint = 0;
  int s = r.object_first();
  while (s == 1) {
    std::string_view key;
    if (!r.read_key(key)) return false;
    // The key may be a view of the reader's scratch, so it is looked up, and any duplicate error
    // built from it, before the value is read.
    int f = find_field(info, key, hint);
    // Blanks after the key are consumed first, so a duplicate is positioned after them.
    r.ws();
    if (f >= 0) {
      std::uint64_t bit = std::uint64_t{1} << f;
      if (seen & bit) return r.fail_read("duplicate field `" + std::string(key) + "`");
      seen |= bit;
      if (!r.colon() || !info.fields[f].read_text(r, rec)) return false;
      hint = static_cast<std::uint32_t>(f) + 1;
    } else {
      // Unknown fields are checked for syntax and dropped. They leave seen and hint alone, so
      // repeating one is no error and the next known field still matches at once.
      if (!r.colon() || !r.skip_value()) return false;
    }
    s = r.object_next();
  }
  if (s < 0) return false;
  r.leave();
  // The first missing field in declaration order is the one named. Absent optional and defaulted
  // fields keep what rec already held, so the caller has to pass a record in its default state.
  for (std::uint32_t i = 0; i < info.count; ++i)
    if (info.fields[i].cls == Cls::Required && !(seen & (std::uint64_t{1} << i)))
      return r.fail_read("missing field `" + std::string(info.fields[i].key) + "`");
  return true;
}

bool read_array_form(TextReader& r, void* rec, const RecordInfo& info) {
  if (!r.enter()) return false;
  int s = r.array_first();
  // At the top of each round s tells whether an element is there for field i. An optional field
  // has to have one here, though the object form lets it be absent.
  for (std::uint32_t i = 0; i < info.count; ++i) {
    if (s < 0) return false;
    if (s == 0) {
      // The list ended (its ']' consumed): defaulted fields keep their defaults.
      for (std::uint32_t j = i; j < info.count; ++j)
        if (info.fields[j].cls != Cls::Defaulted)
          return r.fail_read("invalid length " + std::to_string(j) + ", expected " + length_text(info));
      r.leave();
      return true;
    }
    if (!info.fields[i].read_text(r, rec)) return false;
    // No array_next after the last field: what follows must be the closing bracket, which
    // array_end handles.
    if (i + 1 < info.count) s = r.array_next();
  }
  if (!r.array_end()) return false;
  r.leave();
  return true;
}

bool record_from_value(ValueCtx& c, const Value& v, void* rec, const RecordInfo& info) {
  if (const ValueObject* o = v.as_object()) return record_from_object(c, *o, rec, info);
  if (const ValueArray* a = v.as_array(); a && info.array_form) return record_from_array(c, *a, rec, info);
  std::string exp = "struct ";
  exp += info.name;
  return c.fail_type(v, exp);
}

bool record_from_object(ValueCtx& c, const ValueObject& o, void* rec, const RecordInfo& info) {
  std::uint64_t seen = 0;
  for (const auto& [key, val] : o) {  // ascending key order
    // Keys come sorted, not in declaration order, so passing the count as hint skips the shortcut.
    int f = find_field(info, key, info.count);
    if (f < 0) continue;
    seen |= std::uint64_t{1} << f;
    if (!info.fields[f].read_value(c, val, rec)) return false;
  }
  for (std::uint32_t i = 0; i < info.count; ++i)
    if (info.fields[i].cls == Cls::Required && !(seen & (std::uint64_t{1} << i)))
      return c.fail("missing field `" + std::string(info.fields[i].key) + "`");
  return true;
}

bool record_from_array(ValueCtx& c, const ValueArray& a, void* rec, const RecordInfo& info) {
  for (std::uint32_t i = 0; i < info.count; ++i) {
    if (i >= a.size()) {
      for (std::uint32_t j = i; j < info.count; ++j)
        if (info.fields[j].cls != Cls::Defaulted)
          return c.fail("invalid length " + std::to_string(j) + ", expected " + length_text(info));
      return true;
    }
    if (!info.fields[i].read_value(c, a[i], rec)) return false;
  }
  // Checked after the fields, so a bad element among them is reported before the excess length.
  if (a.size() > info.count)
    return c.fail("invalid length " + std::to_string(a.size()) + ", expected fewer elements in array");
  return true;
}

// Passing first as false puts a comma before the first field, for a caller that has already
// written members into the same object. The caller also opens the braces and raises the level.
// Every field is written, an empty optional as null, and keys go out unescaped, so table keys must
// not need escaping.
void write_fields(Writer& w, const void* rec, const RecordInfo& info, bool first) {
  for (std::uint32_t i = 0; i < info.count; ++i) {
    if (!first) w.out += ',';
    first = false;
    if (w.indent) w.newline();
    w.out += '"';
    w.out += info.fields[i].key;
    w.out += w.indent ? "\": " : "\":";
    info.fields[i].write(w, rec);
  }
}

void write_record(Writer& w, const void* rec, const RecordInfo& info) {
  w.out += '{';
  ++w.level;
  write_fields(w, rec, info, true);
  --w.level;
  // The level is lowered first so the brace lines up with the line that opened it; a record
  // without fields stays "{}" in indented text too.
  if (w.indent && info.count) w.newline();
  w.out += '}';
}

// Each field gets an entry, with null for an empty optional or a non-finite float. The object is
// ordered by key, so the declaration order is not carried over.
void record_to_value(const void* rec, const RecordInfo& info, Value& v) {
  ValueObject o;
  for (std::uint32_t i = 0; i < info.count; ++i) {
    Value e;
    info.fields[i].to_value(rec, e);
    o.emplace(std::string(info.fields[i].key), std::move(e));
  }
  v = Value(std::move(o));
}

}  // namespace qx::bind
