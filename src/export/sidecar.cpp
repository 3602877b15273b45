#include "export/sidecar.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/file.hpp"
#include "records/text.hpp"

namespace qx {

namespace fs = std::filesystem;

namespace {

// Reads the whole regular file at most `cap` bytes long; false when it cannot.
bool read_capped(int fd, std::uintmax_t cap, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > cap) return false;
  }
}

}  // namespace

fs::path xmp_sidecar_path(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  std::string sidecar = (dot == std::string::npos || dot == 0) ? name + "." : name.substr(0, dot + 1);
  sidecar += "xmp";
  fs::path out = file;
  out.replace_filename(sidecar);
  return out;
}

namespace {

constexpr std::string_view kOurTool = "Quillarix";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Walks the markup of a packet: tags with their attributes and element text; comments,
// processing instructions, declarations and CDATA are passed over, so a name that only
// appears inside text or a comment never counts.
class Markup {
 public:
  explicit Markup(std::string_view s) : s_(s) {}

  // True when the packet says we wrote it.
  bool written_by_us() {
    for (;;) {
      const std::size_t lt = s_.find('<', i_);
      if (lt == std::string_view::npos) return false;
      i_ = lt;
      if (!skip_if("<!--", "-->") || !skip_if("<![CDATA[", "]]>") || !skip_if("<?", "?>")) return false;
      if (i_ != lt) continue;
      if (at("<!") || at("</")) {
        if (!skip_past(">")) return false;
        continue;
      }
      bool ours = false;
      if (!start_tag(ours)) return false;
      if (ours) return true;
    }
  }

 private:
  bool at(std::string_view t) const { return s_.substr(i_).starts_with(t); }
  bool skip_past(std::string_view end) {
    const std::size_t e = s_.find(end, i_);
    if (e == std::string_view::npos) return false;
    i_ = e + end.size();
    return true;
  }
  // Passes a construct that opens with `open`; false only when it never closes.
  bool skip_if(std::string_view open, std::string_view close) {
    if (!at(open)) return true;
    i_ += open.size();
    return skip_past(close);
  }
  std::string_view name() {
    const std::size_t b = i_;
    while (i_ < s_.size() && !is_space(s_[i_]) && s_[i_] != '/' && s_[i_] != '>' && s_[i_] != '=') ++i_;
    return s_.substr(b, i_ - b);
  }
  void spaces() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  // One start tag from its '<'; false when it is cut off or malformed.
  bool start_tag(bool& ours) {
    ++i_;
    const std::string_view tag = name();
    for (;;) {
      spaces();
      if (i_ >= s_.size()) return false;
      if (at("/>")) {
        i_ += 2;
        return true;
      }
      if (s_[i_] == '>') {
        ++i_;
        // The element form of the creator tool: its text up to the next tag.
        if (tag == "xmp:CreatorTool") {
          const std::size_t e = s_.find('<', i_);
          if (e != std::string_view::npos && s_.substr(i_, e - i_) == kOurTool) ours = true;
        }
        return true;
      }
      const std::string_view attr = name();
      if (attr.empty()) return false;
      spaces();
      if (i_ >= s_.size() || s_[i_] != '=') return false;
      ++i_;
      spaces();
      if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return false;
      const char quote = s_[i_++];
      const std::size_t e = s_.find(quote, i_);
      if (e == std::string_view::npos) return false;
      const std::string_view value = s_.substr(i_, e - i_);
      i_ = e + 1;
      if (tag == "x:xmpmeta" && attr == "x:xmptk" && value.starts_with("Quillarix ")) ours = true;
      if (attr == "xmp:CreatorTool" && value == kOurTool) ours = true;
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

bool is_own_sidecar_text(std::string_view bytes) {
  return is_valid_utf8(bytes) && Markup(bytes).written_by_us();
}

Result<SidecarState> inspect_sidecar(const fs::path& sidecar) {
  struct stat st {};
  if (::lstat(sidecar.c_str(), &st) != 0) {
    if (errno == ENOENT) return SidecarState::absent;
    return fail(os::sys_error(errno));
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxSidecarBytes)
    return SidecarState::foreign;
  // O_NONBLOCK and the second stat keep a FIFO or link swapped in after lstat from being read.
  os::File fd(::open(sidecar.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.is_open()) return errno == ENOENT ? SidecarState::absent : SidecarState::foreign;
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
    return SidecarState::foreign;
  std::string text;
  if (!read_capped(fd.get(), kMaxSidecarBytes, text)) return SidecarState::foreign;
  return is_own_sidecar_text(text) ? SidecarState::own : SidecarState::foreign;
}

Result<void> write_xmp_sidecar(const fs::path& file, std::string_view packet) {
  const fs::path sidecar = xmp_sidecar_path(file);
  auto state = inspect_sidecar(sidecar);
  if (!state) return fail(std::move(state.error()));
  if (*state == SidecarState::foreign) return fail(std::string(kForeignSidecar));

  // The user's marks: flushed, and the folder too. Created with the usual 0666 less umask.
  auto tmp = os::PendingFile::create(sidecar, os::Durability::durable, 0666);
  if (!tmp) return fail(std::move(tmp.error()));
  if (auto w = os::write_all(tmp->fd(), packet); !w) return fail(std::move(w.error()));
  // An entry created by someone else between the look and the rename is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (*state == SidecarState::own) return tmp->replace();
    auto placed = tmp->create_target();
    if (!placed) return fail(std::move(placed.error()));
    if (*placed) return {};
    state = inspect_sidecar(sidecar);
    if (!state || *state == SidecarState::foreign) break;
  }
  if (!state) return fail(std::move(state.error()));
  return fail(std::string(kForeignSidecar));
}

}  // namespace qx
