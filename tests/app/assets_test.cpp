/*
 * Checks how a request path becomes a key, how the key finds a packed entry and how the entry
 * unpacks to a body with a content type. Most lookups run against a small table that make_table
 * compresses in memory, so their results do not depend on a page build. A Table handed out this
 * way points into its TestTable, which has to stay alive while lookups run. The last test turns to
 * the table embedded in the program and compares it with the build folder, file by file.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "app/assets.hpp"

namespace {

using namespace qx::assets;

// A table built in the test: the given files compressed as the packer does.
struct TestTable {
  std::vector<std::string> keys;
  std::vector<Entry> entries;
  std::string blob;
  // The Table takes the blob by bare pointer, so calling this on a temporary TestTable and keeping
  // the result would leave it dangling.
  Table table() const { return {entries, reinterpret_cast<const unsigned char*>(blob.data())}; }
};

TestTable make_table(std::vector<std::pair<std::string, std::string>> files) {
  // Sorting fixes the index of each entry whatever order the caller lists the files in.
  std::sort(files.begin(), files.end());
  TestTable t;
  t.keys.reserve(files.size());
  for (auto& [k, data] : files) {
    // n goes in as the room available in packed and comes back as the length really written, so
    // only n bytes are appended to the blob below.
    std::size_t n = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string packed(n, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &n,
                                      reinterpret_cast<std::uint8_t*>(packed.data())));
    t.keys.push_back(k);
    // The offset is the blob's length before this file is appended, so this line must come before
    // the append. With packed sizes of 10 and 7, the offsets are 0 and 10.
    t.entries.push_back({{}, t.blob.size(), n, data.size()});
    t.blob.append(packed.data(), n);
  }
  // Keys are set in a second pass, once t.keys holds its final strings and will not grow again.
  for (std::size_t i = 0; i < t.keys.size(); ++i) t.entries[i].key = t.keys[i];
  return t;
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(AssetKeys, DecodesAndNormalises) {
  struct Case {
    const char* path;
    std::optional<std::string> key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/models/", "/models"},
      {"/assets/01%2Dab.jpg", "/assets/01-ab.jpg"},
      {"/a%20b/", "/a b"},
      {"/a//", "/a/"},  // only one trailing slash goes
      {"/bad%2", std::nullopt},
      {"/bad%zz", std::nullopt},
  };
  // A percent sign needs two hex digits after it: %2D decodes to a hyphen, while a cut-off %2 or a
  // %zz gives no key at all.
  for (const auto& c : cases) EXPECT_EQ(request_key(c.path), c.key) << c.path;
}

TEST(AssetLookup, FallsBackInOrder) {
  const auto t = make_table({{"/index.html", "<html>start</html>"},
                             {"/about.html", "about"},
                             {"/guide/index.html", "guide"},
                             {"/assets/a-1.js", "export {}"}});
  const Table table = t.table();
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/assets/a-1.js", "/assets/a-1.js"}, {"/about", "/about.html"},     {"/guide/", "/guide/index.html"},
      {"/assets/missing.js", "/index.html"}, {"/", "/index.html"},         {"/assets%2Fa-1.js", "/assets/a-1.js"},
  };
  // /about finds nothing under its own name and gets .html added. /guide/ loses its slash, then
  // reaches /guide/index.html. A missing script ends at the start page, so the caller gets a page
  // and not an error.
  for (const auto& c : cases) {
    auto r = resolve(table, c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
  }
  auto js = resolve(table, "/assets/a-1.js");
  EXPECT_EQ(js->body, "export {}");
  EXPECT_EQ(js->type, "text/javascript");
}

TEST(AssetLookup, NoStartPageMeansNotFound) {
  const auto t = make_table({{"/a.js", "x"}});
  // With no /index.html in the table the last fallback has nothing to give, and the error names
  // the requested path.
  auto r = resolve(t.table(), "/b.js");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "asset not found: /b.js");
}

TEST(AssetLookup, IncompressibleBytesRoundTrip) {
  // The fixed seed gives the same noise on each run, so the size check below cannot pass one day
  // and fail the next.
  std::mt19937 rng(7);
  std::string noise(50000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  // Eight bytes replace eight, so the length stays 50000 and the type can be told from the PNG
  // signature.
  noise.replace(0, 8, "\x89PNG\r\n\x1a\n");
  const auto t = make_table({{"/index.html", "i"}, {"/noise.png", noise}});
  ASSERT_GT(t.entries[1].compressed, noise.size());  // the compressed form is the larger one
  auto r = resolve(t.table(), "/noise.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, noise);
  EXPECT_EQ(r->type, "image/png");
}

TEST(AssetTypes, SignatureBeforeExtension) {
  struct Case {
    const char* key;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"/x.bin", "\x89PNG\r\n\x1a\nrest", "image/png"},
      {"/x.png", std::string("\xff\xd8\xff\xe0", 4), "image/jpeg"},
      {"/x.html", "<!doctype html>", "text/html"},
      {"/x.js", "export {}", "text/javascript"},
      {"/x.css", "a{}", "text/css"},
      {"/x.json", "{}", "application/json"},
      {"/x.bin", "weights", "application/octet-stream"},
      // streaming compilation of the runtime's binaries takes only this type
      {"/wasm/x.wasm", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"/x", "?", "application/octet-stream"},
  };
  // JPEG bytes under /x.png come out as image/jpeg, so content wins over name. The extension
  // decides when no signature matches, and an unknown one falls back to application/octet-stream.
  for (const auto& c : cases) EXPECT_EQ(content_type(c.key, c.bytes), c.type) << c.key;
}

TEST(EmbeddedTable, HoldsExactlyTheBuiltPage) {
  namespace fs = std::filesystem;
  const fs::path dist = QX_DIST;
  if (!fs::exists(dist / "index.html")) GTEST_SKIP() << "no page build at " << dist;
  const Table& table = embedded();
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  }
  std::set<std::string> in_table;
  for (const Entry& e : table.entries) in_table.insert(std::string(e.key));
  // Comparing whole sets catches a file missing from the table as well as one left in it after it
  // went from the build.
  EXPECT_EQ(in_table, on_disk);
  for (const Entry& e : table.entries) {
    auto body = read(table, e);
    ASSERT_TRUE(body) << e.key;
    // The leading slash is cut off because joining dist with an absolute path would discard dist.
    // The plain comparison keeps whole file bodies out of the failure message.
    EXPECT_TRUE(*body == slurp(dist / std::string(e.key).substr(1))) << e.key;
  }
  auto start = resolve(table, "/");
  ASSERT_TRUE(start);
  EXPECT_NE(start->body.find("lang=\"pt-BR\""), std::string::npos);
  EXPECT_NE(start->body.find("<div id=\"app\"></div>"), std::string::npos);
}

}  // namespace
