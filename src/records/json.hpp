#pragma once
// JSON forms of the records: compact and indented text, the value form, and the readers.
// Readers return the record or one error text (with " at line L column C" when read from text).
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "list_text.hpp"
#include "records.hpp"
#include "value.hpp"

namespace qx {

// --- any record, by type: instantiated for every record of records.hpp (Album: text only)
// and for the field kinds that commands take as arguments (json.cpp lists them). A record
// without a named wrapper below is read and written through these alone.
// Whole text to record: the value, then only whitespace.
template <class T>
[[nodiscard]] Result<T> read_json(std::string_view text);
// Compact text, appended to out.
template <class T>
void write_json(const T& rec, std::string& out);
template <class T>
[[nodiscard]] std::string write_json(const T& rec) {
  std::string s;
  write_json(rec, s);
  return s;
}
// Value form: every field, 32-bit floats as the 64-bit float of the same value.
template <class T>
[[nodiscard]] Value to_value(const T& rec);
// Value reader: an object by the object form, an array by the array form; errors without position.
template <class T>
[[nodiscard]] Result<T> value_to(const Value& v);
// The object and array readers alone.
template <class T>
[[nodiscard]] Result<T> record_from_object(const ValueObject& o);
template <class T>
[[nodiscard]] Result<T> record_from_array(const ValueArray& a);

// --- albums and photos
// Appends the album document text to out (reserve it from the previous document size).
void write_album_json(const Album& album, std::string& out);
[[nodiscard]] std::string write_album_json(const Album& album);
[[nodiscard]] Result<Album> read_album_file_json(std::string_view text);
// The same reading, noting the album's float lists in lists (list_text.hpp); with those, an
// album left unchanged is written again to the same bytes, its lists copied from the text
// (which must outlive the writing) where they were already as the writer makes them.
[[nodiscard]] Result<Album> read_album_file_json(std::string_view text, ListTexts& lists);
void write_album_json(const Album& album, const ListTexts& lists, std::string& out);
// Photos [from, to) of the album read with lists, each after a comma but the album's first:
// runs of them, joined in order, are the album text's photo list.
void write_photos_json(std::span<const Photo> photos, std::size_t from, std::size_t to, const ListTexts& lists,
                       std::string& out);
// A large album's photos handed on while the rest is still read, to be written meanwhile.
// hand gets each run of `run` photos (the last one shorter) once read: the photos read so far,
// where the run starts, the float lists noted in the run (moved out of the reading's own) and
// how many bytes of text the run took. The photos stay where they are until settle returns,
// which waits until nothing handed on uses them: the reading calls it before its photos move
// to larger storage and before it ends, whether it failed or not.
struct PhotoRuns {
  std::size_t run = 256;
  std::function<void(std::span<const Photo> read, std::size_t from, ListTexts lists, std::size_t bytes)> hand;
  std::function<void()> settle;
};
[[nodiscard]] Result<Album> read_album_file_json(std::string_view text, PhotoRuns& runs);
// The album with its photo list delimited, not read: photos stays empty and photo_spans gets
// each photo's place in the text, for read_listed_photo to read them apart (on many threads).
// Where this or any photo fails, read_album_file_json(text) gives the error of the whole reading.
struct TextSpan {
  std::size_t from = 0, to = 0;
};
[[nodiscard]] Result<Album> read_album_file_json(std::string_view text, std::vector<TextSpan>& photo_spans);
// One photo of a delimited list, read as the whole reading reads it; false where it does not read.
[[nodiscard]] bool read_listed_photo(std::string_view text, TextSpan span, Photo& out);
[[nodiscard]] Result<AlbumSummary> read_album_summary_json(std::string_view text);
[[nodiscard]] Result<Photo> read_photo_json(std::string_view text);
// An album object's entries other than "photos" and "cull", in text order, as the album
// reader buffers them: the key and where its value starts in the text.
struct AlbumEntry {
  std::string key;
  std::size_t value_at = 0;
};
// The summary from buffered entries; every error carries the position after close_at bytes
// (the album's closing brace).
[[nodiscard]] Result<AlbumSummary> read_album_summary_flat(std::string_view text,
                                                           const std::vector<AlbumEntry>& entries,
                                                           std::size_t close_at);
[[nodiscard]] std::string write_album_summary_list_json(const std::vector<AlbumSummary>& list);
[[nodiscard]] Value photo_to_value(const Photo& photo);
// False when a required float or a float-list element is not finite: such an album would
// be written with "null" where a number must stand and could not be read back.
[[nodiscard]] bool album_is_writable(const Album& album);

// --- faces, measures, capture data, marks
[[nodiscard]] Result<Face> read_face_json(std::string_view text);
[[nodiscard]] Result<Face> face_from_value(const ValueObject& o);
[[nodiscard]] Result<Face> face_from_array(const ValueArray& a);
[[nodiscard]] Result<UserMark> user_mark_from_value(const ValueObject& o);
[[nodiscard]] Result<UserMark> user_mark_from_array(const ValueArray& a);

// --- develop settings and presets
void write_edit_json(const Edit& edit, std::string& out);
[[nodiscard]] Result<Edit> read_edit_json(std::string_view text);
[[nodiscard]] Value edit_to_value(const Edit& edit);
[[nodiscard]] Result<Edit> edit_from_value(const ValueObject& o);
[[nodiscard]] bool is_neutral_edit(const Edit& edit);
[[nodiscard]] std::string write_preset_list_json(const std::vector<Preset>& presets);
[[nodiscard]] std::string write_presets_file_json(const std::vector<Preset>& presets);
// A presets file's list (text form).
[[nodiscard]] Result<std::vector<Preset>> read_preset_list_json(std::string_view text);

// --- results and events
[[nodiscard]] std::string write_export_summary_json(const ExportSummary& s);
struct EventText { std::string name; std::string payload; };
[[nodiscard]] EventText write_analysis_progress_json(std::string_view event, const AnalysisProgress& p);
[[nodiscard]] std::string write_app_list_json(const std::vector<ExternalApp>& apps);
[[nodiscard]] std::string write_api_reply_json(const ApiReply& r);
[[nodiscard]] std::string write_edit_map_json(const std::unordered_map<std::string, Edit>& m);
[[nodiscard]] std::string write_optional_string_map_json(
    const std::unordered_map<std::string, std::optional<std::string>>& m);
[[nodiscard]] Value optional_string_value(const std::optional<std::string>& s);
// The "photo-analyzed" payload: {albumId, photo} as a value.
[[nodiscard]] Value photo_analyzed_value(std::string_view album_id, const Photo& photo);
// The save_mask result: {mask, editedThumb} as a value (written editedThumb first).
[[nodiscard]] Value save_mask_value(const std::optional<std::string>& mask,
                                    const std::optional<std::string>& edited_thumb);

// --- JSON values
// Parses text into a value (last duplicate key wins, depth 127); errors carry the position.
[[nodiscard]] Result<Value> parse_value(std::string_view text);
// Compact text of a value: object keys in byte order, f64 numbers by the 64-bit layout.
void write_value_json(const Value& v, std::string& out);
[[nodiscard]] std::string write_value_json(const Value& v);

}  // namespace qx
