// Album documents and the presets file.
#include <dirent.h>
#include <fcntl.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include "os/file.hpp"
#include "os/memory.hpp"
#include "records/hex_id.hpp"
#include "records/json.hpp"
#include "records/text.hpp"
#include "store/fs.hpp"
#include "store/store.hpp"

namespace qx {
namespace {

LoadError not_found(LoadFailure kind, Error cause) {
  return LoadError{kind, std::move(cause).context(kAlbumNotFound)};
}

// From this size on, the UTF-8 check runs on another thread beside the parse.
constexpr std::size_t kSideBySide = std::size_t{1} << 20;

// The document's own temporary file; saves are serialised by store_lock.
std::filesystem::path temp_path(const Store& store, std::string_view id) {
  std::string name(id);
  name += ".tmp";
  return album_path(store.root, name);
}

// A large album's text is made in runs of photos on the pool while the runs already made are
// written in order, so the writing and most of the text making overlap. The bytes are those of
// write_album_json: the album without its photos around the runs, joined by commas.
constexpr std::size_t kPhotosPerRun = 256;

// The album's text without its photos, and where their runs go in it: just before the photo
// list's closing bracket. None when the frame cannot be split there.
struct PhotoFrame {
  std::string text;
  std::size_t split = 0;
};
std::optional<PhotoFrame> photo_frame(const Album& album) {
  Album shell;
  shell.summary = album.summary;
  shell.cull = album.cull;
  PhotoFrame frame{write_album_json(shell)};
  // Summary texts are escaped, so the first unescaped key of this form is the album's own.
  constexpr std::string_view kEmptyList = "\"photos\":[]";
  const std::size_t at = frame.text.find(kEmptyList);
  if (at == std::string::npos) return std::nullopt;
  frame.split = at + kEmptyList.size() - 1;
  return frame;
}

// Room for a run of photos, of a text about `expected` long in `runs` runs. With room to spare:
// the writer asks for a float list's longest text before writing it, and a buffer that regrows
// at the end of a run moves into fresh pages.
std::size_t run_room(std::size_t expected, std::size_t runs) { return expected / runs + expected / runs / 8 + 65536; }

// None when the frame cannot be split around the photo list (the caller writes the text whole).
std::optional<Result<void>> write_in_runs(const Store& store, const Album& album, std::size_t expected) {
  const std::optional<PhotoFrame> shell = photo_frame(album);
  if (!shell) return std::nullopt;
  const std::string& frame = shell->text;
  const std::size_t split = shell->split;

  auto pending = os::PendingFile::create_at(album_path(store.root, album.summary.id),
                                            temp_path(store, album.summary.id), os::Durability::durable);
  if (!pending) return fail(std::move(pending.error()));
  const int fd = pending->fd();
  if (auto w = os::write_all(fd, std::string_view(frame).substr(0, split)); !w) return w;
  std::size_t written = split;

  const std::size_t n = album.photos.size(), runs = (n + kPhotosPerRun - 1) / kPhotosPerRun;
  // A run is written before the run that reuses its buffer is made (at most `tokens` in flight).
  const std::size_t tokens = 2 * static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::vector<std::string> buffers(std::min(tokens, runs));
  const std::size_t run_bytes = run_room(expected, runs);
  std::size_t next = 0;
  std::optional<Error> failed;  // set by the writing stage alone
  std::atomic<bool> stop{false};
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                            [&](tbb::flow_control& fc) -> std::size_t {
                                              if (next == runs || stop.load()) {
                                                fc.stop();
                                                return 0;
                                              }
                                              return next++;
                                            }) &
            tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                       [&](std::size_t r) {
                                                         std::string& out = buffers[r % buffers.size()];
                                                         out.clear();
                                                         os::reserve_prefaulted(out, run_bytes);
                                                         write_photos_json(album.photos, r * kPhotosPerRun,
                                                                           std::min(n, (r + 1) * kPhotosPerRun), {}, out);
                                                         return r;
                                                       }) &
            tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t r) {
              if (failed) return;
              const std::string& run = buffers[r % buffers.size()];
              if (auto w = os::write_all(fd, run); !w) {
                failed = std::move(w.error());
                stop = true;
                return;
              }
              // The disk starts on this run now; the flush at the end waits for less.
              (void)::sync_file_range(fd, static_cast<off_t>(written), static_cast<off_t>(run.size()), SYNC_FILE_RANGE_WRITE);
              written += run.size();
            }));
  });
  if (failed) return fail(std::move(*failed));
  if (auto w = os::write_all(fd, std::string_view(frame).substr(split)); !w) return w;
  return pending->replace();
}

// A listed document, parsed straight from the page cache. Reading many large documents at once
// into buffers of their own would map fresh memory on every core, and each such mapping holds
// up every other thread's faults and mappings, the window's among them; a file mapping's pages
// are the page cache's and need none of that. None when the file cannot be read (cut short
// under the map included), is not UTF-8 or does not parse.
std::optional<AlbumSummary> read_mapped_summary(const std::filesystem::path& file) {
  auto opened = fsx::open_regular(file);
  if (!opened) return std::nullopt;
  auto map = os::MappedFile::map(opened->get());
  if (!map) return std::nullopt;
  const auto bytes = map->bytes();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::optional<AlbumSummary> out;
  const auto guarded = os::read_mapped(*map, [&] {
    if (!is_valid_utf8(text)) return;
    if (auto summary = read_album_summary_json(text)) out = std::move(*summary);
  });
  if (!guarded) return std::nullopt;
  return out;
}

// parse: the text to the album, as read_album_file_json.
template <class Parse>
LoadResult load_into(const Store& store, std::string_view id, std::string& text, Parse&& parse) {
  if (!is_hex_id(id)) return std::unexpected(LoadError{LoadFailure::invalid_id, make_error(kAlbumNotFound)});
  if (const int err = fsx::read_file_into(album_path(store.root, id), text); err != 0) {
    auto kind = err == ENOENT ? LoadFailure::missing : LoadFailure::unreadable;
    return std::unexpected(not_found(kind, os::sys_error(err)));
  }
  bool utf8 = false;
  std::optional<Result<Album>> album;
  const auto check = [&] { utf8 = is_valid_utf8(text); };
  const auto read = [&] { album = parse(std::string_view(text)); };
  if (text.size() < kSideBySide) {
    check();
    if (utf8) read();
  } else {
    // The reader takes any bytes, so a large document is checked beside its parse; a document
    // that is not UTF-8 still fails as such, whatever the parse found.
    tbb::this_task_arena::isolate([&] { tbb::parallel_invoke(check, read); });
  }
  if (!utf8) return std::unexpected(not_found(LoadFailure::not_utf8, make_error(kDocumentNotUtf8)));
  if (!*album) return std::unexpected(LoadError{LoadFailure::json, std::move(album->error())});
  return std::move(**album);
}

// One run of an answer's photos: the lists it copies from and its text.
struct AnswerRun {
  ListTexts lists;
  std::string text;
};

// The runs' texts in order between the album's text without photos, each copied to its place
// side by side. Without a frame to split, the album is written whole, its lists formatted anew.
void join_answer(const Album& album, const std::deque<AnswerRun>& runs, std::string& out) {
  const std::optional<PhotoFrame> frame = photo_frame(album);
  if (!frame) {
    write_album_json(album, out);
    return;
  }
  std::vector<std::size_t> at(runs.size() + 1);
  at[0] = out.size() + frame->split;
  for (std::size_t r = 0; r < runs.size(); ++r) at[r + 1] = at[r] + runs[r].text.size();
  const std::size_t total = at.back() + (frame->text.size() - frame->split);
  out.resize_and_overwrite(total, [&](char* p, std::size_t) {
    std::memcpy(p + at[0] - frame->split, frame->text.data(), frame->split);
    tbb::parallel_for(std::size_t(0), runs.size(),
                      [&](std::size_t r) { std::memcpy(p + at[r], runs[r].text.data(), runs[r].text.size()); });
    std::memcpy(p + at.back(), frame->text.data() + frame->split, frame->text.size() - frame->split);
    return total;
  });
}

// A large document's photos are read apart on the pool, each list element once delimited.
// What does not read that way is read whole again, for the one error the whole reading gives.
Result<Album> read_album_on_pool(std::string_view text) {
  if (text.size() < kSideBySide) return read_album_file_json(text);
  std::vector<TextSpan> spans;
  auto album = read_album_file_json(text, spans);
  if (album) {
    os::reserve_prefaulted(album->photos, spans.size());
    album->photos.resize(spans.size());
    std::atomic<bool> read{true};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, spans.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t k = r.begin(); k != r.end() && read.load(std::memory_order_relaxed); ++k)
        if (!read_listed_photo(text, spans[k], album->photos[k])) read = false;
    });
    if (read) return album;
  }
  return read_album_file_json(text);
}

}  // namespace

LoadResult load_album(const Store& store, std::string_view id) {
  std::string text;
  return load_into(store, id, text, read_album_on_pool);
}

LoadResult load_album_answer(const Store& store, std::string_view id, std::string& out) {
  std::string text;  // the runs copy lists out of it
  std::deque<AnswerRun> runs;
  std::optional<LoadResult> album;
  tbb::this_task_arena::isolate([&] {
    tbb::task_group writing;
    PhotoRuns reading;
    reading.run = kPhotosPerRun;
    reading.hand = [&](std::span<const Photo> read, std::size_t from, ListTexts lists, std::size_t bytes) {
      AnswerRun& run = runs.emplace_back(AnswerRun{std::move(lists), {}});
      writing.run([&run, read, from, bytes] {
        os::reserve_prefaulted(run.text, run_room(bytes, 1));
        write_photos_json(read, from, read.size(), run.lists, run.text);
      });
    };
    reading.settle = [&] { writing.wait(); };
    // The answer is the document's text again: its room is made once, while the document is read.
    std::error_code size_error;
    const auto size = is_hex_id(id) ? std::filesystem::file_size(album_path(store.root, id), size_error) : 0;
    tbb::parallel_invoke(
        [&] { album = load_into(store, id, text, [&](std::string_view t) { return read_album_file_json(t, reading); }); },
        [&] { if (!size_error) os::reserve_prefaulted(out, static_cast<std::size_t>(size + size / 16 + 4096)); });
    if (*album) join_answer(**album, runs, out);
  });
  return std::move(*album);
}

Result<void> save_album(const Store& store, Album& album) {
  auto& s = album.summary;
  if (!is_hex_id(s.id)) return fail(kAlbumNotFound);
  s.updatedAt = fsx::now_ms();
  s.photoCount = album.photos.size();
  if (!s.cover) {
    for (const auto& p : album.photos) {
      if (p.thumb) {  // an empty text counts as present
        s.cover = p.thumb;
        break;
      }
    }
  }
  // A non-finite required number would be written as null and the document could not be read back.
  if (!album_is_writable(album)) return fail(kAlbumNotFinite);
  // The new text is about as long as the one it replaces: room for it is made once.
  std::error_code sizeErr;
  const auto previous = std::filesystem::file_size(album_path(store.root, s.id), sizeErr);
  const std::size_t expected = sizeErr ? 0 : static_cast<std::size_t>(previous + previous / 16 + 4096);
  if (album.photos.size() >= 2 * kPhotosPerRun) {
    if (auto written = write_in_runs(store, album, expected)) return std::move(*written);
  }
  std::string text;
  os::reserve_prefaulted(text, std::max<std::size_t>(expected, 4096));
  write_album_json(album, text);
  return os::atomic_replace(album_path(store.root, s.id), temp_path(store, s.id), text, os::Durability::durable);
}

Result<std::vector<AlbumSummary>> read_album_summaries(const Store& store) {
  auto dir = store.root / "albums";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(os::sys_error(errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    if (is_album_document_name(e->d_name)) names.emplace_back(e->d_name);
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return fail(os::sys_error(err));

  // Each document is read and parsed on the process-wide pool, into its own slot, so the list
  // keeps the folder's order whatever order the reads end in.
  std::vector<std::optional<AlbumSummary>> read(names.size());
  // Isolated: the caller (the main thread) waits here only for these reads, never for another
  // command's long work that it could pick up meanwhile.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t(0), names.size(), [&](std::size_t i) {
      if (auto summary = read_mapped_summary(dir / names[i])) read[i] = std::move(*summary);
    });
  });
  std::vector<AlbumSummary> out;
  out.reserve(names.size());
  for (auto& r : read)
    if (r) out.push_back(std::move(*r));
  sort_summaries_newest_first(out);
  return out;
}

std::vector<Preset> read_presets(const Store& store) {
  auto text = fsx::read_file(store.root / "presets.json");
  if (!text || !is_valid_utf8(*text)) return {};
  auto list = read_preset_list_json(*text);
  if (!list) return {};
  return std::move(*list);
}

Result<void> write_presets(const Store& store, const std::vector<Preset>& presets) {
  std::string text = write_presets_file_json(presets);
  return os::atomic_replace(store.root / "presets.json", store.root / "presets.json.tmp", text,
                           os::Durability::durable);
}

}  // namespace qx
