/*
 * Gives a test its own folder on the real file system, with helpers that fill it with files and
 * links and others that read contents and permission bits back for comparison.
 */
#pragma once
// A private temporary folder for one test, removed with everything in it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qx::testing {

struct TempTree {
  std::filesystem::path dir;
  TempTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qx-store-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X in place, so it needs a buffer it may change.
    dir = ::mkdtemp(tmpl.data());
  }
  ~TempTree() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // A copy's destructor would remove the folder while the first object still uses it.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Creates the file (and its folders) with the given content.
  std::filesystem::path file(const std::string& rel, const std::string& content = "") const {
    auto p = dir / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::filesystem::path link(const std::string& rel, const std::string& target) const {
    auto p = dir / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace qx::testing
