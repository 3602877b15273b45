// The records' public JSON operations, all driven by the field tables.
#include "json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "tables.hpp"

namespace qx {

using bind::Record;
using bind::TextReader;

namespace {

template <class T>
Result<T> read_text_whole(std::string_view text) {
  // Value-initialized, so whatever the reader leaves untouched keeps its default. On failure the
  // partly filled record is dropped and the error text alone leaves.
  T rec{};
  std::string err;
  if (!bind::read_whole(text, rec, err)) return fail(std::move(err));
  return rec;
}

template <class T>
Result<T> value_whole(const Value& v) {
  T rec{};
  bind::ValueCtx c;
  if (!bind::from_value(c, v, rec)) return fail(std::move(c.msg));
  return rec;
}

// The object and array readers alone, for the *_from_value / *_from_array operations.
template <class T, class Form, class Fn>
Result<T> form_whole(const Form& form, Fn read) {
  T rec{};
  bind::ValueCtx c;
  // The reader gets the record as a bare pointer with its field table, so the two must belong to
  // the same T; taking both from T here keeps them paired.
  if (!read(c, form, &rec, Record<T>::info)) return fail(std::move(c.msg));
  return rec;
}
template <class T>
Result<T> object_whole(const ValueObject& o) {
  return form_whole<T>(o, bind::record_from_object);
}
template <class T>
Result<T> array_whole(const ValueArray& a) {
  return form_whole<T>(a, bind::record_from_array);
}

template <class T>
Value value_of(const T& rec) {
  Value v;
  bind::to_value(rec, v);
  return v;
}

std::string summary_error(std::string_view text, std::string msg, std::size_t close_at) {
  bind::append_position(msg, text, close_at);
  return msg;
}

}  // namespace

// ---------------------------------------------------------------- by type

template <class T>
Result<T> read_json(std::string_view text) {
  // An album spreads the summary's keys and its own over one object, so it needs the reader that
  // buffers entries instead of a single field table.
  if constexpr (std::is_same_v<T, Album>) return read_album_file_json(text);
  else return read_text_whole<T>(text);
}

template <class T>
void write_json(const T& rec, std::string& out) {
  if constexpr (std::is_same_v<T, Album>) write_album_json(rec, out);
  else bind::write_compact(rec, out);
}

template <class T>
Value to_value(const T& rec) {
  return value_of(rec);
}

template <class T>
Result<T> value_to(const Value& v) {
  return value_whole<T>(v);
}

template <class T>
Result<T> record_from_object(const ValueObject& o) {
  return object_whole<T>(o);
}

template <class T>
Result<T> record_from_array(const ValueArray& a) {
  return array_whole<T>(a);
}

// The templates are declared in the header but defined here, so a type used elsewhere and not
// listed below compiles and then fails to link. A new record needs its line here as well as its
// field table.
#define QX_RECORD(T)                                              \
  template Result<T> read_json<T>(std::string_view);              \
  template void write_json<T>(const T&, std::string&);            \
  template Value to_value<T>(const T&);                           \
  template Result<T> value_to<T>(const Value&);                   \
  template Result<T> record_from_object<T>(const ValueObject&);   \
  template Result<T> record_from_array<T>(const ValueArray&);
QX_RECORD(Face)
QX_RECORD(Metrics)
QX_RECORD(ExifInfo)
QX_RECORD(UserMark)
QX_RECORD(Edit)
QX_RECORD(Preset)
QX_RECORD(Photo)
QX_RECORD(AlbumSummary)
QX_RECORD(PhotoPatch)
QX_RECORD(ExportMark)
QX_RECORD(ExportOptions)
QX_RECORD(ApiCall)
QX_RECORD(ExportSummary)
QX_RECORD(AnalysisProgress)
QX_RECORD(ExternalApp)
QX_RECORD(ApiReply)
#undef QX_RECORD
// Field kinds that stand alone as command arguments or developer-tool inputs.
#define QX_KIND(...)                                                            \
  template Result<__VA_ARGS__> read_json<__VA_ARGS__>(std::string_view);        \
  template void write_json<__VA_ARGS__>(const __VA_ARGS__&, std::string&);      \
  template Value to_value<__VA_ARGS__>(const __VA_ARGS__&);                     \
  template Result<__VA_ARGS__> value_to<__VA_ARGS__>(const Value&);
QX_KIND(std::string)
QX_KIND(bool)
QX_KIND(float)
QX_KIND(std::uint32_t)
QX_KIND(std::uint64_t)
QX_KIND(std::int64_t)
QX_KIND(Value)
QX_KIND(std::vector<std::string>)
QX_KIND(std::vector<std::uint8_t>)
QX_KIND(std::vector<Face>)
QX_KIND(std::vector<Preset>)
QX_KIND(std::vector<PhotoPatch>)
QX_KIND(std::vector<AlbumSummary>)
QX_KIND(std::optional<Value>)
#undef QX_KIND
template Result<Album> read_json<Album>(std::string_view);
template void write_json<Album>(const Album&, std::string&);

// ---------------------------------------------------------------- albums

void write_album_json(const Album& album, std::string& out) { write_album_json(album, {}, out); }

void write_album_json(const Album& album, const ListTexts& lists, std::string& out) {
  bind::Writer w{out};
  // Empty lists make an empty range, so nothing is copied from an earlier text; the overload
  // without lists relies on this.
  w.reuse = lists.data();
  w.reuse_end = lists.data() + lists.size();
  out += '{';
  // Two field tables fill one JSON object, so the braces are written here and not by either call.
  // The summary goes first, which puts its photo count ahead of the photos, where reserve_photos
  // can find it.
  bind::write_fields(w, &album.summary, Record<AlbumSummary>::info, true);
  bind::write_fields(w, &album, bind::album_rest_info, false);
  out += '}';
}

void write_photos_json(std::span<const Photo> photos, std::size_t from, std::size_t to, const ListTexts& lists,
                       std::string& out) {
  bind::Writer w{out};
  w.reuse = lists.data();
  w.reuse_end = lists.data() + lists.size();
  // Only a run from photo 0 is known to start level with the first noted list; lists given for a
  // later run may begin at another photo.
  w.reuse_synced = from == 0;
  for (std::size_t i = from; i < to; ++i) {
    // The index counts in the whole album, not in the run: [0, 256) opens without a comma and
    // [256, 512) opens with one, so the two texts join as they stand.
    if (i > 0) out += ',';
    bind::write_kind(w, photos[i]);
  }
}

std::string write_album_json(const Album& album) {
  std::string s;
  write_album_json(album, s);
  return s;
}

namespace {

// Room for the photos the summary counts when it comes first, as our documents have it: one
// array instead of one regrown (and moved) photo by photo. A count the text cannot hold (a
// photo takes more than 32 bytes) is not believed.
void reserve_photos(std::vector<Photo>& photos, std::string_view text, const std::vector<AlbumEntry>& entries) {
  // The entries hold just the keys met before the photo list. If the count comes later, nothing is
  // reserved and the list grows as it is read, with the same result.
  for (const AlbumEntry& e : entries) {
    if (e.key != "photoCount") continue;
    std::uint64_t n = 0;
    const std::string_view v = text.substr(e.value_at);
    // Parsing stops at the first non-digit, so the view may run on to the end of the text. A value
    // that does not start with an unsigned number reserves nothing and raises no error here; the
    // summary reader judges it later. For a count of 5000 in a text of 64000 bytes, min(5000,
    // 2000) reserves 2000.
    if (std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc{}) return;
    photos.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, text.size() / 32)));
    return;
  }
}

}  // namespace

// A list noted by the reading is identified by its storage, so no list may move to new storage
// while the album is built: photos and faces move, never copy, when their lists grow.
static_assert(std::is_nothrow_move_constructible_v<Photo> && std::is_nothrow_move_constructible_v<Face>);

namespace {

// The photo list as read_kind reads a list, each run handed on once read.
bool read_photos_in_runs(TextReader& r, std::vector<Photo>& photos, PhotoRuns& runs) {
  // Waits on each way out, early returns included. The photos belong to the caller's album, which
  // is destroyed after a failure and moved out after success, so nobody may still be using a
  // handed run by then. Both callbacks must be set, since an empty settle would throw from this
  // destructor.
  struct Settle {
    PhotoRuns& runs;
    ~Settle() { runs.settle(); }
  } settle{runs};
  ListTexts lists;
  r.list_texts = &lists;
  if (r.peek() != '[') return r.fail_type("a sequence");
  if (!r.enter()) return false;
  photos.clear();
  std::size_t from = 0, run_at = r.consumed();
  // Ends the current run and starts the next where it stopped: with a run of 256, the first call
  // hands photos from 0 and sets from to 256. The byte count is taken before the following comma
  // is read, so that comma counts towards the next run. The moved-from lists are cleared to give
  // the next run a known empty start.
  const auto hand = [&] {
    runs.hand(std::span<const Photo>(photos), from, std::move(lists), r.consumed() - run_at);
    lists.clear();
    from = photos.size();
    run_at = r.consumed();
  };
  int s = r.array_first();
  while (s == 1) {
    // At full capacity the next emplace_back moves every photo, while runs already handed on still
    // point into the old storage. Settling must therefore come before the growth; below capacity
    // the earlier photos stay put and no wait is needed.
    if (photos.size() == photos.capacity()) runs.settle();
    photos.emplace_back();
    if (!bind::read_kind(r, photos.back())) return false;
    if (photos.size() - from == runs.run) hand();
    s = r.array_next();
  }
  if (s < 0) return false;
  r.leave();
  // The remainder: 600 photos in runs of 256 give 256, 256 and 88. An exact multiple leaves
  // nothing here, and an empty list hands on nothing at all.
  if (from < photos.size()) hand();
  // The noted lists are local to this call, but the reader goes on to later keys of the album, so
  // it must not keep pointing at them.
  r.list_texts = nullptr;
  return true;
}

// The end of the object that starts at p: brackets counted outside strings, nothing else
// looked at. Null where the text ends first. Only where its photo then reads whole does this
// count, so a text it misreads fails, and is read whole again.
const char* object_end(const char* p, const char* end) {
  // The caller starts at a '{', so depth is 1 before any closer is met, and the return to 0 marks
  // the end of that object.
  int depth = 0;
  for (; p < end; ++p) {
    switch (*p) {
      case '"':
        for (;;) {
          p = static_cast<const char*>(std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
          if (!p) return nullptr;
          const char* b = p;
          while (b[-1] == '\\') --b;  // the string's own opening quote stops this
          // The distance from b to p is the number of backslashes before the quote. One, as in \",
          // escapes it and the search goes on; two, as in \\", are an escaped backslash, so the
          // quote ends the string.
          if ((p - b) % 2 == 0) break;
        }
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return p + 1;
        break;
      default:
        break;
    }
  }
  return nullptr;
}

// The photo list delimited, not read: where each element's text lies. The elements must be
// objects, apart only by white space and commas.
bool delimit_photos(TextReader& r, std::vector<TextSpan>& spans) {
  if (r.peek() != '[') return r.fail_type("a sequence");
  if (!r.enter()) return false;
  spans.clear();
  int s = r.array_first();
  while (s == 1) {
    // Other element forms are refused even if the photo reader would take them, because object_end
    // can start only at a brace. The caller then falls back to the whole reading.
    if (r.peek() != '{') return r.fail_peek("a photo to delimit");
    const std::size_t from = r.consumed();
    const char* to = object_end(r.p, r.end);
    if (!to) return r.fail_peek("a photo to delimit");
    // Moves the reader past the skipped object, so array_next finds the comma or closing bracket,
    // and consumed gives the end of a half-open span.
    r.p = to;
    spans.push_back(TextSpan{from, r.consumed()});
    s = r.array_next();
  }
  if (s < 0) return false;
  r.leave();
  return true;
}

// Reads the album in one pass over its keys. Photos and cull are read where they stand; other
// values are skipped and noted by key and offset, then read as the summary once the object has
// closed. The photo list is read in runs if runs is given, else delimited if spans is given, else
// read whole.
Result<Album> read_album_text(std::string_view text, ListTexts* lists, PhotoRuns* runs,
                              std::vector<TextSpan>* spans = nullptr) {
  TextReader r(text);
  r.list_texts = lists;
  Album album;
  auto failed = [&]() -> Result<Album> { return fail(r.error_text()); };
  if (r.peek() != '{') {
    r.fail_type("struct Album");
    return failed();
  }
  if (!r.enter()) return failed();
  bool photos = false, cull = false;
  std::vector<AlbumEntry> entries;
  int s = r.object_first();
  while (s == 1) {
    std::string_view key;
    if (!r.read_key(key)) return failed();
    r.ws();
    if (key == "photos" || key == "cull") {
      bool& seen = key == "photos" ? photos : cull;
      // Repeats of these two keys fail at once. Repeated summary keys are found only after the
      // object closes, by read_album_summary_flat.
      if (seen) {
        r.fail_read("duplicate field `" + std::string(key) + "`");
        return failed();
      }
      seen = true;
      bool is_photos = key == "photos";
      if (is_photos) reserve_photos(album.photos, text, entries);
      if (!r.colon()) return failed();
      const bool read = !is_photos  ? bind::read_kind(r, album.cull)
                        : runs      ? read_photos_in_runs(r, album.photos, *runs)
                        : spans     ? delimit_photos(r, *spans)
                                    : bind::read_kind(r, album.photos);
      if (!read) return failed();
    } else {
      entries.push_back(AlbumEntry{std::string(key), 0});
      if (!r.colon()) return failed();
      r.ws();
      // Taken after the colon and white space, so the offset is the value's first byte and a fresh
      // reader can start there.
      entries.back().value_at = r.consumed();
      if (!r.skip_value()) return failed();
    }
    s = r.object_next();
  }
  if (s < 0) return failed();
  r.leave();
  std::size_t close_at = r.consumed();
  // The order of these checks decides which error is given when several apply: syntax inside the
  // object, then missing photos, then the summary, then text after the closing brace. A missing
  // cull is no error and keeps the album's default.
  if (!photos) {
    r.fail_read("missing field `photos`");
    return failed();
  }
  auto summary = read_album_summary_flat(text, entries, close_at);
  if (!summary) return fail(std::move(summary.error()));
  album.summary = std::move(*summary);
  if (!r.finish()) return failed();
  return album;
}

}  // namespace

Result<Album> read_album_file_json(std::string_view text) { return read_album_text(text, nullptr, nullptr); }

Result<Album> read_album_file_json(std::string_view text, ListTexts& lists) {
  lists.clear();
  auto album = read_album_text(text, &lists, nullptr);
  // Noted lists are identified by storage inside the album, which no longer exists after a
  // failure, so none may be left for a writer.
  if (!album) lists.clear();
  return album;
}

Result<Album> read_album_file_json(std::string_view text, PhotoRuns& runs) { return read_album_text(text, nullptr, &runs); }

Result<Album> read_album_file_json(std::string_view text, std::vector<TextSpan>& photo_spans) {
  return read_album_text(text, nullptr, nullptr, &photo_spans);
}

bool read_listed_photo(std::string_view text, TextSpan span, Photo& out) {
  // The view is cut at the photo's end but still starts at the text's beginning, so offsets stay
  // those of the whole text. A photo that reads well yet stops short of span.to is refused, as its
  // delimiting and its reading disagree.
  TextReader r(text.substr(0, span.to), span.from);
  r.depth = 2;  // inside the album and its list, as the whole reading reads it
  return bind::read_kind(r, out) && r.consumed() == span.to;
}

Result<AlbumSummary> read_album_summary_flat(std::string_view text, const std::vector<AlbumEntry>& entries,
                                             std::size_t close_at) {
  const bind::RecordInfo& info = Record<AlbumSummary>::info;
  AlbumSummary sum;
  // One bit for each field index, so field 3 sets bit value 8. This holds only while the summary's
  // table has at most 64 fields.
  std::uint64_t seen = 0;
  for (const AlbumEntry& e : entries) {
    int f = bind::find_field(info, e.key, info.count);
    // Keys not in the table are passed over, even when repeated.
    if (f < 0) continue;
    std::uint64_t bit = std::uint64_t{1} << f;
    if (seen & bit) return fail(summary_error(text, "duplicate field `" + e.key + "`", close_at));
    seen |= bit;
    // Each value gets its own reader at its noted offset, and depth 1 stands for the album object
    // around it. What follows the value needs no check here, as read_album_text has already
    // stepped over it.
    TextReader r(text, e.value_at);
    r.depth = 1;
    if (!info.fields[f].read_text(r, &sum)) return fail(summary_error(text, std::move(r.msg), close_at));
  }
  for (std::uint32_t i = 0; i < info.count; ++i)
    if (info.fields[i].cls == bind::Cls::Required && !(seen & (std::uint64_t{1} << i)))
      return fail(summary_error(text, "missing field `" + std::string(info.fields[i].key) + "`", close_at));
  return sum;
}

Result<AlbumSummary> read_album_summary_json(std::string_view text) { return read_text_whole<AlbumSummary>(text); }
Result<Photo> read_photo_json(std::string_view text) { return read_text_whole<Photo>(text); }

std::string write_album_summary_list_json(const std::vector<AlbumSummary>& list) {
  std::string s;
  bind::write_compact(list, s);
  return s;
}

Value photo_to_value(const Photo& photo) { return value_of(photo); }

// Covers the same two tables that write_album_json writes, so a table added there must be added
// here too. Ask before writing, since the writer itself returns no failure.
bool album_is_writable(const Album& album) {
  return bind::record_writable(&album.summary, Record<AlbumSummary>::info) &&
         bind::record_writable(&album, bind::album_rest_info);
}

// ---------------------------------------------------------------- small records

Result<Face> read_face_json(std::string_view text) { return read_text_whole<Face>(text); }
Result<Face> face_from_value(const ValueObject& o) { return object_whole<Face>(o); }
Result<Face> face_from_array(const ValueArray& a) { return array_whole<Face>(a); }
Result<UserMark> user_mark_from_value(const ValueObject& o) { return object_whole<UserMark>(o); }
Result<UserMark> user_mark_from_array(const ValueArray& a) { return array_whole<UserMark>(a); }

// ---------------------------------------------------------------- edits and presets

void write_edit_json(const Edit& edit, std::string& out) { bind::write_compact(edit, out); }
Result<Edit> read_edit_json(std::string_view text) { return read_text_whole<Edit>(text); }
Value edit_to_value(const Edit& edit) { return value_of(edit); }
Result<Edit> edit_from_value(const ValueObject& o) { return object_whole<Edit>(o); }

// The settings are listed by hand and not taken from the field table, so a setting added to Edit
// but not here would leave an edit that uses it counted as neutral.
bool is_neutral_edit(const Edit& e) {
  // auto and preset are labels, not settings: they are not examined.
  const float settings[] = {e.exposure, e.contrast, e.highlights, e.shadows, e.whites, e.blacks,
                            e.temp,     e.tint,     e.vibrance,   e.saturation, e.clarity, e.vignette,
                            e.skin,     e.eyeBags,  e.teeth,      e.eyes,    e.angle};
  // Written as a negated equality so that NaN counts as a setting, while -0.0 equals zero and
  // stays neutral.
  for (float v : settings)
    if (!(v == 0.0f)) return false;
  return !e.aspect && !e.grayscale;
}

std::string write_preset_list_json(const std::vector<Preset>& presets) {
  std::string s;
  bind::write_compact(presets, s);
  return s;
}

std::string write_presets_file_json(const std::vector<Preset>& presets) {
  std::string s;
  bind::Writer w{s, 2};
  bind::write_kind(w, presets);
  return s;
}

Result<std::vector<Preset>> read_preset_list_json(std::string_view text) {
  return read_text_whole<std::vector<Preset>>(text);
}

// ---------------------------------------------------------------- results and events

std::string write_export_summary_json(const ExportSummary& s) { return write_json(s); }

EventText write_analysis_progress_json(std::string_view event, const AnalysisProgress& p) {
  return EventText{std::string(event), write_json(p)};
}

std::string write_app_list_json(const std::vector<ExternalApp>& apps) {
  std::string s;
  bind::write_compact(apps, s);
  return s;
}

std::string write_api_reply_json(const ApiReply& r) { return write_json(r); }

namespace {
// Members in the map's own iteration order; consumers look them up by key.
template <class Map, class WriteValue>
std::string write_id_map(const Map& m, WriteValue write_val) {
  std::string s = "{";
  bool first = true;
  for (const auto& [id, val] : m) {
    if (!first) s += ',';
    first = false;
    bind::write_string(s, id);
    s += ':';
    write_val(val, s);
  }
  s += '}';
  return s;
}
}  // namespace

// Each edit is appended straight to the map's text, without a string of its own; an empty map
// gives {}.
std::string write_edit_map_json(const std::unordered_map<std::string, Edit>& m) {
  return write_id_map(m, [](const Edit& e, std::string& s) { write_edit_json(e, s); });
}

std::string write_optional_string_map_json(const std::unordered_map<std::string, std::optional<std::string>>& m) {
  return write_id_map(m, [](const std::optional<std::string>& v, std::string& s) {
    bind::Writer w{s};
    bind::write_kind(w, v);
  });
}

// An absent string becomes JSON null, so payloads built from it keep the key instead of dropping
// it.
Value optional_string_value(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

Value photo_analyzed_value(std::string_view album_id, const Photo& photo) {
  ValueObject o;
  o.emplace("albumId", Value(std::string(album_id)));
  o.emplace("photo", photo_to_value(photo));
  return Value(std::move(o));
}

// Both keys are present whatever the arguments hold, so null is how the receiver learns that a
// mask or thumb is absent.
Value save_mask_value(const std::optional<std::string>& mask, const std::optional<std::string>& edited_thumb) {
  ValueObject o;
  o.emplace("mask", optional_string_value(mask));
  o.emplace("editedThumb", optional_string_value(edited_thumb));
  return Value(std::move(o));
}

// ---------------------------------------------------------------- values

Result<Value> parse_value(std::string_view text) { return read_text_whole<Value>(text); }

// Appends without clearing, so the text can be placed inside a larger document; the overload below
// starts from an empty string.
void write_value_json(const Value& v, std::string& out) {
  bind::Writer w{out};
  bind::write_value(w, v);
}

std::string write_value_json(const Value& v) {
  std::string s;
  write_value_json(v, s);
  return s;
}

}  // namespace qx
