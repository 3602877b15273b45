#pragma once
// Albums of generated files and an event recorder for the export tests.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "export/album_export.hpp"
#include "records/json.hpp"
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace qxtest {

struct Recorder : qx::EventSink {
  std::mutex m;
  std::vector<std::string> names;
  std::vector<qx::Value> payloads;
  void send(const std::string& name, const std::string& payload) override {
    std::lock_guard lock(m);
    names.push_back(name);
    payloads.push_back(qx::parse_value(payload).value());
  }
  // The `done` values in arrival order; every event must be an export progress of `total`.
  std::vector<std::uint64_t> done(std::uint64_t total, const std::string& album) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], "export-progress");
      EXPECT_EQ(*payloads[i].find("phase")->as_string(), "export");
      EXPECT_EQ(*payloads[i].find("albumId")->as_string(), album);
      EXPECT_EQ(std::get<std::uint64_t>(payloads[i].find("total")->v), total);
      out.push_back(std::get<std::uint64_t>(payloads[i].find("done")->v));
    }
    return out;
  }
};

inline qx::Photo photo_at(const std::string& id, const std::filesystem::path& file, bool raw = false) {
  qx::Photo p;
  p.id = id;
  p.name = file.filename().string();
  p.path = file.string();
  p.ext = file.extension().string().substr(1);
  p.isRaw = raw;
  p.width = 64;
  p.height = 48;
  return p;
}

inline std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

inline qx::ExportMark mark_of(const std::string& id, std::uint8_t rating, std::int8_t pick, const char* color) {
  qx::ExportMark m;
  m.id = id;
  m.rating = rating;
  m.pick = pick;
  if (color) m.color = color;
  return m;
}

// The body of a child process that runs one export and kills itself at a given write step
// (argv: program, "--killed-export", scenario, source folder, destination, step).
int killed_export_main(int argc, char** argv);

}  // namespace qxtest
