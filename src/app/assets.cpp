/*
 * Turns a request path into the bytes and content type of one embedded file. resolve drives the
 * rest: request_key normalises the path, find picks an entry of the sorted table, read
 * decompresses it and content_type names its type. All of it works on the table passed in and
 * keeps no state between calls.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "config/app_config.hpp"

namespace qx::assets {

namespace {

// Gives 0 to 15, or -1 for a character that is not a hex digit, which percent_decode turns into a
// refusal.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view tail) { return s.ends_with(tail); }

// Binary search, so an entry out of key order may not be found. The result points into the table
// and lives as long as its entries.
const Entry* exact(const Table& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  return it != table.entries.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be there: "%2" has size 2, and 0 + 2 >= 2 refuses it. "%2f" passes and
    // gives 2 * 16 + 15 = 47, a "/".
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<std::string> request_key(std::string_view url_path) {
  auto key = percent_decode(url_path);
  if (!key) return std::nullopt;
  // Runs on the decoded text, so a trailing "%2F" is dropped like a plain slash. "/" becomes empty
  // and then "/index.html".
  if (!key->empty() && key->back() == '/') key->pop_back();
  if (key->empty()) return std::string("/index.html");
  if (key->front() != '/') key->insert(key->begin(), '/');
  return key;
}

const Entry* find(const Table& table, std::string_view key) {
  const std::string k(key);
  // "/about" tries "/about", "/about.html", "/about/index.html" and then "/index.html", so an
  // unknown path gets the index page, and null comes back only when the table lacks that too.
  for (const std::string& candidate : {k, k + ".html", k + "/index.html", std::string("/index.html")}) {
    if (const Entry* e = exact(table, candidate)) return e;
  }
  return nullptr;
}

std::string_view content_type(std::string_view key, std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xff\xd8\xff")) return "image/jpeg";
  struct Ext {
    std::string_view ext, type;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},         {".json", "application/json"},  {".bin", "application/octet-stream"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},    {".ico", "image/x-icon"},       {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},     {".txt", "text/plain"},
  };
  for (const auto& t : kTypes) {
    if (ends_with(key, t.ext)) return t.type;
  }
  return "application/octet-stream";
}

Result<std::string> read(const Table& table, const Entry& entry) {
  std::string out(entry.size, '\0');
  // Goes in as the room in out and comes back as the bytes written; a stream that yields fewer
  // than entry.size is an error as well.
  std::size_t n = out.size();
  const auto rc = BrotliDecoderDecompress(entry.compressed, table.blob + entry.offset, &n,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || n != entry.size) {
    return fail("embedded asset " + std::string(entry.key) + " does not decompress");
  }
  return out;
}

Result<Resolved> resolve(const Table& table, std::string_view url_path) {
  auto key = request_key(url_path);
  const Entry* e = key ? find(table, *key) : nullptr;
  if (!e) return fail(std::string(config::kMsgAssetNotFound) + std::string(url_path));
  auto body = read(table, *e);
  if (!body) return fail(std::move(body.error()));
  Resolved r{std::string(e->key), {}, std::move(*body)};
  // Typed by the entry found, not by the path asked for: "/about" answered from "/about.html" is
  // text/html.
  r.type = content_type(r.key, r.body);
  return r;
}

}  // namespace qx::assets
