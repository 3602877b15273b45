// Text writers: string escapes and JSON values (keys in byte order, floats by the 64-bit layout).
#include "binding.hpp"

#include <algorithm>

namespace qx::bind {

namespace {

// Whether any of eight bytes is special: a quote, a backslash or below 0x20. Exact as a yes
// or no (the borrows of the subtraction only reach bytes after a special one).
inline bool any_special8(const char* q) {
  std::uint64_t w;
  std::memcpy(&w, q, 8);
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  const auto zero_byte = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return (zero_byte(w ^ (ones * '"')) | zero_byte(w ^ (ones * '\\')) | ((w - ones * 0x20) & ~w & highs)) != 0;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Paths and names are long runs of plain bytes: passed over a word at a time.
    if (i + 8 <= s.size() && !any_special8(s.data() + i)) {
      i += 7;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kSpecial.t[c]) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// Float lists are most of an album's text: written in one pass into the string's storage.
void write_kind(Writer& w, const std::vector<float>& v) {
  if (w.indent || v.empty()) {
    write_kind<float>(w, v);
    return;
  }
  if (!w.reuse_synced) {
    // Storage is never shared between two lists of one album, so the first match is the list.
    w.reuse = std::find_if(w.reuse, w.reuse_end, [&](const ListText& l) { return l.data == v.data(); });
    w.reuse_synced = true;
  }
  if (w.reuse != w.reuse_end) {
    const ListText& read = *w.reuse;
    if (read.data == v.data() && read.size == v.size()) {
      ++w.reuse;
      if (!read.text.empty()) {
        w.out.append(read.text);
        return;
      }
    } else {
      w.reuse = w.reuse_end;  // no longer the reading's lists in its order
    }
  }
  const std::size_t old = w.out.size();
  w.out.resize_and_overwrite(old + 2 + v.size() * (kMaxF32Text + 1), [&](char* p, std::size_t) {
    char* o = p + old;
    *o++ = '[';
    o = put_f32_list(o, v.data(), v.size());
    *o++ = ']';
    return static_cast<std::size_t>(o - p);
  });
}

void write_value(Writer& w, const Value& v) {
  std::string& out = w.out;
  if (v.is_null()) {
    out += "null";
  } else if (const bool* b = std::get_if<bool>(&v.v)) {
    out += *b ? "true" : "false";
  } else if (const auto* u = std::get_if<std::uint64_t>(&v.v)) {
    append_u64(out, *u);
  } else if (const auto* i = std::get_if<std::int64_t>(&v.v)) {
    append_i64(out, *i);
  } else if (const auto* d = std::get_if<double>(&v.v)) {
    append_f64(out, *d);
  } else if (const auto* s = v.as_string()) {
    write_string(out, *s);
  } else if (const auto* a = v.as_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out += '[';
    ++w.level;
    for (std::size_t k = 0; k < a->size(); ++k) {
      if (k) out += ',';
      if (w.indent) w.newline();
      write_value(w, (*a)[k]);
    }
    --w.level;
    if (w.indent) w.newline();
    out += ']';
  } else if (const auto* o = v.as_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out += '{';
    ++w.level;
    bool first = true;
    for (const auto& [key, val] : *o) {
      if (!first) out += ',';
      first = false;
      if (w.indent) w.newline();
      write_string(out, key);
      out += w.indent ? ": " : ":";
      write_value(w, val);
    }
    --w.level;
    if (w.indent) w.newline();
    out += '}';
  }
}

}  // namespace qx::bind
