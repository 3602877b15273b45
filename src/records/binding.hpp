#pragma once
// The engine behind every record's JSON forms. Each record declares its fields once, in a
// table of (key, class, member) (tables.hpp); the member's C++ type gives the kind. From that
// one table come the compact and indented writers, the value writer, the text reader (object
// and array forms) and the value reader. Adding a record means adding a table.
//
// Text is read by a pull reader straight into the records; error texts and their positions
// follow the reading rules of the binding (position computed only when an error is raised).
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "list_text.hpp"
#include "numfmt.hpp"
#include "value.hpp"

namespace qx::bind {

inline constexpr int kMaxDepth = 127;

// ---------------------------------------------------------------- text reader

// A JSON number as the value model holds it.
struct Num {
  enum Kind : std::uint8_t { U, I, F } kind = U;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text, std::size_t start = 0)
      : beg(text.data()), p(text.data() + start), end(text.data() + text.size()) {}

  const char* beg;
  const char* p;  // next byte to read
  const char* end;
  int depth = 0;
  std::string msg;     // the error, once one was raised
  std::size_t at = 0;  // bytes consumed when it was raised (its position)
  std::string scratch;
  ListTexts* list_texts = nullptr;  // when set, every non-empty float list is noted there

  void ws() {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  }
  // The next significant byte (after whitespace), or -1 at the end.
  int peek() {
    ws();
    return p < end ? static_cast<unsigned char>(*p) : -1;
  }
  [[nodiscard]] std::size_t consumed() const { return static_cast<std::size_t>(p - beg); }

  // Errors: "read" ones sit at the last byte consumed, "peek" ones at the byte looked at.
  bool fail_at(std::size_t k, std::string m);
  bool fail_read(std::string m) { return fail_at(consumed(), std::move(m)); }
  bool fail_peek(std::string m);
  // The error with its " at line L column C" suffix.
  [[nodiscard]] std::string error_text() const;

  bool read_string(std::string& out);     // at '"'
  bool read_key(std::string_view& key);   // at '"'; a view of the text or of scratch
  bool read_number(Num& n);               // at '-' or a digit
  // At '-' or a digit: a plain decimal ("-0.1234", "12.5") read exactly as read_number and a
  // 32-bit float field read it, without the general grammar; false, with nothing consumed,
  // for anything else (and near the end of the text).
  bool read_plain_f32(float& out);
  bool read_literal(std::string_view word);  // at its first byte
  bool read_null() { return read_literal("null"); }
  bool skip_value();                      // syntax only; keeps the depth limit
  bool read_tree(Value& v);               // builds a JSON value; keeps the depth limit
  // A value of the wrong kind where `expected` was wanted: scalars are consumed first.
  bool fail_type(std::string_view expected);

  // Containers. enter() is called with '[' or '{' peeked.
  bool enter();
  void leave() { --depth; }
  int array_first();   // 1 element follows, 0 the list ended (']' consumed), -1 error
  int array_next();    // after an element, likewise
  bool array_end();    // after the last field of a record's array form
  int object_first();  // 1 a key follows, 0 the object ended ('}' consumed), -1 error
  int object_next();
  bool colon();
  // After the top-level value only whitespace may follow.
  bool finish();

 private:
  bool skip_string();
  bool skip_number();
  bool read_escape(std::string& out);
  bool read_hex4(unsigned& v);
};

namespace plain {
// Digits of a text are read eight at a time from one little-endian word (first byte lowest).
inline std::uint64_t load8(const char* q) {
  std::uint64_t w;
  std::memcpy(&w, q, 8);
  return w;
}
// How many of the word's bytes, from the first, are ASCII digits (8: all).
inline int digit_run(std::uint64_t w) {
  // A digit has high nibble 3, and still has after adding 6 (so its low nibble is at most 9);
  // a carry out of a non-digit byte only reaches the bytes after it.
  const std::uint64_t x = (w & 0xF0F0F0F0F0F0F0F0ULL) | (((w + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4);
  const std::uint64_t y = x ^ 0x3333333333333333ULL;
  return y ? std::countr_zero(y) >> 3 : 8;
}
// The value of the first n (1..7) digits of the word.
inline std::uint32_t digits_value(std::uint64_t w, int n) {
  std::uint64_t v = (w - 0x3030303030303030ULL) << (8 * (8 - n));  // the digits last, zeros before
  v = v * 10 + (v >> 8);                                             // pairs
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >> 32;
  return static_cast<std::uint32_t>(v);
}

// Plain decimals of one integer digit and one to four decimals ("-0.25", "0.1234") are
// numbered 0..kShortDecimals-1 by their digits (the sign aside), for a table over them.
inline constexpr int kShortDecimalBase[] = {0, 0, 100, 1100, 11100};
inline constexpr int kShortDecimals = 111100;

// read_plain_f32 on a bare cursor, for loops that keep it in a register: the end of the
// number, or nullptr. key: the number's place among the short decimals, or -1.
[[gnu::always_inline]] inline const char* plain_f32(const char* q, const char* end, float& out, int& key) {
  // Words are loaded up to 25 bytes past the start.
  if (end - q < 32) return nullptr;
  const bool neg = *q == '-';
  q += neg;
  std::uint64_t ip = 0;
  bool one_digit = true;
  if (*q == '0') {
    ++q;
  } else {
    const std::uint64_t w = plain::load8(q);
    const int n = plain::digit_run(w);
    if (n == 0 || n == 8) return nullptr;
    ip = plain::digits_value(w, n);
    one_digit = n == 1;
    q += n;
  }
  if (*q != '.') return nullptr;
  ++q;
  const std::uint64_t w = plain::load8(q);
  const int n = plain::digit_run(w);
  std::uint32_t frac;
  if (n == 4) {
    // The page's four decimals, as a constant: where the next number starts then follows from
    // a predicted branch instead of waiting for the digits to be counted.
    frac = plain::digits_value(w, 4);
    q += 4;
  } else {
    if (n == 0 || n == 8) return nullptr;
    frac = plain::digits_value(w, n);
    q += n;
  }
  if (*q == 'e' || *q == 'E') return nullptr;
  // As read_number computes it: the digits as one integer (below 10^14, exact in a double)
  // divided by an exact power of ten, then rounded to the nearest float.
  static constexpr std::uint32_t kPow[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  static constexpr double kExact[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  const std::uint64_t digits = ip * kPow[n] + frac;
  const double d = static_cast<double>(digits) / kExact[n];
  out = static_cast<float>(neg ? -d : d);
  key = one_digit && n <= 4 ? kShortDecimalBase[n] + static_cast<int>(digits) : -1;
  return q;
}
[[gnu::always_inline]] inline const char* plain_f32(const char* q, const char* end, float& out) {
  int key;
  return plain_f32(q, end, out, key);
}
}  // namespace plain

inline bool TextReader::read_plain_f32(float& out) {
  const char* e = plain::plain_f32(p, end, out);
  if (!e) return false;
  p = e;
  return true;
}

// Bytes that a string cannot hold verbatim: the quote, the backslash and control bytes.
// The reader copies runs without them; the writer escapes them.
struct SpecialBytes {
  bool t[256]{};
  constexpr SpecialBytes() {
    for (int i = 0; i < 0x20; ++i) t[i] = true;
    t[static_cast<unsigned char>('"')] = true;
    t[static_cast<unsigned char>('\\')] = true;
  }
  bool operator[](char c) const { return t[static_cast<unsigned char>(c)]; }
};
inline constexpr SpecialBytes kSpecial;

// Appends " at line L column C" for the position after k bytes of text.
void append_position(std::string& out, std::string_view text, std::size_t k);

// ---------------------------------------------------------------- value reader context

struct ValueCtx {
  std::string msg;
  bool fail(std::string m) {
    msg = std::move(m);
    return false;
  }
  bool fail_type(const Value& v, std::string_view expected);
};

// What was found, as the error texts name it.
std::string describe(const Value& v);
std::string describe_string(std::string_view s);

// ---------------------------------------------------------------- writer

struct Writer {
  std::string& out;
  int indent = 0;  // spaces per level; 0 writes compact text
  int level = 0;
  // The float lists of the reading the record came from, the next one first: while the lists
  // written are those, one by one, their texts are copied. One that is not ends the copying.
  // Unsynced, the first list written is looked for among them (a run of an album's photos).
  const ListText* reuse = nullptr;
  const ListText* reuse_end = nullptr;
  bool reuse_synced = true;
  void newline() {
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  }
};

void write_string(std::string& out, std::string_view s);
void write_value(Writer& w, const Value& v);

// ---------------------------------------------------------------- field tables

enum class Cls : std::uint8_t {
  Required,   // must be present (both forms)
  Optional,   // may be absent from the object form; its array element must be present
  Defaulted,  // may be absent from either form; takes the member's default
};

struct FieldDesc {
  std::string_view key;
  Cls cls;
  bool (*read_text)(TextReader&, void*);
  bool (*read_value)(ValueCtx&, const Value&, void*);
  void (*write)(Writer&, const void*);
  void (*to_value)(const void*, Value&);
  // False when the written text would hold null where the reader refuses it.
  bool (*writable)(const void*);
};

struct RecordInfo {
  std::string_view name;  // as the texts show it: "struct {name}"
  const FieldDesc* fields;
  std::uint32_t count;
  bool array_form;
};

// Specialised once per record (tables.hpp) with `static constexpr RecordInfo info`.
template <class R>
struct Record;

template <class R>
concept IsRecord = requires { Record<R>::info; };

// Record cores, shared by every record.
bool read_record(TextReader& r, void* rec, const RecordInfo& info);
bool read_object_form(TextReader& r, void* rec, const RecordInfo& info);
bool read_array_form(TextReader& r, void* rec, const RecordInfo& info);
bool record_from_value(ValueCtx& c, const Value& v, void* rec, const RecordInfo& info);
bool record_from_object(ValueCtx& c, const ValueObject& o, void* rec, const RecordInfo& info);
bool record_from_array(ValueCtx& c, const ValueArray& a, void* rec, const RecordInfo& info);
void write_record(Writer& w, const void* rec, const RecordInfo& info);
void write_fields(Writer& w, const void* rec, const RecordInfo& info, bool first);
void record_to_value(const void* rec, const RecordInfo& info, Value& v);
bool record_writable(const void* rec, const RecordInfo& info);
std::string length_text(const RecordInfo& info);
int find_field(const RecordInfo& info, std::string_view key, std::uint32_t hint);

// ---------------------------------------------------------------- kinds: text reading

bool read_kind(TextReader& r, std::string& v);
bool read_kind(TextReader& r, bool& v);
bool read_kind(TextReader& r, float& v);
bool read_kind(TextReader& r, std::uint8_t& v);
bool read_kind(TextReader& r, std::uint16_t& v);
bool read_kind(TextReader& r, std::uint32_t& v);
bool read_kind(TextReader& r, std::uint64_t& v);
bool read_kind(TextReader& r, std::int8_t& v);
bool read_kind(TextReader& r, std::int64_t& v);
bool read_kind(TextReader& r, Value& v);  // opaque: any value
bool read_kind(TextReader& r, std::vector<float>& v);
template <class T>
bool read_kind(TextReader& r, std::optional<T>& v);
template <class T>
bool read_kind(TextReader& r, std::vector<T>& v);
template <IsRecord R>
bool read_kind(TextReader& r, R& v) {
  return read_record(r, &v, Record<R>::info);
}

template <class T>
bool read_kind(TextReader& r, std::optional<T>& v) {
  if (r.peek() == 'n') {
    if (!r.read_null()) return false;
    v.reset();
    return true;
  }
  v = T{};
  return read_kind(r, *v);
}

template <class T>
bool read_kind(TextReader& r, std::vector<T>& v) {
  if (r.peek() != '[') return r.fail_type("a sequence");
  if (!r.enter()) return false;
  v.clear();
  int s = r.array_first();
  while (s == 1) {
    v.emplace_back();
    if (!read_kind(r, v.back())) return false;
    s = r.array_next();
  }
  if (s < 0) return false;
  r.leave();
  return true;
}

// ---------------------------------------------------------------- kinds: value reading

bool from_value(ValueCtx& c, const Value& v, std::string& out);
bool from_value(ValueCtx& c, const Value& v, bool& out);
bool from_value(ValueCtx& c, const Value& v, float& out);
bool from_value(ValueCtx& c, const Value& v, std::uint8_t& out);
bool from_value(ValueCtx& c, const Value& v, std::uint16_t& out);
bool from_value(ValueCtx& c, const Value& v, std::uint32_t& out);
bool from_value(ValueCtx& c, const Value& v, std::uint64_t& out);
bool from_value(ValueCtx& c, const Value& v, std::int8_t& out);
bool from_value(ValueCtx& c, const Value& v, std::int64_t& out);
bool from_value(ValueCtx& c, const Value& v, Value& out);
template <class T>
bool from_value(ValueCtx& c, const Value& v, std::optional<T>& out);
template <class T>
bool from_value(ValueCtx& c, const Value& v, std::vector<T>& out);
template <IsRecord R>
bool from_value(ValueCtx& c, const Value& v, R& out) {
  return record_from_value(c, v, &out, Record<R>::info);
}

template <class T>
bool from_value(ValueCtx& c, const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  out = T{};
  return from_value(c, v, *out);
}

template <class T>
bool from_value(ValueCtx& c, const Value& v, std::vector<T>& out) {
  const ValueArray* a = v.as_array();
  if (!a) return c.fail_type(v, "a sequence");
  out.clear();
  out.reserve(a->size());
  for (const Value& e : *a) {
    out.emplace_back();
    if (!from_value(c, e, out.back())) return false;
  }
  return true;
}

// ---------------------------------------------------------------- kinds: writing

inline void write_kind(Writer& w, const std::string& v) { write_string(w.out, v); }
inline void write_kind(Writer& w, bool v) { w.out += v ? "true" : "false"; }
inline void write_kind(Writer& w, float v) { append_f32(w.out, v); }
inline void write_kind(Writer& w, std::uint8_t v) { append_u64(w.out, v); }
inline void write_kind(Writer& w, std::uint16_t v) { append_u64(w.out, v); }
inline void write_kind(Writer& w, std::uint32_t v) { append_u64(w.out, v); }
inline void write_kind(Writer& w, std::uint64_t v) { append_u64(w.out, v); }
inline void write_kind(Writer& w, std::int8_t v) { append_i64(w.out, v); }
inline void write_kind(Writer& w, std::int64_t v) { append_i64(w.out, v); }
inline void write_kind(Writer& w, const Value& v) { write_value(w, v); }
void write_kind(Writer& w, const std::vector<float>& v);
template <class T>
void write_kind(Writer& w, const std::optional<T>& v);
template <class T>
void write_kind(Writer& w, const std::vector<T>& v);
template <IsRecord R>
void write_kind(Writer& w, const R& v) {
  write_record(w, &v, Record<R>::info);
}

template <class T>
void write_kind(Writer& w, const std::optional<T>& v) {
  if (v) write_kind(w, *v);
  else w.out += "null";
}

template <class T>
void write_kind(Writer& w, const std::vector<T>& v) {
  if (v.empty()) {
    w.out += "[]";
    return;
  }
  w.out += '[';
  ++w.level;
  bool first = true;
  for (const T& e : v) {
    if (!first) w.out += ',';
    first = false;
    if (w.indent) w.newline();
    write_kind(w, e);
  }
  --w.level;
  if (w.indent) w.newline();
  w.out += ']';
}

// ---------------------------------------------------------------- kinds: value form

inline void to_value(const std::string& v, Value& out) { out = Value(v); }
inline void to_value(bool v, Value& out) { out = Value(v); }
inline void to_value(float v, Value& out) {
  if (std::isfinite(v)) out = Value(static_cast<double>(v));
  else out = Value(nullptr);
}
inline void to_value(std::uint8_t v, Value& out) { out = Value(static_cast<std::uint64_t>(v)); }
inline void to_value(std::uint16_t v, Value& out) { out = Value(static_cast<std::uint64_t>(v)); }
inline void to_value(std::uint32_t v, Value& out) { out = Value(static_cast<std::uint64_t>(v)); }
inline void to_value(std::uint64_t v, Value& out) { out = Value(v); }
inline void to_value(std::int8_t v, Value& out) { out = Value(static_cast<std::int64_t>(v)); }
inline void to_value(std::int64_t v, Value& out) { out = Value(v); }
inline void to_value(const Value& v, Value& out) { out = v; }
template <class T>
void to_value(const std::optional<T>& v, Value& out);
template <class T>
void to_value(const std::vector<T>& v, Value& out);
template <IsRecord R>
void to_value(const R& v, Value& out) {
  record_to_value(&v, Record<R>::info, out);
}

template <class T>
void to_value(const std::optional<T>& v, Value& out) {
  if (v) to_value(*v, out);
  else out = Value(nullptr);
}

template <class T>
void to_value(const std::vector<T>& v, Value& out) {
  ValueArray a(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) to_value(v[i], a[i]);
  out = Value(std::move(a));
}

// ---------------------------------------------------------------- kinds: writability

// A non-finite float is written as null, which a float field or list element refuses on
// read; an optional float written as null reads back as none, so it is fine.
template <class T>
bool writable(const T&) {
  return true;
}
inline bool writable(float v) { return std::isfinite(v); }
inline bool writable(const std::optional<float>&) { return true; }
template <class T>
bool writable(const std::optional<T>& v);
template <class T>
bool writable(const std::vector<T>& v);
template <IsRecord R>
bool writable(const R& v) {
  return record_writable(&v, Record<R>::info);
}
template <class T>
bool writable(const std::optional<T>& v) {
  return !v || writable(*v);
}
template <class T>
bool writable(const std::vector<T>& v) {
  for (const T& e : v)
    if (!writable(e)) return false;
  return true;
}

// ---------------------------------------------------------------- table entries

template <class C, class T>
C class_of(T C::*);
template <class C, class T>
T type_of(T C::*);

// One table entry: the key, the class and the member; the member's type gives the kind.
template <auto M>
constexpr FieldDesc field(std::string_view key, Cls cls = Cls::Required) {
  using C = decltype(class_of(M));
  return FieldDesc{
      key,
      cls,
      [](TextReader& r, void* p) { return read_kind(r, static_cast<C*>(p)->*M); },
      [](ValueCtx& c, const Value& v, void* p) { return from_value(c, v, static_cast<C*>(p)->*M); },
      [](Writer& w, const void* p) { write_kind(w, static_cast<const C*>(p)->*M); },
      [](const void* p, Value& v) { to_value(static_cast<const C*>(p)->*M, v); },
      [](const void* p) { return writable(static_cast<const C*>(p)->*M); },
  };
}

template <std::size_t N>
constexpr RecordInfo record(std::string_view name, const FieldDesc (&fields)[N], bool array_form = true) {
  static_assert(N <= 64, "the seen-mask holds 64 fields");
  return RecordInfo{name, fields, static_cast<std::uint32_t>(N), array_form};
}

// ---------------------------------------------------------------- whole texts

// Reads one whole text as T: the value, then only whitespace.
template <class T>
bool read_whole(std::string_view text, T& out, std::string& err) {
  TextReader r(text);
  if (read_kind(r, out) && r.finish()) return true;
  err = r.error_text();
  return false;
}

template <class T>
void write_compact(const T& v, std::string& out) {
  Writer w{out};
  write_kind(w, v);
}

}  // namespace qx::bind
