/*
 * Finds the EXIF data in a JPEG, PNG, WebP, RAF, CR3 or plain TIFF-structured file and turns its
 * fields into camera, exposure and capture-time values. Bytes are pulled on demand through a
 * ByteReader, so one parser serves both memory and open files. container_exif chooses a walker
 * from the leading bytes, the walker narrows a Window to the TIFF structure, and parse_tiff copies
 * the fields into a flat ExifBlock. The value functions at the end need only that block. Missing
 * and damaged data look the same to callers: an empty optional, with no error text.
 */
#include "analysis/exif.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <new>

#include "analysis/codecs.hpp"
#include "records/text.hpp"

namespace qx {

// The first match wins. Parsing appends IFD0 before the Exif IFD, so a tag present in both yields
// the IFD0 field. The pointer refers into `fields` and is valid only while that vector is left
// unchanged.
const ExifField* ExifBlock::find(std::uint16_t tag) const {
  for (const auto& f : fields)
    if (f.tag == tag) return &f;
  return nullptr;
}

namespace {

// ---- TIFF structure -------------------------------------------------------------------------

// A window [base, base + size) of a container, read through the container's reader.
struct Window {
  const ByteReader* read;
  std::uint64_t base;
  std::uint64_t size;
  bool get(std::uint64_t off, std::size_t n, std::uint8_t* out) const {
    // Comparing n with what remains, instead of testing off + n, keeps a huge offset from wrapping
    // round. With size 100 and off 96, n = 8 fails because only 4 bytes are left.
    if (off > size || n > size - off) return false;
    return (*read)(base + off, n, out);
  }
};

// Bounds on what one block may make us read, so a crafted file cannot keep the reader busy:
// the fields used are a few bytes each, the largest real ones (maker notes, XMP) well below.
constexpr std::uint64_t kMaxFieldBytes = 1 << 20;
// Shared by IFD0 and the Exif IFD of one TIFF structure; values of 4 bytes or fewer are not
// charged to it.
constexpr std::uint64_t kMaxBlockBytes = 16 << 20;

struct Tiff {
  Window win;
  bool big_endian = false;
  // Null in what tiff_header returns; parse_tiff must point it at its own counter before read_ifd
  // runs, which dereferences it without a check.
  std::uint64_t* budget = nullptr;  // bytes of values still allowed
  std::uint16_t u16(const std::uint8_t* p) const {
    return big_endian ? std::uint16_t(p[0] << 8 | p[1]) : std::uint16_t(p[1] << 8 | p[0]);
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    return big_endian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                      : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
  }
  std::uint64_t u64(const std::uint8_t* p) const {
    const std::uint64_t a = u32(p), b = u32(p + 4);
    return big_endian ? (a << 32 | b) : (b << 32 | a);
  }
};

// Bytes per element for a TIFF type code. 0 marks an unknown type, which read_ifd sizes as one
// byte per element and decode_field keeps as raw bytes.
unsigned type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// `v` must hold count elements of the type's size; read_ifd guarantees this before calling. The
// type decides which one list is filled. Signed types are cast before widening to keep their sign:
// the byte 0xFF becomes 255 as type 1 but -1 as type 6.
ExifField decode_field(const Tiff& t, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                       const std::uint8_t* v) {
  ExifField f;
  f.tag = tag;
  f.type = ExifType(type);
  switch (type) {
    case 1: for (std::uint32_t i = 0; i < count; ++i) f.ints.push_back(v[i]); break;
    case 6: for (std::uint32_t i = 0; i < count; ++i) f.ints.push_back(std::int8_t(v[i])); break;
    case 3: for (std::uint32_t i = 0; i < count; ++i) f.ints.push_back(t.u16(v + 2 * i)); break;
    case 8: for (std::uint32_t i = 0; i < count; ++i) f.ints.push_back(std::int16_t(t.u16(v + 2 * i))); break;
    case 4: case 13: for (std::uint32_t i = 0; i < count; ++i) f.ints.push_back(t.u32(v + 4 * i)); break;
    case 9: for (std::uint32_t i = 0; i < count; ++i) f.ints.push_back(std::int32_t(t.u32(v + 4 * i))); break;
    case 5:
      for (std::uint32_t i = 0; i < count; ++i) f.rationals.emplace_back(t.u32(v + 8 * i), t.u32(v + 8 * i + 4));
      break;
    case 10:
      for (std::uint32_t i = 0; i < count; ++i)
        f.rationals.emplace_back(std::int32_t(t.u32(v + 8 * i)), std::int32_t(t.u32(v + 8 * i + 4)));
      break;
    case 11:
      for (std::uint32_t i = 0; i < count; ++i) {
        // The bits are put into native order as an integer first, then copied into the float;
        // memcpy avoids the undefined behaviour of reading them through a float pointer.
        const std::uint32_t bits = t.u32(v + 4 * i);
        float x;
        std::memcpy(&x, &bits, 4);
        f.reals.push_back(x);
      }
      break;
    case 12:
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t bits = t.u64(v + 8 * i);
        double x;
        std::memcpy(&x, &bits, 8);
        f.reals.push_back(x);
      }
      break;
    case 2: {
      // A list of NUL-terminated texts; a missing final NUL still ends the last one.
      std::string_view all(reinterpret_cast<const char*>(v), count);
      while (!all.empty()) {
        // "A\0B\0" gives "A" and "B": the final NUL leaves nothing behind it, so no empty third
        // text is added. An empty text between two NULs is kept.
        const auto nul = all.find('\0');
        f.texts.emplace_back(all.substr(0, nul));
        if (nul == std::string_view::npos) break;
        all.remove_prefix(nul + 1);
      }
      break;
    }
    default: f.bytes.assign(reinterpret_cast<const char*>(v), count); break;
  }
  return f;
}

// Reads one IFD's fields; returns false when its entry table is unreadable.
bool read_ifd(const Tiff& t, std::uint64_t off, std::vector<ExifField>& out, std::uint32_t* exif_ifd) {
  std::uint8_t cnt[2];
  if (!t.win.get(off, 2, cnt)) return false;
  const std::uint16_t n = t.u16(cnt);
  // The 16-bit count limits the table to 65535 entries of 12 bytes, 786,420 bytes in all.
  std::vector<std::uint8_t> table(std::size_t(n) * 12);
  if (!t.win.get(off + 2, table.size(), table.data())) return false;
  std::vector<std::uint8_t> value;
  for (std::uint16_t e = 0; e < n; ++e) {
    const std::uint8_t* p = table.data() + std::size_t(e) * 12;
    const std::uint16_t tag = t.u16(p), type = t.u16(p + 2);
    const std::uint32_t count = t.u32(p + 4);
    const unsigned ts = type_size(type);
    // Computed in 64 bits, since a 32-bit count times 8 can exceed 32 bits.
    const std::uint64_t bytes = std::uint64_t(ts == 0 ? 1 : ts) * count;
    // A value of up to 4 bytes sits in the entry itself; a longer one is stored elsewhere and the
    // entry holds its offset. Two shorts (4 bytes) are inline, three (6 bytes) are not.
    if (bytes <= 4) {
      value.assign(p + 8, p + 12);
    } else {
      // An oversized or unreadable value drops that field alone and the loop goes on. The budget
      // is charged before the read, so a failed read uses it up too.
      if (bytes > t.win.size || bytes > kMaxFieldBytes || bytes > *t.budget) continue;
      *t.budget -= bytes;
      value.resize(bytes);
      if (!t.win.get(t.u32(p + 8), value.size(), value.data())) continue;
    }
    // Notes where the Exif IFD starts while still keeping the pointer as an ordinary field.
    // Callers pass null when they want no descent, which limits nesting to one level.
    if (exif_ifd && tag == exif_tag::ExifIfd && (type == 4 || type == 13) && count >= 1) *exif_ifd = t.u32(value.data());
    out.push_back(decode_field(t, tag, type, count, value.data()));
  }
  return true;
}

std::optional<Tiff> tiff_header(const Window& w, std::uint32_t* ifd0) {
  std::uint8_t h[8];
  if (!w.get(0, 8, h)) return std::nullopt;
  Tiff t{w};
  if (h[0] == 'I' && h[1] == 'I') t.big_endian = false;
  else if (h[0] == 'M' && h[1] == 'M') t.big_endian = true;
  else return std::nullopt;
  // Has to follow the byte-order test, because u16 depends on big_endian.
  const std::uint16_t magic = t.u16(h + 2);
  // 42 TIFF; 0x4F52 / 0x5352 Olympus ORF; 0x55 Panasonic RW2.
  if (magic != 42 && magic != 0x4F52 && magic != 0x5352 && magic != 0x55) return std::nullopt;
  *ifd0 = t.u32(h + 4);
  return t;
}

// IFD0 and the Exif IFD of the TIFF structure in `w`. `ifd0_only` reads IFD0 alone.
std::optional<ExifBlock> parse_tiff(const Window& w, bool ifd0_only = false) {
  std::uint32_t ifd0 = 0;
  const auto t = tiff_header(w, &ifd0);
  if (!t) return std::nullopt;
  // Lives on this frame, with `tiff` pointing at it, so both IFDs draw on the same allowance.
  std::uint64_t budget = kMaxBlockBytes;
  Tiff tiff = *t;
  tiff.budget = &budget;
  ExifBlock b;
  std::uint32_t exif_ifd = 0;
  // IFD0 is required, while an unreadable Exif IFD is ignored and leaves the IFD0 fields in the
  // result. The offset comparison stops a pointer back to IFD0 from adding the same fields twice.
  if (!read_ifd(tiff, ifd0, b.fields, ifd0_only ? nullptr : &exif_ifd)) return std::nullopt;
  if (exif_ifd != 0 && exif_ifd != ifd0) (void)read_ifd(tiff, exif_ifd, b.fields, nullptr);
  return b;
}

// ---- containers ---------------------------------------------------------------------------

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

const std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

// A TIFF block that may start with "Exif\0\0" (WebP writers differ on it).
std::optional<ExifBlock> parse_maybe_prefixed(const Window& w) {
  // The window is moved past the prefix because offsets inside the block count from the TIFF
  // header. The 6-byte read having succeeded, size - 6 cannot wrap.
  std::uint8_t head[6];
  if (w.get(0, 6, head) && std::memcmp(head, kExifPrefix, 6) == 0)
    return parse_tiff(Window{w.read, w.base + 6, w.size - 6});
  return parse_tiff(w);
}

// Walks the marker segments from just after the two-byte start marker until an Exif segment
// parses. An Exif segment whose TIFF structure is unreadable is passed over and the search
// continues.
std::optional<ExifBlock> jpeg_exif(const Window& w) {
  std::uint64_t pos = 2;
  for (;;) {
    std::uint8_t m[4];
    // Two bytes only at first: fill bytes and standalone markers have no length field to read.
    if (!w.get(pos, 2, m) || m[0] != 0xFF) return std::nullopt;
    if (m[1] == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (m[1] == 0xD9 || m[1] == 0xDA) return std::nullopt;  // the block comes before the scan
    // Standalone markers (TEM and the restart markers) are two bytes with no payload.
    if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (!w.get(pos + 2, 2, m + 2)) return std::nullopt;
    const std::uint32_t len = std::uint32_t(m[2]) << 8 | m[3];
    if (len < 2) return std::nullopt;
    // 16 is the least that can hold the length field (2), the prefix (6) and a TIFF header (8).
    // Other data such as XMP shares this marker, hence the prefix test below.
    if (m[1] == 0xE1 && len >= 2 + 6 + 8) {
      std::uint8_t head[6];
      if (w.get(pos + 4, 6, head) && std::memcmp(head, kExifPrefix, 6) == 0) {
        // The TIFF data begins after marker, length and prefix: 2 + 2 + 6 = 10 bytes. Of len, 8
        // bytes are already used by the length field and prefix. The minimum cuts a segment that
        // claims to run past the window.
        const Window seg{w.read, w.base + pos + 10, std::min<std::uint64_t>(len - 8, w.size - (pos + 10))};
        if (auto b = parse_tiff(seg)) return b;
      }
    }
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 puts
    // the next one at 20.
    pos += 2 + len;
  }
}

// Walks the chunks after the 8-byte signature. The first eXIf chunk settles the result, even when
// it does not parse.
std::optional<ExifBlock> png_exif(const Window& w) {
  std::uint64_t pos = 8;
  for (;;) {
    std::uint8_t h[8];
    if (!w.get(pos, 8, h)) return std::nullopt;
    const std::uint32_t len = be32(h);
    if (std::memcmp(h + 4, "eXIf", 4) == 0) return parse_maybe_prefixed(Window{w.read, w.base + pos + 8, std::min<std::uint64_t>(len, w.size - std::min(w.size, pos + 8))});
    if (std::memcmp(h + 4, "IEND", 4) == 0) return std::nullopt;
    // Each chunk adds length, type and checksum, 12 bytes, to its data: a 13-byte chunk at 8 is
    // followed by one at 33. The sum is 64-bit, so the position grows until a read fails.
    pos += 12 + std::uint64_t(len);
  }
}

// Walks the RIFF chunks after the 12-byte file header; here the name comes before the length, and
// the length is little-endian.
std::optional<ExifBlock> webp_exif(const Window& w) {
  std::uint64_t pos = 12;
  for (;;) {
    std::uint8_t h[8];
    if (!w.get(pos, 8, h)) return std::nullopt;
    const std::uint32_t len = le32(h + 4);
    if (std::memcmp(h, "EXIF", 4) == 0) return parse_maybe_prefixed(Window{w.read, w.base + pos + 8, std::min<std::uint64_t>(len, w.size - std::min(w.size, pos + 8))});
    // RIFF pads odd-sized chunks to an even length: len 5 advances 8 + 5 + 1 = 14.
    pos += 8 + std::uint64_t(len) + (len & 1);
  }
}

// ISO base media boxes: calls `fn(type, body_offset, body_size)` for each box in [from, to).
template <class Fn>
void each_box(const Window& w, std::uint64_t from, std::uint64_t to, Fn&& fn) {
  // Offsets are relative to the window, both in the arguments and in what `fn` receives. `fn`
  // returns true to stop the walk.
  std::uint64_t pos = from;
  while (pos + 8 <= to) {
    std::uint8_t h[16];
    if (!w.get(pos, 8, h)) return;
    std::uint64_t size = be32(h);
    std::uint64_t head = 8;
    // Size 1 means the real size follows as 64 bits, making the header 16 bytes; size 0 means the
    // box runs to the end of the enclosing range.
    if (size == 1) {
      if (!w.get(pos + 8, 8, h + 8)) return;
      size = std::uint64_t(be32(h + 8)) << 32 | be32(h + 12);
      head = 16;
    } else if (size == 0) {
      size = to - pos;
    }
    // A box smaller than its header would stall the loop or make size - head wrap; one larger than
    // the range would reach outside its parent.
    if (size < head || size > to - pos) return;
    if (fn(std::string_view(reinterpret_cast<const char*>(h + 4), 4), pos + head, size - head)) return;
    pos += size;
  }
}

const std::uint8_t kCanonUuid[16] = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                     0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// Descends from moov to the uuid box with Canon's identifier, then to CMT1 and CMT2, each a TIFF
// structure of its own whose offsets count from the box body. Each is therefore parsed in its own
// window, as a single IFD.
std::optional<ExifBlock> cr3_exif(const Window& w) {
  std::optional<ExifBlock> ifd0, exif;
  each_box(w, 0, w.size, [&](std::string_view type, std::uint64_t body, std::uint64_t size) {
    if (type != "moov") return false;
    each_box(w, body, body + size, [&](std::string_view t2, std::uint64_t b2, std::uint64_t s2) {
      std::uint8_t uuid[16];
      // Returning false moves on to the next box, so other uuid boxes may come first.
      if (t2 != "uuid" || s2 < 16 || !w.get(b2, 16, uuid) || std::memcmp(uuid, kCanonUuid, 16) != 0) return false;
      each_box(w, b2 + 16, b2 + s2, [&](std::string_view t3, std::uint64_t b3, std::uint64_t s3) {
        const Window inner{w.read, w.base + b3, s3};
        if (t3 == "CMT1" && !ifd0) ifd0 = parse_tiff(inner, true);
        if (t3 == "CMT2" && !exif) exif = parse_tiff(inner, true);
        return false;
      });
      return true;
    });
    return true;
  });
  // Either part alone makes a block. CMT1's fields go first, keeping the IFD0-first order that
  // find relies on.
  if (!ifd0 && !exif) return std::nullopt;
  ExifBlock b = ifd0 ? std::move(*ifd0) : ExifBlock{};
  if (exif) b.fields.insert(b.fields.end(), exif->fields.begin(), exif->fields.end());
  return b;
}

// The header stores the big-endian offset and length of an embedded JPEG at byte 84; the EXIF data
// is taken from that JPEG.
std::optional<ExifBlock> raf_exif(const Window& w) {
  std::uint8_t h[8];
  if (!w.get(84, 8, h)) return std::nullopt;
  const std::uint32_t off = be32(h), len = be32(h + 4);
  if (off >= w.size || len > w.size - off) return std::nullopt;
  return jpeg_exif(Window{w.read, w.base + off, len});
}

std::optional<ExifBlock> container_exif(const Window& w) {
  std::uint8_t h[16] = {};
  // A file under 16 bytes is read whole and the rest of `h` stays zero; the size tests below keep
  // a signature from matching on bytes that were not read.
  if (!w.get(0, std::size_t(std::min<std::uint64_t>(16, w.size)), h)) return std::nullopt;
  if (w.size >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return jpeg_exif(w);
  if (w.size >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return png_exif(w);
  if (w.size >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) return webp_exif(w);
  if (w.size >= 16 && std::memcmp(h, "FUJIFILMCCD-RAW ", 16) == 0) return raf_exif(w);
  if (w.size >= 12 && std::memcmp(h + 4, "ftyp", 4) == 0 && std::memcmp(h + 8, "crx ", 4) == 0) return cr3_exif(w);
  // Whatever has no signature above is tried as TIFF, which covers TIFF-based raw files;
  // tiff_header rejects the rest.
  return parse_tiff(w);
}

}  // namespace

// Takes a bare TIFF block, with or without the Exif prefix, and does no container detection.
// Unlike read_exif_container, it lets std::bad_alloc reach the caller.
std::optional<ExifBlock> parse_exif_tiff(std::span<const std::uint8_t> tiff) {
  const ByteReader read = [tiff](std::uint64_t off, std::size_t n, std::uint8_t* out) {
    if (off > tiff.size() || n > tiff.size() - off) return false;
    // An empty span may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (n) std::memcpy(out, tiff.data() + off, n);
    return true;
  };
  return parse_maybe_prefixed(Window{&read, 0, tiff.size()});
}

std::optional<ExifBlock> read_exif_container(const ByteReader& read, std::uint64_t size) {
  try {
    return container_exif(Window{&read, 0, size});
  } catch (const std::bad_alloc&) {  // capture data never fails: no block
    return std::nullopt;
  }
}

std::optional<ExifBlock> read_exif_bytes(std::span<const std::uint8_t> bytes) {
  const ByteReader read = [bytes](std::uint64_t off, std::size_t n, std::uint8_t* out) {
    if (off > bytes.size() || n > bytes.size() - off) return false;
    if (n) std::memcpy(out, bytes.data() + off, n);
    return true;
  };
  return read_exif_container(read, bytes.size());
}

std::optional<ExifBlock> read_exif_file(const std::string& path) {
  // Only regular files: a FIFO would block, a folder has no content.
  auto fd = img::open_regular_file(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(::fdopen(fd->get(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  // Released only once fdopen has succeeded: earlier, a failure would leak the descriptor; without
  // it, both owners would close it.
  const int owned = fd->release();  // the stream owns it now
  if (::fstat(owned, &st) != 0) return std::nullopt;
  // Must precede the first read on the stream.
  std::setvbuf(f.get(), nullptr, _IOFBF, 8192);
  const ByteReader read = [fp = f.get()](std::uint64_t off, std::size_t n, std::uint8_t* out) {
    if (off > std::uint64_t(std::numeric_limits<off_t>::max())) return false;
    if (::fseeko(fp, off_t(off), SEEK_SET) != 0) return false;
    // A short read counts as failure, which also covers a file that shrank after fstat.
    return std::fread(out, 1, n, fp) == n;
  };
  return read_exif_container(read, std::uint64_t(st.st_size));
}

unsigned exif_orientation(const ExifBlock& exif) {
  const ExifField* f = exif.find(exif_tag::Orientation);
  if (!f || f->ints.empty()) return 0;
  // Signed types fill `ints` as well, so the type is checked separately. Values outside 1 to 8
  // become 0, the same answer as for no orientation.
  if (f->type != ExifType::Byte && f->type != ExifType::Short && f->type != ExifType::Long) return 0;
  const std::int64_t v = f->ints.front();
  return v >= 1 && v <= 8 ? unsigned(v) : 0;
}

// ---- values -------------------------------------------------------------------------------

namespace {

template <class T>
void join_numbers(std::string& out, const std::vector<T>& v) {
  for (const auto& x : v) {
    // Tests the whole output, not the index, so consecutive calls on one string stay separated by
    // blanks. to_chars ignores the process locale and writes the shortest text that reads back to
    // the same value.
    if (!out.empty()) out += ' ';
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    out.append(buf, r.ptr);
  }
}

// For the types other than Ascii. A decoded field fills one list, so the lists can be tried in
// turn without a switch; rationals stay unreduced, as in "10/2000".
std::string display_text(const ExifField& f) {
  std::string out;
  join_numbers(out, f.ints);
  join_numbers(out, f.reals);
  for (const auto& [n, d] : f.rationals) {
    if (!out.empty()) out += ' ';
    out += std::to_string(n) + "/" + std::to_string(d);
  }
  if (!f.bytes.empty()) {
    std::string_view b = f.bytes;
    while (!b.empty() && b.back() == '\0') b.remove_suffix(1);
    out += utf8_lossy(b);
  }
  return out;
}

std::optional<double> first_rational(const ExifBlock& exif, std::uint16_t tag) {
  const ExifField* f = exif.find(tag);
  if (!f || f->rationals.empty()) return std::nullopt;
  if (f->type != ExifType::Rational && f->type != ExifType::SRational) return std::nullopt;
  // 28/10 gives 2.8. A zero denominator gives infinity or NaN, not an empty result, and
  // shutter_text has to cope with that.
  return double(f->rationals.front().first) / double(f->rationals.front().second);
}

// "YYYY:MM:DD HH:MM:SS" fields, or none.
std::optional<std::array<int, 6>> parse_date_time(std::string_view s) {
  // Makes the fixed positions below valid to index; text after the 19th character is ignored.
  if (s.size() < 19) return std::nullopt;
  if (s[4] != ':' || s[7] != ':' || s[13] != ':' || s[16] != ':' || s[10] != ' ') return std::nullopt;
  static constexpr int kStart[6] = {0, 5, 8, 11, 14, 17};
  static constexpr int kLen[6] = {4, 2, 2, 2, 2, 2};
  std::array<int, 6> v{};
  for (int k = 0; k < 6; ++k) {
    int x = 0;
    for (int i = 0; i < kLen[k]; ++i) {
      const char c = s[std::size_t(kStart[k] + i)];
      if (c < '0' || c > '9') return std::nullopt;  // also refuses the blank unknown-date forms
      x = x * 10 + (c - '0');
    }
    v[std::size_t(k)] = x;
  }
  return v;
}

// Rounds towards minus infinity where plain division truncates towards zero: -1 / 400 must be era
// -1, not 0. January of year 0 gets there, since it counts as year -1 below.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 in the Gregorian calendar. Years start in March, which puts the leap day
// last. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
// 719468 = 0.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - 400 * era;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  // (153 * mp + 2) / 5 is the number of days before the month, counted from March: 0, 31, 61 for
  // March, April, May.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return 146097 * era + doe - 719468;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit to return.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

}  // namespace

std::optional<std::string> exif_value_string(const ExifBlock& exif, std::uint16_t tag) {
  const ExifField* f = exif.find(tag);
  if (!f) return std::nullopt;
  std::string text;
  if (f->type == ExifType::Ascii) {
    for (std::size_t i = 0; i < f->texts.size(); ++i) {
      if (i) text += ' ';
      text += utf8_lossy(f->texts[i]);
    }
  } else {
    text = display_text(*f);
  }
  // Blanks are trimmed both outside and inside the quotes, so `" X100 "` in quotes becomes X100. A
  // value with nothing left counts as absent.
  std::string_view s = trim_white_space(text);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  s = trim_white_space(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> camera_name(const std::optional<std::string>& make_opt,
                                       const std::optional<std::string>& model_opt) {
  const std::string make = make_opt.value_or(""), model = model_opt.value_or("");
  std::string camera;
  // The comparison ignores case but the result keeps the original spelling. "Canon" with "Canon
  // EOS R5" gives the model alone; "NIKON CORPORATION" with "NIKON D850" joins both, as the full
  // make is not a prefix. An empty make is a prefix of everything, so the model stands alone.
  if (lower_unicode(model).starts_with(lower_unicode(make))) camera = model;
  else if (make.empty()) camera = model;
  else if (model.empty()) camera = make;
  else camera = make + " " + model;
  if (camera.empty()) return std::nullopt;
  return camera;
}

std::string shutter_text(double seconds) {
  const float t = float(seconds);
  if (t >= 1.0f) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, t, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr) + "s";
  }
  // 0.004 s gives "1/250s"; 0.3 s gives 3.33, rounded to "1/3s".
  const float n = std::round(1.0f / t);
  std::uint32_t whole = 0;
  // Converting a float outside the target's range is undefined, so it is clamped first. A time of
  // 0 makes n infinite and lands here.
  if (n >= 4294967296.0f) whole = 4294967295u;
  else if (n > 0.0f) whole = std::uint32_t(n);  // NaN and negatives stay 0
  return "1/" + std::to_string(whole) + "s";
}

std::int64_t subsec_millis(const std::optional<std::string>& subsec) {
  if (!subsec) return 0;
  // Parsed in the C locale whatever the process locale says about the decimal mark.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  // The digits are a decimal fraction, not a count: "5" is 500 ms, "05" is 50 ms and "123456" is
  // cut to 123 ms.
  const std::string text = "0." + *subsec;
  char* end = nullptr;
  const double x = ::strtod_l(text.c_str(), &end, c_locale);
  // Text that is not consumed to its end counts as no fraction at all.
  if (end != text.c_str() + text.size()) return 0;
  const double ms = std::trunc(x * 1000.0);
  if (std::isnan(ms)) return 0;
  // An exponent can still parse: "1e30" becomes 0.1e30 and ends here. The literal rounds to 2^63
  // as a double, the first value that does not fit, hence >= and not >.
  if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(ms);
}

// Each value is filled independently; a missing or mistyped field leaves just its own entry unset.
ExifInfo summarize_exif(const ExifBlock& exif) {
  ExifInfo info;
  info.camera = camera_name(exif_value_string(exif, exif_tag::Make), exif_value_string(exif, exif_tag::Model));
  info.lens = exif_value_string(exif, exif_tag::LensModel);
  if (const ExifField* f = exif.find(exif_tag::Iso);
      f && !f->ints.empty() &&
      (f->type == ExifType::Byte || f->type == ExifType::Short || f->type == ExifType::Long))
    info.iso = std::uint32_t(f->ints.front());
  if (auto v = first_rational(exif, exif_tag::FNumber)) info.aperture = float(*v);
  if (auto v = first_rational(exif, exif_tag::FocalLength)) info.focal = float(*v);
  if (auto v = first_rational(exif, exif_tag::ExposureTime)) info.shutter = shutter_text(*v);
  return info;
}

std::optional<std::int64_t> capture_timestamp(const ExifBlock& exif) {
  const ExifField* f = exif.find(exif_tag::DateTimeOriginal);
  // Used only when the original date is absent; one that is present but malformed gives no
  // timestamp.
  if (!f) f = exif.find(exif_tag::DateTime);
  if (!f || f->type != ExifType::Ascii || f->texts.empty()) return std::nullopt;
  const auto v = parse_date_time(f->texts.front());
  if (!v) return std::nullopt;
  const std::int64_t days = days_from_civil((*v)[0], (*v)[1], (*v)[2]);
  // The camera's clock time is counted as if it were UTC, with no zone applied. 1970:01:02
  // 00:00:01 gives 86401000, and a sub-second text of "5" makes it 86401500.
  const std::int64_t ms = days * 86400000 + std::int64_t((*v)[3]) * 3600000 + std::int64_t((*v)[4]) * 60000 +
                          std::int64_t((*v)[5]) * 1000;
  // Saturates because subsec_millis can itself return the largest 64-bit value.
  return saturating_add(ms, subsec_millis(exif_value_string(exif, exif_tag::SubSecTimeOriginal)));
}

}  // namespace qx
