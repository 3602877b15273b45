/*
 * Checks where a photo's XMP sidecar is placed, how an existing one is judged and when it may be
 * overwritten. The path and text rules are tested first as plain functions, then on real files in
 * a temporary folder. There inspect_sidecar reports absent, own or foreign, and write_xmp_sidecar
 * must act accordingly: create, replace, or refuse with kForeignSidecar and leave the entry as it
 * was. Anything that cannot be proved ours, including unreadable, oversized or non-regular
 * entries, counts as foreign.
 */
#include "export/sidecar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "export/xmp.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qx::SidecarState;
using qxtest::read_file;
using qxtest::write_file;

TEST(SidecarPath, ExtensionReplacedOrAppended) {
  // Only the last extension is replaced, so IMG.tar.nef keeps .tar, and a dot in a folder name
  // does not count. A single leading dot belongs to the name, so .foto gets .xmp appended, while
  // ..foto splits into the stem "." and the extension .foto and becomes ..xmp.
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.CR2", "IMG_0001.xmp"},
      {"/fotos/IMG_0001.JPG", "/fotos/IMG_0001.xmp"},
      {"LEIAME", "LEIAME.xmp"},
      {".foto", ".foto.xmp"},
      {"/a.b/IMG", "/a.b/IMG.xmp"},
      {"IMG.tar.nef", "IMG.tar.xmp"},
      {"IMG.", "IMG.xmp"},
      {"..foto", "..xmp"},
      {"casamento/Noiva 1.dng", "casamento/Noiva 1.xmp"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(qx::xmp_sidecar_path(in), fs::path(out)) << in;
}

TEST(SidecarText, OursOnlyWhenThePacketSaysWeWroteIt) {
  const std::string ours = qx::build_xmp_packet({"id", 1, 0, std::nullopt});
  // This head names another toolkit, so in the cases built on it the verdict depends on what
  // follows.
  const std::string theirs_head = "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='Image::ExifTool 12.57'>";
  // Two signs make a packet ours: an x:xmptk on x:xmpmeta with our name, a space and a version, or
  // a CreatorTool that is exactly our name, as attribute or element. The same characters in text,
  // a comment, CDATA or on another element do not count, and invalid UTF-8 rules out even a
  // genuine packet.
  const std::pair<std::string, bool> cases[] = {
      {ours, true},
      {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Quillarix 0.2\"></x:xmpmeta>", true},
      {theirs_head + "<rdf:Description xmp:CreatorTool='Quillarix'/></x:xmpmeta>", true},
      {theirs_head + "<rdf:Description>\n <xmp:CreatorTool>Quillarix</xmp:CreatorTool>\n</rdf:Description>", true},
      // The name merely mentioned, or a near miss, is another program's.
      {theirs_head + "<dc:description><rdf:li>Culled with Quillarix, then edited</rdf:li></dc:description>", false},
      {theirs_head + "<rdf:li>copied: xmp:CreatorTool=\"Quillarix\" x:xmptk=\"Quillarix 0.2\"</rdf:li>", false},
      {theirs_head + "<!-- xmp:CreatorTool=\"Quillarix\" --><rdf:Description/>", false},
      {theirs_head + "<![CDATA[<x:xmpmeta x:xmptk=\"Quillarix 0.2\">]]>", false},
      {"<x:xmpmeta x:xmptk=\"Quillarix\"/>", false},
      {"<x:xmpmeta x:xmptk=\"QuillarixPro 1\"/>", false},
      {"<rdf:Description x:xmptk=\"Quillarix 0.2\"/>", false},
      {theirs_head + "<rdf:Description xmp:CreatorTool=\"Quillarix 2\"/>", false},
      {theirs_head + "<xmp:CreatorTool>Quillarix (edited)</xmp:CreatorTool>", false},
      {"<x:xmpmeta x:xmptk=\"Quillarix 0.2", false},  // cut off inside the tag
      {"Quillarix", false},
      {"quillarix", false},
      {ours + "\xC3\x28", false},  // not UTF-8
  };
  for (const auto& [text, own] : cases) EXPECT_EQ(qx::is_own_sidecar_text(text), own) << text;
}

class SidecarWrite : public qxtest::TempDirTest {
 protected:
  fs::path image() const { return dir / "IMG_0001.CR2"; }
  fs::path sidecar() const { return dir / "IMG_0001.xmp"; }
  // Nothing but the named entries is left in the folder (no temporary files).
  void expect_entries(std::size_t n) const {
    // Counts every entry, folders and links included, so a leftover temporary file fails both the
    // name check and the total.
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
      ++count;
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    EXPECT_EQ(count, n);
  }
  // Pass the exact bytes on disk before the call. The comparison catches a write that reports
  // refusal after already touching the file.
  void expect_foreign_kept(const std::string& before) {
    auto r = qx::write_xmp_sidecar(image(), packet);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), qx::kForeignSidecar);
    EXPECT_EQ(read_file(sidecar()), before);
  }
  // Rating, pick and colour differ from the packets the tests put on disk beforehand, so old and
  // new content cannot be confused.
  const std::string packet = qx::build_xmp_packet({"id", 3, 1, "blue"});
};

TEST_F(SidecarWrite, CreatesWhenAbsentWithUsualPermissions) {
  ASSERT_EQ(qx::inspect_sidecar(sidecar()).value(), SidecarState::absent);
  // Pinning the mask makes the expected mode independent of the caller's: 0666 without 022 is
  // 0644. It applies to the whole process, so it is restored before the first assertion that could
  // leave the test early.
  const mode_t mask = ::umask(022);
  auto r = qx::write_xmp_sidecar(image(), packet);
  ::umask(mask);
  ASSERT_TRUE(r.has_value()) << r.error().chain_text();
  EXPECT_EQ(read_file(sidecar()), packet);
  EXPECT_EQ(fs::status(sidecar()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  expect_entries(1);
}

TEST_F(SidecarWrite, ReplacesOurOwnSidecar) {
  // The trailing spaces make the old file much longer than the new packet, so overwriting in place
  // without truncating would leave a visible tail. They do not stop it from being recognised as
  // ours.
  write_file(sidecar(), qx::build_xmp_packet({"id", 1, 0, std::nullopt}) + std::string(100000, ' '));
  ASSERT_EQ(qx::inspect_sidecar(sidecar()).value(), SidecarState::own);
  auto r = qx::write_xmp_sidecar(image(), packet);
  ASSERT_TRUE(r.has_value()) << r.error().chain_text();
  EXPECT_EQ(read_file(sidecar()), packet);
  expect_entries(1);
}

TEST_F(SidecarWrite, KeepsAnotherProgramsSidecar) {
  const std::string theirs = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Outro Editor\"/>\n";
  write_file(sidecar(), theirs);
  expect_foreign_kept(theirs);
  expect_entries(1);
}

// Not replaced, as a plain reading of the rule would: it may be another program's file.
TEST_F(SidecarWrite, KeepsInvalidUtf8EvenWithOurName) {
  // The packet in front is genuine and would count as own by itself; the bytes FF FE can never
  // occur in UTF-8 and turn the verdict.
  const std::string bytes = qx::build_xmp_packet({"id", 1, 0, std::nullopt}) + "\xFF\xFE broken";
  write_file(sidecar(), bytes);
  EXPECT_EQ(qx::inspect_sidecar(sidecar()).value(), SidecarState::foreign);
  expect_foreign_kept(bytes);
}

TEST_F(SidecarWrite, KeepsAnOversizedFile) {
  {
    std::string head = qx::build_xmp_packet({"id", 1, 0, std::nullopt});
    write_file(sidecar(), head);
    // Growing the file adds zero bytes after a valid packet, so one byte over the cap is the only
    // reason for refusal. Cut back to the cap below, the same content counts as own, which fixes
    // the limit as inclusive.
    fs::resize_file(sidecar(), qx::kMaxSidecarBytes + 1);  // sparse: cheap to make
  }
  EXPECT_EQ(qx::inspect_sidecar(sidecar()).value(), SidecarState::foreign);
  ASSERT_FALSE(qx::write_xmp_sidecar(image(), packet).has_value());
  EXPECT_EQ(fs::file_size(sidecar()), qx::kMaxSidecarBytes + 1);

  fs::resize_file(sidecar(), qx::kMaxSidecarBytes);  // at the cap it is still read
  EXPECT_EQ(qx::inspect_sidecar(sidecar()).value(), SidecarState::own);
}

TEST_F(SidecarWrite, NeverFollowsOrReplacesNonRegularEntries) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  const std::string ours = qx::build_xmp_packet({"id", 1, 0, std::nullopt});
  write_file(elsewhere / "target.xmp", ours);

  struct Case {
    const char* what;
    void (*make)(const fs::path& sidecar, const fs::path& elsewhere);
  };
  // The first link is the sharpest case, since following it would find a genuine packet of ours
  // and allow a replacement. A plain blocking open of the FIFO would wait for a writer, so its
  // type has to be settled before its content is read.
  const Case cases[] = {
      {"link to our own sidecar",
       [](const fs::path& s, const fs::path& e) { fs::create_symlink(e / "target.xmp", s); }},
      {"dangling link", [](const fs::path& s, const fs::path& e) { fs::create_symlink(e / "missing.xmp", s); }},
      {"folder", [](const fs::path& s, const fs::path&) { fs::create_directory(s); }},
      {"FIFO", [](const fs::path& s, const fs::path&) { ASSERT_EQ(::mkfifo(s.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    c.make(sidecar(), elsewhere);
    EXPECT_EQ(qx::inspect_sidecar(sidecar()).value(), SidecarState::foreign) << c.what;
    auto r = qx::write_xmp_sidecar(image(), packet);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().message(), qx::kForeignSidecar) << c.what;
    // symlink_status looks at the link itself; fs::exists on the path would follow the dangling
    // link and report nothing there.
    EXPECT_TRUE(fs::exists(fs::symlink_status(sidecar()))) << c.what;
    // Frees the name for the next case. For a link this removes the link and not its target.
    fs::remove(sidecar());
  }
  // Neither link may have been written through: the target keeps its bytes and the missing one has
  // not been created.
  EXPECT_EQ(read_file(elsewhere / "target.xmp"), ours);
  EXPECT_FALSE(fs::exists(elsewhere / "missing.xmp"));
}

TEST_F(SidecarWrite, UnreadableFileIsKept) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file; cannot make one unreadable";
  const std::string ours = qx::build_xmp_packet({"id", 1, 0, std::nullopt});
  write_file(sidecar(), ours);
  // The folder stays writable, so a rename could still replace this file. Keeping it therefore
  // depends on the foreign verdict and not on the permissions.
  fs::permissions(sidecar(), fs::perms::none);
  EXPECT_EQ(qx::inspect_sidecar(sidecar()).value(), SidecarState::foreign);
  EXPECT_FALSE(qx::write_xmp_sidecar(image(), packet).has_value());
  // Read permission has to come back before the content can be compared.
  fs::permissions(sidecar(), fs::perms::owner_read);
  EXPECT_EQ(read_file(sidecar()), ours);
}

TEST_F(SidecarWrite, WriteFailureGivesTheSystemText) {
  auto r = qx::write_xmp_sidecar(dir / "missing-folder" / "IMG_0001.CR2", packet);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "No such file or directory");
  // The missing folder must not be created on the way, and the failed attempt may leave nothing
  // behind.
  expect_entries(0);
}

}  // namespace
