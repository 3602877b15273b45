// External editors: the five known programs, found in the Windows program folders of the
// user's Wine prefix and started detached with the exported files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "lib/commands/commands.hpp"
#include "lib/commands/folders.hpp"
#include "lib/commands/texts.hpp"
#include "os/file.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace qx {
namespace {

// find_editors compares exe with the whole file name, ignoring case, and key also selects the
// extra folder test for the two Lightroom rows.
struct KnownEditor {
  const char* key;
  const char* name;
  const char* exe;
};
// Row order is the order of the answer. The first two exe names are equal once lower-cased, so the
// file name alone cannot tell those rows apart.
constexpr std::array<KnownEditor, 5> kKnownEditors{{
    {"lightroom-classic", "Lightroom Classic", "Lightroom.exe"},
    {"lightroom", "Lightroom", "lightroom.exe"},
    {"bridge", "Bridge", "Adobe Bridge.exe"},
    {"photoshop", "Photoshop", "Photoshop.exe"},
    {"capture-one", "Capture One", "CaptureOne.exe"},
}};

bool ends_with_exe(std::string_view name) { return lower_ascii(name).ends_with(".exe"); }

// Looks only at the folder directly holding the program: "Adobe Lightroom Classic/Lightroom.exe"
// gives true, while a "classic" higher up the path does not count.
bool parent_says_classic(const std::filesystem::path& p) {
  return lower_ascii(p.parent_path().filename().string()).find("classic") != std::string::npos;
}

}  // namespace

// Gathers every .exe the walk reaches under all the roots first, then gives each known editor at
// most one of them. An editor without a match is left out, so the result may be empty.
std::vector<ExternalApp> find_editors(const std::vector<std::filesystem::path>& roots) {
  std::vector<std::filesystem::path> candidates;
  for (const auto& root : roots) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        root, std::filesystem::directory_options::skip_permission_denied, ec);
    // A root that cannot be opened, such as a folder that does not exist, adds no candidates and
    // does not stop the other roots.
    if (ec) continue;
    for (const std::filesystem::recursive_directory_iterator end; it != end;) {
      const auto& p = it->path();
      if (ends_with_exe(p.filename().string())) candidates.push_back(p);
      // Entries directly in the root have depth 0, so a/b/x.exe (depth 2) is still seen but
      // a/b/c/x.exe is not. The call must come before increment, which is what would enter the
      // folder.
      if (it.depth() >= 2) it.disable_recursion_pending();  // three levels below the root
      it.increment(ec);
      if (ec) {
        // An unreadable entry is skipped; the walk goes on where it can.
        ec.clear();
      }
    }
  }
  // Descending text order puts "Adobe Photoshop 2025" before "Adobe Photoshop 2024"; the matching
  // loop stops at its first hit, so the greater path is the one offered.
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.compare(b) > 0; });
  std::vector<ExternalApp> found;
  for (const auto& row : kKnownEditors) {
    const std::string exe = lower_ascii(row.exe);
    const std::string_view key = row.key;
    for (const auto& c : candidates) {
      if (lower_ascii(c.filename().string()) != exe) continue;
      // These two tests are opposites, so one Lightroom.exe can never fill both rows.
      if (key == "lightroom-classic" && !parent_says_classic(c)) continue;
      if (key == "lightroom" && parent_says_classic(c)) continue;
      found.push_back({row.key, row.name, utf8_lossy(c.string())});
      break;
    }
  }
  return found;
}

// WINEPREFIX counts only when it is an absolute path; otherwise .wine in the home folder is used.
// Without a home either, the list is empty and the search finds nothing.
std::vector<std::filesystem::path> editor_roots(const EnvLookup& env) {
  std::filesystem::path prefix;
  if (auto w = env("WINEPREFIX"); w && !w->empty() && (*w)[0] == '/') {
    prefix = *w;
  } else {
    auto home = home_folder(env);
    if (!home) return {};
    prefix = *home / ".wine";
  }
  const auto programs = prefix / "drive_c" / "Program Files";
  return {programs / "Adobe", programs / "Capture One"};
}

// Wine maps drive Z: to the Unix root by default, so /home/a/x.jpg becomes Z:\home\a\x.jpg. An
// empty or relative path is returned unchanged.
std::string to_wine_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::string(path);
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

// Only a regular file ending in .exe goes through wine, which is looked up on PATH and gets the
// exported files as Windows paths. Anything else is executed itself, with the Unix paths as given.
Launch launch_for(const std::string& app_path, bool regular_file, const std::vector<std::string>& paths) {
  Launch l;
  if (regular_file && ends_with_exe(app_path)) {
    l.search_path = true;
    l.argv = {"wine", app_path};
    for (const auto& p : paths) l.argv.push_back(to_wine_path(p));
  } else {
    l.argv = {app_path};
    l.argv.insert(l.argv.end(), paths.begin(), paths.end());
  }
  return l;
}

// Forks twice, so the started program is no child of this process and never has to be reaped here.
// The call returns once exec has succeeded or failed, without waiting for the program to end.
Result<void> spawn_detached(const std::vector<std::string>& argv, bool search_path) {
  if (argv.empty()) return fail(os::sys_error(EINVAL));
  // Everything the children need is built before fork: after it only async-signal-safe calls.
  std::vector<char*> cargv;
  // The pointers borrow argv's strings, which must stay unchanged until exec.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  int pipefd[2];
  // Close-on-exec is what makes success visible: exec shuts the last write end and the parent
  // reads end of file.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return fail(os::sys_error(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return fail(os::sys_error(err));
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    // The middle process exits at once, even after a failed fork; that failure travels through the
    // pipe, not the exit status.
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int err = errno;
        (void)!::write(pipefd[1], &err, sizeof err);
      }
      ::_exit(0);
    }
    // Descriptors above the standard streams are not inherited.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (search_path)
      ::execvp(cargv[0], cargv.data());
    else
      ::execv(cargv[0], cargv.data());
    const int err = errno;
    (void)!::write(pipefd[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  int status = 0;
  // Reaps the short-lived middle process so no zombie stays; a signal only restarts the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The write end closes on a successful exec; an errno arrives otherwise.
  int err = 0;
  // Ends as 0 after a successful exec. The parent's own write end has to be closed by now, or this
  // read would never finish.
  ssize_t n;
  while ((n = ::read(pipefd[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(pipefd[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    return fail(cannot_execute_text(argv[0], os::sys_error(err).message()));
  }
  return {};
}

Result<std::string> cmd_find_apps(const CommandContext& ctx) {
  return write_app_list_json(find_editors(editor_roots(ctx.app.env)));
}

Result<std::string> cmd_open_in_app(const CommandContext& ctx) {
  auto app_path = ctx.arg<std::string>("appPath");
  if (!app_path) return fail(app_path.error());
  auto paths = ctx.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  // A NUL would cut a name short: the system would start or open something else.
  if (has_nul(*app_path)) return fail(kProgramNotFound);
  for (const auto& p : *paths)
    if (has_nul(p)) return fail(os::sys_error(EINVAL));
  // stat follows links, so a link to a regular file is treated as that file.
  struct stat st {};
  if (::stat(app_path->c_str(), &st) != 0) return fail(kProgramNotFound);
  const Launch l = launch_for(*app_path, S_ISREG(st.st_mode), *paths);
  // An unset spawn falls back to spawn_detached. The conditional yields a temporary, which the
  // reference keeps alive until the function returns.
  const Spawner& spawn = ctx.app.spawn ? ctx.app.spawn : Spawner(spawn_detached);
  if (auto r = spawn(l.argv, l.search_path); !r) return fail(r.error());
  return std::string("null");
}

}  // namespace qx
