#pragma once
// Runs the peers (exiftool, exiv2, xmllint from scripts/deps/export.txt) on files we wrote.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "temp_dir.hpp"

namespace qxtest {

namespace fs = std::filesystem;

struct Shell {
  int status = -1;
  std::string out;
};

// Runs a shell command (our own temporary paths only, single-quoted) and collects its output.
inline Shell run(const std::string& cmd) {
  Shell r;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// "Name: value" (exiftool -S) or "Key  value" (exiv2 -PXkv) lines as a map.
inline std::map<std::string, std::string> fields(const std::string& text, bool colon) {
  std::map<std::string, std::string> out;
  std::istringstream is(text);
  std::string line;
  while (std::getline(is, line)) {
    const std::size_t sep = colon ? line.find(": ") : line.find(' ');
    if (sep == std::string::npos) continue;
    const std::size_t v = line.find_first_not_of(' ', sep + 1);
    out[line.substr(0, sep)] = v == std::string::npos ? "" : line.substr(v);
  }
  return out;
}

// Each wanted field with its value; a null value: the field must be absent.
using Want = std::initializer_list<std::pair<const char*, const char*>>;
inline void expect_fields(const std::map<std::string, std::string>& got, Want want, const char* reader) {
  for (auto [key, value] : want) {
    const auto it = got.find(key);
    if (!value) {
      EXPECT_EQ(it, got.end()) << reader << " " << key;
    } else if (it == got.end()) {
      ADD_FAILURE() << reader << " did not report " << key;
    } else {
      EXPECT_EQ(it->second, value) << reader << " " << key;
    }
  }
}

class PeerTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* tool : {"exiftool", "exiv2", "xmllint"})
      ASSERT_EQ(run(std::string("command -v ") + tool).status, 0)
          << tool << " is missing: install the packages of scripts/deps/export.txt";
  }
  std::map<std::string, std::string> exiftool(const fs::path& file) {
    const Shell r = run("exiftool -S -XMP-xmp:Rating -XMP-xmp:Label -XMP-xmp:CreatorTool -XMP-xmpDM:Pick "
                      "-XMP-crs:all " + q(file));
    EXPECT_EQ(r.status, 0) << file;
    return fields(r.out, true);
  }
  std::map<std::string, std::string> exiv2(const fs::path& file) {
    const Shell r = run("exiv2 -PXkv " + q(file));
    EXPECT_EQ(r.status, 0) << file;
    return fields(r.out, false);
  }
  void expect_well_formed(const fs::path& xml) { EXPECT_EQ(run("xmllint --noout " + q(xml)).status, 0) << xml; }
};

}  // namespace qxtest
