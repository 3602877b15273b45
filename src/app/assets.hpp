#pragma once
// The page's files, compressed at build time and linked into the program, and the rules that map
// a request path onto one of them. Nothing here needs GTK.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/error.hpp"

namespace qx::assets {

struct Entry {
  std::string_view key;        // URL path, e.g. "/assets/index-abc.js"
  std::size_t offset;          // into the blob
  std::size_t compressed;      // one brotli stream
  std::size_t size;            // decompressed length
};

struct Table {
  std::span<const Entry> entries;  // sorted by key
  const unsigned char* blob = nullptr;
};

// The table linked into this program.
[[nodiscard]] const Table& embedded();

// Percent-decodes a URL path; none for a malformed escape.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view s);

// The lookup key of a request path: decoded, one trailing "/" removed, empty means "/index.html".
[[nodiscard]] std::optional<std::string> request_key(std::string_view url_path);

// The entry for a key with the fall-backs key, key.html, key/index.html, /index.html.
[[nodiscard]] const Entry* find(const Table& table, std::string_view key);

// The content type by signature (PNG, JPEG), else by extension.
[[nodiscard]] std::string_view content_type(std::string_view key, std::string_view bytes);

// Decompresses one entry in full.
[[nodiscard]] Result<std::string> read(const Table& table, const Entry& entry);

struct Resolved {
  std::string key;  // the entry found
  std::string_view type;
  std::string body;
};
// Path to answer: decode, look up with fall-backs, decompress. Fails with "asset not found: PATH".
[[nodiscard]] Result<Resolved> resolve(const Table& table, std::string_view url_path);

}  // namespace qx::assets
