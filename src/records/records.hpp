/*
 * Plain value types whose only behaviour is memberwise equality; the tables in tables.hpp point at
 * their members to give them a JSON form. They nest: an Album holds an AlbumSummary and its
 * Photos, and a Photo holds ExifInfo, Metrics, Faces, a UserMark and an Edit, so comparing two
 * albums compares the whole tree. std::optional keeps "no value" apart from zero or an empty
 * string, while plain numbers and flags start at zero or false. A new member needs a table entry
 * at the matching position.
 */
#pragma once
// The records that the native side stores or exchanges with the page.
// Member order is the declaration order of their JSON forms.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "value.hpp"

namespace qx {

struct Face {
  float x = 0, y = 0, w = 0, h = 0;
  float score = 0;
  float leftEar = 0, rightEar = 0;
  float sharpness = 0;
  std::vector<float> descriptor;
  std::vector<float> landmarks;  // defaulted: empty
  // Equality is exact: floats compare without tolerance, lists compare element by element in
  // order, and a NaN in a float makes a face unequal even to itself.
  friend bool operator==(const Face&, const Face&) = default;
};

struct Metrics {
  float sharpness = 0;
  float sharpnessGlobal = 0;
  float brightness = 0;
  float contrast = 0;
  float highlights = 0;
  float shadows = 0;
  std::string hash;
  friend bool operator==(const Metrics&, const Metrics&) = default;
};

struct ExifInfo {
  std::optional<std::string> camera;
  std::optional<std::string> lens;
  std::optional<std::uint32_t> iso;
  std::optional<float> aperture;
  std::optional<std::string> shutter;
  std::optional<float> focal;
  friend bool operator==(const ExifInfo&, const ExifInfo&) = default;
};

struct UserMark {
  std::optional<std::uint8_t> rating;
  std::optional<std::int8_t> pick;  // 1 chosen, -1 rejected
  std::optional<std::string> color;
  friend bool operator==(const UserMark&, const UserMark&) = default;
};

struct Edit {
  float exposure = 0, contrast = 0, highlights = 0, shadows = 0, whites = 0, blacks = 0;
  float temp = 0, tint = 0, vibrance = 0, saturation = 0, clarity = 0, vignette = 0;
  bool grayscale = false;
  float skin = 0, eyeBags = 0, teeth = 0, eyes = 0;
  float angle = 0;
  // None stays distinct from 0 here, unlike the plain floats around it, which have no unset state.
  std::optional<float> aspect;
  // The underscore is needed because auto is a C++ keyword.
  bool auto_ = false;  // JSON key "auto"
  std::optional<std::string> preset;
  friend bool operator==(const Edit&, const Edit&) = default;
};

struct Preset {
  std::string id;
  std::string name;
  Edit edit;
  friend bool operator==(const Preset&, const Preset&) = default;
};

struct Photo {
  std::string id;
  std::string name;
  std::string relPath;
  std::string path;
  std::string ext;
  bool isRaw = false;
  std::optional<std::string> pairPath;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::int64_t> capturedAt;
  std::optional<ExifInfo> exif;
  std::optional<std::string> thumb;
  std::optional<std::string> preview;
  std::optional<Metrics> metrics;
  // None and an empty list are different states: the first holds no list at all, the second a list
  // of zero faces, and operator== tells them apart.
  std::optional<std::vector<Face>> faces;
  UserMark user;  // defaulted, never null
  std::optional<Edit> edit;
  std::optional<std::string> editedThumb;
  std::optional<std::string> mask;
  std::optional<std::string> error;
  friend bool operator==(const Photo&, const Photo&) = default;
};

struct AlbumSummary {
  std::string id;
  std::string name;
  std::string path;
  std::uint64_t photoCount = 0;
  std::int64_t createdAt = 0;
  std::int64_t updatedAt = 0;
  std::optional<std::int64_t> analyzedAt;
  std::optional<std::uint64_t> analysisMs;
  std::optional<std::string> cover;
  friend bool operator==(const AlbumSummary&, const AlbumSummary&) = default;
};

struct Album {
  // Nested in C++ but flat in JSON: the summary's entries come first, then photos and cull. Its
  // photoCount is a stored number, so code that changes photos must update it separately.
  AlbumSummary summary;
  std::vector<Photo> photos;
  // Equality looks at the held variant type first, so a cull holding the unsigned integer 1
  // differs from one holding the double 1.0.
  std::optional<Value> cull;  // opaque; JSON null reads as none
  friend bool operator==(const Album&, const Album&) = default;
};

// Command arguments (read only).
struct PhotoPatch {
  std::string id;
  std::optional<UserMark> user;
  std::optional<std::vector<Face>> faces;
  std::optional<Edit> edit;
  // A null edit and a missing one both leave the optional above empty, so this separate flag can
  // carry a request that edit alone cannot express.
  bool clearEdit = false;
  friend bool operator==(const PhotoPatch&, const PhotoPatch&) = default;
};

struct ExportMark {
  std::string id;
  // Plain numbers here, where UserMark has optionals: an unset rating or pick has to become a
  // number, such as the default 0, when a mark is built from one.
  std::uint8_t rating = 0;
  std::int8_t pick = 0;
  std::optional<std::string> color;
  friend bool operator==(const ExportMark&, const ExportMark&) = default;
};

struct ExportOptions {
  std::string dest;
  std::vector<std::string> photoIds;
  std::string target;
  bool copyFiles = false;
  bool writeXmp = false;
  bool includeDevelop = false;
  bool includeCrop = false;
  bool includePairs = false;
  bool xmpBesideOriginals = false;
  std::string renderFormat;
  std::uint8_t quality = 0;
  std::optional<std::uint32_t> longEdge;
  std::string naming;
  std::string prefix;
  std::vector<ExportMark> marks;
  friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

struct ApiCall {
  std::string provider;
  std::string method;
  std::string path;
  std::optional<Value> body;  // JSON null reads as none
  bool auth = false;
  friend bool operator==(const ApiCall&, const ApiCall&) = default;
};

// Command results and event payloads (write only).
struct ExportSummary {
  std::uint64_t copied = 0;
  std::uint64_t rendered = 0;
  std::vector<std::string> files;
  std::uint64_t xmpWritten = 0;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;
  std::string dest;
  friend bool operator==(const ExportSummary&, const ExportSummary&) = default;
};

struct AnalysisProgress {
  std::string albumId;
  std::string phase;  // "images" or "export"
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  friend bool operator==(const AnalysisProgress&, const AnalysisProgress&) = default;
};

struct ExternalApp {
  std::string key;
  std::string name;
  std::string path;
  friend bool operator==(const ExternalApp&, const ExternalApp&) = default;
};

struct ApiReply {
  std::uint16_t status = 0;
  // Not optional, unlike ApiCall::body: a JSON null is itself a Value, and a fresh reply holds
  // that null.
  Value body;
  friend bool operator==(const ApiReply&, const ApiReply&) = default;
};

}  // namespace qx
