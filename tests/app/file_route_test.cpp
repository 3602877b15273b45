/*
 * Checks which file paths resolve_file_request serves, against real folders and symlinks on disk.
 * The fixture builds a small tree under the temporary directory before each test and deletes it
 * afterwards. The tests pass a percent-encoded path with a list of permitted folders and expect
 * 200 for a file inside them, 404 for an absent one inside, and 403 for a refused path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/file_route.hpp"

namespace {

namespace fs = std::filesystem;
using qx::fileroute::resolve_file_request;

// Encodes slashes and hyphens too, so "/a-b" becomes "%2Fa%2Db". The unsigned char keeps bytes
// above 127 valid for isalnum and two digits wide in "%02X"; buf holds exactly "%", two digits and
// the NUL.
std::string encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class FileRoute : public ::testing::Test {
 protected:
  fs::path base, cache, data;
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's trees.
    base = fs::temp_directory_path() / ("qx-fileroute-" + std::to_string(::getpid()));
    fs::remove_all(base);
    cache = base / "cache";
    data = base / "data";
    for (const auto& d : {cache / "album", data, base / "cache-evil", base / "real-cache"}) fs::create_directories(d);
    for (const auto& f : {cache / "album" / "t.jpg", data / "session.json", base / "cache-evil" / "t.png",
                          base / "real-cache" / "x.jpg"}) {
      std::ofstream(f) << "x";
    }
    fs::create_symlink(base / "cache-evil" / "t.png", cache / "album" / "escape.png");
    fs::create_symlink(base / "real-cache", base / "linked-cache");
  }
  void TearDown() override { fs::remove_all(base); }
};

TEST_F(FileRoute, AnswersOnlyInsideTheFolders) {
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {(cache / "album" / "t.jpg").string(), 200},
      {(data / "session.json").string(), 200},
      {(cache / "album" / "none.jpg").string(), 404},
      {(cache / ".." / "cache-evil" / "t.png").string(), 403},  // lexical escape
      {(cache / "album" / "escape.png").string(), 403},         // a link that leads out
      {(base / "cache-evil" / "t.png").string(), 403},          // a sibling sharing the prefix
      {"album/t.jpg", 403},                                     // not absolute
      {"/etc/passwd", 403},
  };
  for (const auto& c : cases) {
    const auto d = resolve_file_request(encode(c.path), {cache, data});
    EXPECT_EQ(d.status, c.status) << c.path;
    // The decoded path is expected on refusals as well.
    EXPECT_EQ(d.decoded, c.path);
  }
}

TEST_F(FileRoute, OpensTheCanonicalPathAndFollowsLinkedFolders) {
  const auto d = resolve_file_request(encode((cache / "album" / ".." / "album" / "t.jpg").string()), {cache});
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.canonical, fs::canonical(cache / "album" / "t.jpg"));
  // The configured folder is itself a link, as ~/.cache often is.
  const auto linked = resolve_file_request(encode((base / "linked-cache" / "x.jpg").string()), {base / "linked-cache"});
  EXPECT_EQ(linked.status, 200);
}

TEST_F(FileRoute, MalformedEscapeIsRefused) {
  // First an escape cut off after one digit, then one that decodes to a NUL byte.
  EXPECT_EQ(resolve_file_request("%2Ftmp%2", {cache}).status, 403);
  EXPECT_EQ(resolve_file_request(encode(cache.string()) + "%00x", {cache}).status, 403);
}

}  // namespace
