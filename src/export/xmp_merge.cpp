// A small reader of RDF/XML as XMP packets hold it: the rdf:RDF element, its rdf:Description
// blocks, their properties (attributes and child elements) and the namespaces in scope. The
// merge copies what it keeps byte for byte from the old packet, so nothing it does not
// understand is rewritten.
#include "export/xmp_merge.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "records/text.hpp"

namespace qx {
namespace {

// Names are matched by these URIs, character for character, so a packet may bind them to whatever
// prefixes it likes.
constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kMetaNs = "adobe:ns:meta/";
constexpr std::string_view kXmpNs = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kDynamicMediaNs = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";
constexpr auto npos = std::string_view::npos;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool all_space(std::string_view t) { return std::ranges::all_of(t, is_space); }
// Bytes from 0x80 up are accepted unexamined, which keeps multi-byte UTF-8 names in one piece.
bool is_name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.';
}
bool is_name_start(char c) { return is_name_char(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.'; }

// Takes what stands between "&#" and ";". For "xE9" the loop computes 14 * 16 + 9 = 233.
std::optional<std::uint32_t> char_ref(std::string_view digits) {
  const bool hex = digits.starts_with('x');
  if (hex) digits.remove_prefix(1);
  // Eight digits are at most 0xFFFFFFFF in hex and 99999999 in decimal, so cp cannot overflow
  // below.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : digits) {
    std::uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
    else return std::nullopt;
    cp = cp * (hex ? 16 : 10) + d;
  }
  // Zero, surrogates and values past the end of Unicode are not characters XML can refer to.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// Text with its predefined and numeric references replaced; nothing for a '<' or another reference.
std::optional<std::string> decode(std::string_view raw) {
  // The text is scanned once and replacements are not scanned again: "&amp;lt;" gives "&lt;", not
  // "<".
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '<') return std::nullopt;
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const auto semi = raw.find(';', i);
    if (semi == npos) return std::nullopt;
    const std::string_view ref = raw.substr(i + 1, semi - i - 1);
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (auto cp = ref.starts_with('#') ? char_ref(ref.substr(1)) : std::nullopt) append_utf8(out, *cp);
    else return std::nullopt;
    i = semi + 1;
  }
  return out;
}

// The two views point into the packet text, which must outlive the attribute; the decoded value is
// a copy.
struct RawAttr {
  std::string_view qname;
  std::string_view raw;  // from the white space before the name to the closing quote
  std::string value;     // references replaced
};

enum class Kind { text, cdata, start, empty, end, other };  // other: a comment or a processing instruction
// One Item is refilled by each call of Lexer::next. Its qname views the packet rather than the
// Item, so a caller may keep that view after the next call.
struct Item {
  Kind kind = Kind::other;
  std::size_t begin = 0, end = 0;
  std::string_view qname;
  std::vector<RawAttr> attrs;
};
// The readers here treat eof like bad: a packet must reach the end tag of its rdf:RDF to be
// accepted.
enum class Lex { item, eof, bad };

// Cuts the packet into tags, text and passed-over constructs in one forward pass. It does not
// check that tags nest or that prefixes are bound; the readers do that with their own stacks and a
// Scope. After bad the position is of no use, and callers give up on the packet.
class Lexer {
 public:
  Lexer(std::string_view s, std::size_t from) : s_(s), pos_(from) {}
  [[nodiscard]] std::size_t pos() const { return pos_; }

  Lex next(Item& it) {
    it.attrs.clear();
    it.qname = {};
    it.begin = pos_;
    if (pos_ >= s_.size()) return Lex::eof;
    const std::string_view rest = s_.substr(pos_);
    if (rest.front() != '<') {
      const auto lt = s_.find('<', pos_);
      pos_ = lt == npos ? s_.size() : lt;
      // Decoded just to validate it; the result is dropped. An entity that XML does not predefine,
      // such as "&nbsp;", makes the whole packet unreadable.
      if (!decode(s_.substr(it.begin, pos_ - it.begin))) return Lex::bad;
      it.kind = Kind::text;
    } else if (rest.starts_with("<!--")) {
      // The search starts after the four opening characters, so the dashes of "<!-->" do not also
      // close the comment.
      if (!skip_past(4, "-->")) return Lex::bad;
      it.kind = Kind::other;
    } else if (rest.starts_with("<![CDATA[")) {
      if (!skip_past(9, "]]>")) return Lex::bad;
      it.kind = Kind::cdata;
    } else if (rest.starts_with("<!")) {
      return Lex::bad;  // a document type, and with it entities of its own
    } else if (rest.starts_with("<?")) {
      if (!skip_past(2, "?>")) return Lex::bad;
      it.kind = Kind::other;
    } else if (rest.starts_with("</")) {
      pos_ += 2;
      it.qname = name();
      skip_space();
      if (it.qname.empty() || pos_ >= s_.size() || s_[pos_] != '>') return Lex::bad;
      ++pos_;
      it.kind = Kind::end;
    } else if (!tag(it)) {
      return Lex::bad;
    }
    it.end = pos_;
    return Lex::item;
  }

 private:
  bool tag(Item& it) {
    ++pos_;
    it.qname = name();
    if (it.qname.empty()) return false;
    for (;;) {
      // Taken before the white space, so that raw includes it and append_kept can copy attributes
      // one after another without adding separators.
      const std::size_t attr_begin = pos_;
      skip_space();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == '>') {
        ++pos_;
        it.kind = Kind::start;
        return true;
      }
      if (s_.substr(pos_).starts_with("/>")) {
        pos_ += 2;
        it.kind = Kind::empty;
        return true;
      }
      if (pos_ == attr_begin) return false;  // attributes are set apart by white space
      const std::string_view attr = name();
      if (attr.empty()) return false;
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != '=') return false;
      ++pos_;
      skip_space();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return false;
      const char quote = s_[pos_++];
      const auto close = s_.find(quote, pos_);
      if (close == npos) return false;
      auto value = decode(s_.substr(pos_, close - pos_));
      if (!value) return false;
      pos_ = close + 1;
      it.attrs.push_back(RawAttr{attr, s_.substr(attr_begin, pos_ - attr_begin), std::move(*value)});
    }
  }
  // Gives an empty view and does not move when no name starts here; callers take that as
  // malformed.
  std::string_view name() {
    const std::size_t b = pos_;
    if (pos_ < s_.size() && is_name_start(s_[pos_]))
      while (++pos_ < s_.size() && is_name_char(s_[pos_])) {
      }
    return s_.substr(b, pos_ - b);
  }
  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  bool skip_past(std::size_t opener, std::string_view closer) {
    const auto at = s_.find(closer, pos_ + opener);
    if (at == npos) return false;
    pos_ = at + closer.size();
    return true;
  }

  std::string_view s_;
  std::size_t pos_;
};

bool is_declaration(std::string_view qname) { return qname == "xmlns" || qname.starts_with("xmlns:"); }

// decl keeps the original spelling so that the declaration can be copied onto another element.
struct Binding {
  std::string_view prefix;  // empty for the default namespace
  std::string uri;
  std::string_view decl;  // the declaring attribute as written
};

// A stack of namespace declarations. A reader takes mark() before entering an element and pops to
// it on leaving, which removes exactly what that element declared.
class Scope {
 public:
  [[nodiscard]] std::size_t mark() const { return bindings_.size(); }
  void pop(std::size_t mark) { bindings_.resize(mark); }
  bool declare(const std::vector<RawAttr>& attrs) {
    for (const auto& a : attrs) {
      if (!is_declaration(a.qname)) continue;
      // Drops the six characters of "xmlns:", so "xmlns:dc" binds "dc"; a plain "xmlns" binds the
      // empty prefix. An empty value is allowed there and turns the default namespace off.
      const std::string_view prefix = a.qname == "xmlns" ? std::string_view{} : a.qname.substr(6);
      if (a.qname != "xmlns" && (prefix.empty() || a.value.empty())) return false;  // a prefix cannot be undeclared
      bindings_.push_back(Binding{prefix, a.value, a.raw});
    }
    return true;
  }
  [[nodiscard]] std::optional<std::string> uri(std::string_view prefix) const {
    if (prefix == "xml") return std::string(kXmlNs);
    // Searched from the newest binding back, so an inner declaration hides an outer one of the
    // same prefix.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->prefix == prefix) return it->uri;
    if (prefix.empty()) return std::string();  // no default namespace
    return std::nullopt;
  }
  [[nodiscard]] const std::vector<Binding>& bindings() const { return bindings_; }

 private:
  std::vector<Binding> bindings_;
};

// Equality compares URI and local part and leaves the prefix out: two packets that bind different
// prefixes to one URI still name the same property.
struct Name {
  std::string uri;
  std::string_view local;
  friend bool operator==(const Name&, const Name&) = default;
};

// Unprefixed attributes are in no namespace; unprefixed elements in the default one.
std::optional<Name> resolve(const Scope& scope, std::string_view qname, bool attribute) {
  const auto colon = qname.find(':');
  const std::string_view prefix = colon == npos ? std::string_view{} : qname.substr(0, colon);
  const std::string_view local = colon == npos ? qname : qname.substr(colon + 1);
  // With a colon, both sides must be non-empty and there can be just one: ":a", "a:" and "a:b:c"
  // are refused.
  if (colon != npos && (prefix.empty() || local.empty() || local.find(':') != npos)) return std::nullopt;
  if (attribute && colon == npos) return Name{std::string(), local};
  auto uri = scope.uri(prefix);
  if (!uri) return std::nullopt;
  return Name{std::move(*uri), local};
}

// The tag's declarations in scope, and its name and attribute names bound.
bool enter(Scope& scope, const Item& it) {
  // Declarations go in first because a tag may use a prefix that it declares itself, as rdf:RDF
  // often does. On failure they stay in the scope, which is harmless since callers then abandon
  // the packet.
  if (!scope.declare(it.attrs) || !resolve(scope, it.qname, false)) return false;
  return std::ranges::all_of(it.attrs, [&](const RawAttr& a) { return is_declaration(a.qname) || resolve(scope, a.qname, true); });
}

// From after a start tag to past its end tag, checking that tags nest and prefixes are bound.
bool skip_element(Lexer& lx, Scope& scope, std::string_view qname) {
  // The list of open tags is explicit instead of recursive, so deep nesting does not use up the
  // call stack. The first mark is taken after the element's own declarations, so the caller has to
  // pop those.
  std::vector<std::pair<std::string_view, std::size_t>> open{{qname, scope.mark()}};
  Item it;
  while (!open.empty()) {
    if (lx.next(it) != Lex::item) return false;
    if (it.kind == Kind::start || it.kind == Kind::empty) {
      const auto mark = scope.mark();
      if (!enter(scope, it)) return false;
      if (it.kind == Kind::start) open.emplace_back(it.qname, mark);
      else scope.pop(mark);
    } else if (it.kind == Kind::end) {
      // End tags must repeat the start tag's name as written, prefix included.
      if (it.qname != open.back().first) return false;
      scope.pop(open.back().second);
      open.pop_back();
    }
  }
  return true;
}

// structural covers rdf: attributes other than about, xml: ones and those without a namespace.
// They are copied along with a kept description but are no reason to keep it.
enum class Role { declaration, about, structural, property };
struct DescAttr {
  std::string_view qname, raw;
  Role role = Role::structural;
  Name name;
};
struct Child {
  std::size_t begin = 0, end = 0;  // with the white space before it
  Name name;
};
// The content offsets, end_tag and children are filled in just for a description with an end tag;
// append_kept returns before using them when empty is set.
struct Description {
  std::string_view qname;
  std::vector<DescAttr> attrs;
  bool empty = false;
  std::size_t content_begin = 0, content_end = 0;
  std::string_view end_tag;
  std::vector<Child> children;
};
struct Rdf {
  std::vector<Binding> outer;  // in scope inside rdf:RDF, outermost first
  std::vector<Description> descriptions;
  std::size_t end = 0;  // the '<' of the end tag of rdf:RDF
};

// What comes between elements: white space, comments and processing instructions pass over,
// other text cannot be there.
enum class Gap { pass, tag, bad };
// End tags also come back as Gap::tag, so callers test for Kind::end themselves. White space is
// judged on the raw text, so a reference such as "&#32;" counts as other text.
Gap gap(std::string_view s, const Item& it) {
  switch (it.kind) {
    case Kind::other:
      return Gap::pass;
    case Kind::text:
      return all_space(s.substr(it.begin, it.end - it.begin)) ? Gap::pass : Gap::bad;
    case Kind::cdata:
      return Gap::bad;
    default:
      return Gap::tag;
  }
}

// Expects the tag already entered in the scope and the lexer just past it. The caller pops the
// tag's declarations afterwards.
std::optional<Description> read_description(std::string_view s, Lexer& lx, Scope& scope, const Item& tag) {
  Description d;
  d.qname = tag.qname;
  d.empty = tag.kind == Kind::empty;
  for (const auto& a : tag.attrs) {
    DescAttr da{a.qname, a.raw, Role::structural, {}};
    if (is_declaration(a.qname)) {
      da.role = Role::declaration;
    } else {
      auto n = resolve(scope, a.qname, true);
      if (!n) return std::nullopt;
      if (n->uri == kRdfNs) da.role = n->local == "about" ? Role::about : Role::structural;
      else if (n->uri.empty() || n->uri == kXmlNs) da.role = Role::structural;
      else da.role = Role::property;
      da.name = std::move(*n);
    }
    d.attrs.push_back(std::move(da));
  }
  if (d.empty) return d;
  d.content_begin = lx.pos();
  std::size_t last = d.content_begin;
  Item it;
  for (;;) {
    if (lx.next(it) != Lex::item) return std::nullopt;
    if (const Gap g = gap(s, it); g != Gap::tag) {
      if (g == Gap::bad) return std::nullopt;
      continue;
    }
    if (it.kind == Kind::end) {
      if (it.qname != d.qname) return std::nullopt;
      d.content_end = it.begin;
      d.end_tag = s.substr(it.begin, it.end - it.begin);
      return d;
    }
    // A property: the element with the white space before it.
    Child c;
    // The start moves back over the white space, but not past the previous child, so removing a
    // property takes its indentation along and ranges do not overlap. A comment in front stops the
    // move and stays in the output.
    c.begin = it.begin;
    while (c.begin > last && is_space(s[c.begin - 1])) --c.begin;
    const auto mark = scope.mark();
    if (!enter(scope, it)) return std::nullopt;
    // enter has just resolved this same name, so the optional holds a value.
    c.name = *resolve(scope, it.qname, false);
    if (it.kind == Kind::start && !skip_element(lx, scope, it.qname)) return std::nullopt;
    scope.pop(mark);
    c.end = last = lx.pos();
    d.children.push_back(std::move(c));
  }
}

std::optional<Rdf> read_rdf(std::string_view s) {
  // A byte order mark is stepped over, not cut off, so offsets still count from the start of s.
  Lexer lx(s, s.starts_with("\xEF\xBB\xBF") ? 3 : 0);
  Scope scope;
  Item it;
  // The elements around rdf:RDF (x:xmpmeta, or none).
  std::vector<std::pair<std::string_view, std::size_t>> open;
  for (;;) {
    if (lx.next(it) != Lex::item) return std::nullopt;
    if (const Gap g = gap(s, it); g != Gap::tag) {
      if (g == Gap::bad) return std::nullopt;
      continue;
    }
    if (it.kind == Kind::end) {
      if (open.empty() || open.back().first != it.qname) return std::nullopt;
      scope.pop(open.back().second);
      open.pop_back();
      continue;
    }
    const auto mark = scope.mark();
    if (!enter(scope, it)) return std::nullopt;
    const Name n = *resolve(scope, it.qname, false);
    // An empty rdf:RDF is passed over here too; with no other one the loop runs to the end of the
    // text and the packet is refused.
    if (it.kind == Kind::empty) {
      scope.pop(mark);
      continue;
    }
    // Leaves with the declarations of rdf:RDF still in scope and the lexer just inside it, as the
    // next loop and rdf.outer need.
    if (n.uri == kRdfNs && n.local == "RDF") break;
    open.emplace_back(it.qname, mark);
  }
  // Saved because the next call of the lexer overwrites it.
  const std::string_view rdf_qname = it.qname;
  Rdf rdf;
  // A copy, since descriptions push and pop their own bindings on the scope afterwards.
  rdf.outer = scope.bindings();
  for (;;) {
    if (lx.next(it) != Lex::item) return std::nullopt;
    if (const Gap g = gap(s, it); g != Gap::tag) {
      if (g == Gap::bad) return std::nullopt;
      continue;
    }
    if (it.kind == Kind::end) {
      if (it.qname != rdf_qname) return std::nullopt;
      // Reading stops at this tag; merge_xmp_packet inserts the kept blocks in front of this
      // offset.
      rdf.end = it.begin;
      return rdf;
    }
    const auto mark = scope.mark();
    if (!enter(scope, it)) return std::nullopt;
    const Name n = *resolve(scope, it.qname, false);
    if (n.uri != kRdfNs || n.local != "Description") return std::nullopt;  // typed nodes are not XMP
    auto d = read_description(s, lx, scope, it);
    if (!d) return std::nullopt;
    scope.pop(mark);
    rdf.descriptions.push_back(std::move(*d));
  }
}

// The description without the properties we own, or nothing when no other property is left.
void append_kept(std::string& out, std::string_view s, const Description& d, const std::vector<Binding>& outer,
                 const std::vector<Name>& owned) {
  auto is_owned = [&](const Name& n) { return std::ranges::find(owned, n) != owned.end(); };
  // A property may be an attribute or a child element, and both forms are compared by Name. A
  // description holding just rdf:about and xmp:Rating is dropped whole.
  const bool keeps =
      std::ranges::any_of(d.attrs, [&](const DescAttr& a) { return a.role == Role::property && !is_owned(a.name); }) ||
      std::ranges::any_of(d.children, [&](const Child& c) { return !is_owned(c.name); });
  if (!keeps) return;
  out += "  <";
  out += d.qname;
  for (const auto& a : d.attrs) {
    if (a.role == Role::about) {
      // One subject for the whole packet, as ours names it.
      out += ' ';
      out += a.qname;
      out += "=\"\"";
    } else if (a.role != Role::property || !is_owned(a.name)) {
      // Declarations and structural attributes go through as well, since the kept properties may
      // depend on them.
      out += a.raw;
    }
  }
  // Declarations it relied on from the elements around it, which ours replace.
  for (std::size_t i = 0; i < outer.size(); ++i) {
    // Bindings run from outermost to innermost, so one that has a later binding of the same prefix
    // was hidden inside rdf:RDF and is skipped.
    const Binding& b = outer[i];
    const auto same_prefix = [&](const Binding& o) { return o.prefix == b.prefix; };
    if (std::any_of(outer.begin() + static_cast<std::ptrdiff_t>(i) + 1, outer.end(), same_prefix)) continue;
    const bool declared_here = std::ranges::any_of(d.attrs, [&](const DescAttr& a) {
      return a.role == Role::declaration && (a.qname == "xmlns" ? std::string_view{} : a.qname.substr(6)) == b.prefix;
    });
    // Our packet declares x and rdf around the place of insertion, so these need no copy. If the
    // old packet bound either prefix to another URI, its declaration is carried over. For example,
    // an xmlns:dc on the old x:xmpmeta moves onto this description.
    const bool ours = (b.prefix == "x" && b.uri == kMetaNs) || (b.prefix == "rdf" && b.uri == kRdfNs);
    if (declared_here || ours) continue;
    std::string_view decl = b.decl;
    while (!decl.empty() && is_space(decl.front())) decl.remove_prefix(1);
    out += "\n    ";
    out += decl;
  }
  if (d.empty) {
    out += "/>\n";
    return;
  }
  out += '>';
  // Copies the stretches between owned children. With children A, B and C and B owned, the output
  // runs from the content's start to the beginning of B, then from the end of B to the end tag,
  // comments included.
  std::size_t from = d.content_begin;
  for (const auto& c : d.children) {
    if (!is_owned(c.name)) continue;
    out += s.substr(from, c.begin - from);
    from = c.end;
  }
  out += s.substr(from, d.content_end - from);
  out += d.end_tag;
  out += '\n';
}

}  // namespace

std::optional<std::string> merge_xmp_packet(std::string_view ours, std::string_view theirs) {
  // Both packets go through the same strict reader, and nothing is merged unless both are
  // understood. The results hold views and offsets into ours and theirs, which are used until the
  // end of this function.
  const auto mine = read_rdf(ours);
  const auto old = read_rdf(theirs);
  if (!mine || !old) return std::nullopt;
  // The user's decision is ours even where this packet leaves a field out.
  std::vector<Name> owned{{std::string(kXmpNs), "Rating"}, {std::string(kXmpNs), "Label"},
                          {std::string(kDynamicMediaNs), "pick"}};
  // Whatever our packet sets replaces the old value, attribute or element. Names may repeat in the
  // list, as Rating does, because it is just searched.
  for (const auto& d : mine->descriptions) {
    for (const auto& a : d.attrs)
      if (a.role == Role::property) owned.push_back(a.name);
    for (const auto& c : d.children) owned.push_back(c.name);
  }
  std::string kept;
  // The old descriptions keep their order and stay separate blocks instead of being folded into
  // ours.
  for (const auto& d : old->descriptions) append_kept(kept, theirs, d, old->outer, owned);
  if (kept.empty()) return std::string(ours);
  // On a line of its own before the end tag of our rdf:RDF.
  std::size_t at = mine->end;
  while (at > 0 && (ours[at - 1] == ' ' || ours[at - 1] == '\t')) --at;
  std::string out;
  out.reserve(ours.size() + kept.size());
  // at has moved back over the spaces or tabs that indent our end tag, so the tag keeps its
  // indentation after the inserted blocks.
  out += ours.substr(0, at);
  out += kept;
  out += ours.substr(at);
  return out;
}

}  // namespace qx
