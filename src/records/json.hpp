#pragma once
// JSON forms of the records: compact and indented text, the value form, and the readers.
// Readers return the record or one error text (with " at line L column C" when read from text).
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "records.hpp"
#include "value.hpp"

namespace qx {

// --- albums and photos
void write_album_json(const Album& album, std::string& out);
[[nodiscard]] std::string write_album_json(const Album& album);
[[nodiscard]] Result<Album> read_album_file_json(std::string_view text);
[[nodiscard]] Result<AlbumSummary> read_album_summary_json(std::string_view text);
[[nodiscard]] std::string write_album_summary_list_json(const std::vector<AlbumSummary>& list);
[[nodiscard]] Value photo_to_value(const Photo& photo);
// False when a required float or a float-list element is not finite: such an album would
// be written with "null" where a number must stand and could not be read back.
[[nodiscard]] bool album_is_writable(const Album& album);

// --- develop settings and presets
void write_edit_json(const Edit& edit, std::string& out);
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

// --- JSON values
// Parses text into a value (last duplicate key wins, depth 127); errors carry the position.
[[nodiscard]] Result<Value> parse_value(std::string_view text);
// Compact text of a value: object keys in byte order, f64 numbers by the 64-bit layout.
void write_value_json(const Value& v, std::string& out);
[[nodiscard]] std::string write_value_json(const Value& v);

}  // namespace qx
