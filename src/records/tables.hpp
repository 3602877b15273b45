/*
 * Compile-time descriptions that let generic code handle a record without a function per type.
 * Each entry ties a JSON key to a pointer to member, and record() joins a table with the record's
 * name into Record<T>::info, found by type. Entries carry Optional, Defaulted or no flag, chosen
 * by hand. Records that are nested in others come before their holders, as Edit does before Preset
 * and Photo. Album is the exception: its entries are split between the AlbumSummary table and a
 * short one of its own.
 */
#pragma once
// One field table per record: key, class and member, in declaration order.
// The member's type gives the kind (std::optional = null accepted, Value = opaque).
#include "binding.hpp"
#include "records.hpp"

namespace qx::bind {

using enum Cls;

// The compiler checks the member but not the key: renaming Face::x breaks the build, while a
// changed "x" string alters the JSON without a diagnostic. Being inline constexpr, the array has
// static storage and one address across translation units, so other constants may refer to it.
inline constexpr FieldDesc face_fields[] = {
    field<&Face::x>("x"),
    field<&Face::y>("y"),
    field<&Face::w>("w"),
    field<&Face::h>("h"),
    field<&Face::score>("score"),
    field<&Face::leftEar>("leftEar"),
    field<&Face::rightEar>("rightEar"),
    field<&Face::sharpness>("sharpness"),
    field<&Face::descriptor>("descriptor"),
    field<&Face::landmarks>("landmarks", Defaulted),
};
// An explicit specialization has to be declared before anything that would instantiate
// Record<Face> implicitly; otherwise the program is ill-formed. Keep it next to its table and
// ahead of the records that hold faces.
template <> struct Record<Face> { static constexpr RecordInfo info = record("Face", face_fields); };

// No entry is flagged, so the measurements stand or fall together; their absence is expressed one
// level up, by Photo::metrics being none.
inline constexpr FieldDesc metrics_fields[] = {
    field<&Metrics::sharpness>("sharpness"),
    field<&Metrics::sharpnessGlobal>("sharpnessGlobal"),
    field<&Metrics::brightness>("brightness"),
    field<&Metrics::contrast>("contrast"),
    field<&Metrics::highlights>("highlights"),
    field<&Metrics::shadows>("shadows"),
    field<&Metrics::hash>("hash"),
};
template <> struct Record<Metrics> { static constexpr RecordInfo info = record("Metrics", metrics_fields); };

// All six members are optional, so one tag can be absent without the others. An ExifInfo with six
// empty members is still not the same as Photo::exif being none.
inline constexpr FieldDesc exif_fields[] = {
    field<&ExifInfo::camera>("camera", Optional),
    field<&ExifInfo::lens>("lens", Optional),
    field<&ExifInfo::iso>("iso", Optional),
    field<&ExifInfo::aperture>("aperture", Optional),
    field<&ExifInfo::shutter>("shutter", Optional),
    field<&ExifInfo::focal>("focal", Optional),
};
template <> struct Record<ExifInfo> { static constexpr RecordInfo info = record("ExifInfo", exif_fields); };

// The three marks are unset independently, and a rating of 0 is a set value, not a missing one.
inline constexpr FieldDesc user_mark_fields[] = {
    field<&UserMark::rating>("rating", Optional),
    field<&UserMark::pick>("pick", Optional),
    field<&UserMark::color>("color", Optional),
};
template <> struct Record<UserMark> { static constexpr RecordInfo info = record("UserMark", user_mark_fields); };

// Here the flag and the type say different things: aspect and preset are std::optional, which
// admits null, yet they are Defaulted like the rest. The initializers in Edit thus belong to the
// format: another starting value for exposure would change what a text without that key means.
inline constexpr FieldDesc edit_fields[] = {
    field<&Edit::exposure>("exposure", Defaulted),
    field<&Edit::contrast>("contrast", Defaulted),
    field<&Edit::highlights>("highlights", Defaulted),
    field<&Edit::shadows>("shadows", Defaulted),
    field<&Edit::whites>("whites", Defaulted),
    field<&Edit::blacks>("blacks", Defaulted),
    field<&Edit::temp>("temp", Defaulted),
    field<&Edit::tint>("tint", Defaulted),
    field<&Edit::vibrance>("vibrance", Defaulted),
    field<&Edit::saturation>("saturation", Defaulted),
    field<&Edit::clarity>("clarity", Defaulted),
    field<&Edit::vignette>("vignette", Defaulted),
    field<&Edit::grayscale>("grayscale", Defaulted),
    field<&Edit::skin>("skin", Defaulted),
    field<&Edit::eyeBags>("eyeBags", Defaulted),
    field<&Edit::teeth>("teeth", Defaulted),
    field<&Edit::eyes>("eyes", Defaulted),
    field<&Edit::angle>("angle", Defaulted),
    field<&Edit::aspect>("aspect", Defaulted),
    field<&Edit::auto_>("auto", Defaulted),
    field<&Edit::preset>("preset", Defaulted),
};
template <> struct Record<Edit> { static constexpr RecordInfo info = record("Edit", edit_fields); };

// The edit entry is unflagged and its member is a plain Edit, unlike the optional edit of Photo
// and PhotoPatch.
inline constexpr FieldDesc preset_fields[] = {
    field<&Preset::id>("id"),
    field<&Preset::name>("name"),
    field<&Preset::edit>("edit"),
};
template <> struct Record<Preset> { static constexpr RecordInfo info = record("Preset", preset_fields); };

// The flag cannot be derived from the member's type: thumb and editedThumb are both optional
// strings, but the first is Optional and the second Defaulted. Choose it deliberately for a new
// entry. The user entry is the one Defaulted member that is not an optional; its default is a
// UserMark with nothing set.
inline constexpr FieldDesc photo_fields[] = {
    field<&Photo::id>("id"),
    field<&Photo::name>("name"),
    field<&Photo::relPath>("relPath"),
    field<&Photo::path>("path"),
    field<&Photo::ext>("ext"),
    field<&Photo::isRaw>("isRaw"),
    field<&Photo::pairPath>("pairPath", Optional),
    field<&Photo::size>("size"),
    field<&Photo::mtime>("mtime"),
    field<&Photo::width>("width"),
    field<&Photo::height>("height"),
    field<&Photo::capturedAt>("capturedAt", Optional),
    field<&Photo::exif>("exif", Optional),
    field<&Photo::thumb>("thumb", Optional),
    field<&Photo::preview>("preview", Optional),
    field<&Photo::metrics>("metrics", Optional),
    field<&Photo::faces>("faces", Optional),
    field<&Photo::user>("user", Defaulted),
    field<&Photo::edit>("edit", Defaulted),
    field<&Photo::editedThumb>("editedThumb", Defaulted),
    field<&Photo::mask>("mask", Defaulted),
    field<&Photo::error>("error", Optional),
};
template <> struct Record<Photo> { static constexpr RecordInfo info = record("Photo", photo_fields); };

// These nine entries also open an album's JSON, so a key added here appears there too and must not
// clash with photos or cull.
inline constexpr FieldDesc album_summary_fields[] = {
    field<&AlbumSummary::id>("id"),
    field<&AlbumSummary::name>("name"),
    field<&AlbumSummary::path>("path"),
    field<&AlbumSummary::photoCount>("photoCount"),
    field<&AlbumSummary::createdAt>("createdAt"),
    field<&AlbumSummary::updatedAt>("updatedAt"),
    field<&AlbumSummary::analyzedAt>("analyzedAt", Optional),
    field<&AlbumSummary::analysisMs>("analysisMs", Optional),
    field<&AlbumSummary::cover>("cover", Optional),
};
template <> struct Record<AlbumSummary> {
  static constexpr RecordInfo info = record("AlbumSummary", album_summary_fields);
};

// The album's own entries after the summary's; it has no array form, and its reader buffers
// the summary entries (json.cpp), so only the writer walks this table.
inline constexpr FieldDesc album_rest_fields[] = {
    field<&Album::photos>("photos"),
    field<&Album::cull>("cull", Optional),
};
// Kept outside Record<T>, so a lookup by type cannot pick up this partial table: on its own it
// would yield two keys and lose the summary's nine. Code that writes an album has to name it
// explicitly and emit the summary first.
inline constexpr RecordInfo album_rest_info = record("Album", album_rest_fields, false);

// Command arguments.
inline constexpr FieldDesc photo_patch_fields[] = {
    field<&PhotoPatch::id>("id"),
    field<&PhotoPatch::user>("user", Optional),
    field<&PhotoPatch::faces>("faces", Optional),
    field<&PhotoPatch::edit>("edit", Optional),
    field<&PhotoPatch::clearEdit>("clearEdit", Defaulted),
};
// A patch with only an id and a user leaves faces and edit none and clearEdit false, which keeps
// "not mentioned" visible to the code that applies it.
template <> struct Record<PhotoPatch> {
  static constexpr RecordInfo info = record("PhotoPatch", photo_patch_fields);
};

// Only color is flagged; rating and pick are plain numbers with no null form, in contrast to the
// same keys in UserMark.
inline constexpr FieldDesc export_mark_fields[] = {
    field<&ExportMark::id>("id"),
    field<&ExportMark::rating>("rating"),
    field<&ExportMark::pick>("pick"),
    field<&ExportMark::color>("color", Optional),
};
template <> struct Record<ExportMark> {
  static constexpr RecordInfo info = record("ExportMark", export_mark_fields);
};

// Only longEdge carries a flag. The initializers in ExportOptions, such as quality = 0, serve C++
// code that builds the struct and do not make a key Defaulted. The elements of marks are records
// themselves, so the ExportMark specialization has to stay above.
inline constexpr FieldDesc export_options_fields[] = {
    field<&ExportOptions::dest>("dest"),
    field<&ExportOptions::photoIds>("photoIds"),
    field<&ExportOptions::target>("target"),
    field<&ExportOptions::copyFiles>("copyFiles"),
    field<&ExportOptions::writeXmp>("writeXmp"),
    field<&ExportOptions::includeDevelop>("includeDevelop"),
    field<&ExportOptions::includeCrop>("includeCrop"),
    field<&ExportOptions::includePairs>("includePairs"),
    field<&ExportOptions::xmpBesideOriginals>("xmpBesideOriginals"),
    field<&ExportOptions::renderFormat>("renderFormat"),
    field<&ExportOptions::quality>("quality"),
    field<&ExportOptions::longEdge>("longEdge", Optional),
    field<&ExportOptions::naming>("naming"),
    field<&ExportOptions::prefix>("prefix"),
    field<&ExportOptions::marks>("marks"),
};
template <> struct Record<ExportOptions> {
  static constexpr RecordInfo info = record("ExportOptions", export_options_fields);
};

// The two flags differ in effect: an absent body stays none, whereas an absent auth becomes false.
inline constexpr FieldDesc api_call_fields[] = {
    field<&ApiCall::provider>("provider"),
    field<&ApiCall::method>("method"),
    field<&ApiCall::path>("path"),
    field<&ApiCall::body>("body", Optional),
    field<&ApiCall::auth>("auth", Defaulted),
};
template <> struct Record<ApiCall> { static constexpr RecordInfo info = record("ApiCall", api_call_fields); };

// Command results and event payloads.
inline constexpr FieldDesc export_summary_fields[] = {
    field<&ExportSummary::copied>("copied"),
    field<&ExportSummary::rendered>("rendered"),
    field<&ExportSummary::files>("files"),
    field<&ExportSummary::xmpWritten>("xmpWritten"),
    field<&ExportSummary::skipped>("skipped"),
    field<&ExportSummary::errors>("errors"),
    field<&ExportSummary::dest>("dest"),
};
// All members are plain, so a result has no null entries: nothing copied is the number 0, and no
// errors is an empty list.
template <> struct Record<ExportSummary> {
  static constexpr RecordInfo info = record("ExportSummary", export_summary_fields);
};

inline constexpr FieldDesc analysis_progress_fields[] = {
    field<&AnalysisProgress::albumId>("albumId"),
    field<&AnalysisProgress::phase>("phase"),
    field<&AnalysisProgress::done>("done"),
    field<&AnalysisProgress::total>("total"),
};
template <> struct Record<AnalysisProgress> {
  static constexpr RecordInfo info = record("AnalysisProgress", analysis_progress_fields);
};

inline constexpr FieldDesc external_app_fields[] = {
    field<&ExternalApp::key>("key"),
    field<&ExternalApp::name>("name"),
    field<&ExternalApp::path>("path"),
};
template <> struct Record<ExternalApp> {
  static constexpr RecordInfo info = record("ExternalApp", external_app_fields);
};

// The body entry needs no flag for null, because its type is Value and null is one of the values
// it can hold.
inline constexpr FieldDesc api_reply_fields[] = {
    field<&ApiReply::status>("status"),
    field<&ApiReply::body>("body"),
};
template <> struct Record<ApiReply> { static constexpr RecordInfo info = record("ApiReply", api_reply_fields); };

}  // namespace qx::bind
