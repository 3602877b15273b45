// JPEG through the libjpeg API. libjpeg reports fatal errors by calling error_exit, whose default
// calls exit(): ours formats the text and longjmps back. Only C frames lie between the setjmp and
// the longjmp, and the setjmp functions keep no C++ objects of their own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "analysis/codecs.hpp"
#include "analysis/exif.hpp"
#include "os/memory.hpp"

namespace qx::img {
namespace {

// Decodes JPEG from a stdio stream or memory and encodes images to memory or a descriptor, whole
// or a few rows at a time. When decoding, read_header settles colour space, format and size limit,
// then read_row delivers rows to a RowSink or to the caller's buffer. When encoding,
// configure_encoder serves both paths and Dest carries the bytes away. Row readers and writers
// keep libjpeg's state between calls: rows go top to bottom, and a writer's output is complete
// only once it is finished. A libjpeg error jumps back to the running function's setjmp and ends
// as a failed Result.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// The cast back from cinfo->err works because pub is the first member of ErrorMgr. The text is
// formatted before the jump, while the message parameters are still in cinfo, and decode_error or
// the encoders read it afterwards.
void on_error_exit(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->text);
  std::longjmp(e->jump, 1);
}
// Warnings ("Premature end of JPEG file", corrupt data) are not errors: the decoded image counts.
void on_output_message(j_common_ptr) {}

// jpeg_std_error fills in the whole table, so the two replacements have to come after it.
void init_errors(ErrorMgr& e) {
  jpeg_std_error(&e.pub);
  e.pub.error_exit = on_error_exit;
  e.pub.output_message = on_output_message;
  e.text[0] = '\0';
}

struct DecodeState {
  RowSink* sink = nullptr;
  Size full;
  unsigned orientation = 0;
  // Tells a refusal by read_header from a libjpeg error: both make the decode return false, but
  // only the latter leaves a message in ErrorMgr.
  bool too_large = false;
  std::vector<std::uint8_t> cmyk_row;  // here, not in run_decode: a longjmp skips destructors
};

// The first APP1 marker with the Exif prefix decides: if it does not parse, the result is 0 and
// later markers are not tried. APP1 also carries other data such as XMP, hence the prefix test,
// and the length test before it keeps memcmp inside short markers. The prefix is passed on, since
// parse_exif_tiff accepts it.
unsigned orientation_of_markers(j_decompress_ptr cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    auto block = parse_exif_tiff(std::span<const std::uint8_t>(m->data, m->data_length));
    return block ? exif_orientation(*block) : 0;
  }
  return 0;
}

// Works on inverted samples, where 255 means no ink, so each colour is simply ink times black over
// 255, rounded. Example: c = 200 and k = 128 give (25600 + 127) / 255 = 100. Plain samples of 55
// and 127 are first turned into the same 200 and 128.
void cmyk_to_rgb(const std::uint8_t* row, std::uint8_t* out, std::uint32_t w, bool inverted) {
  for (std::uint32_t x = 0; x < w; ++x) {
    unsigned c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    out[3 * x] = std::uint8_t((c * k + 127) / 255);
    out[3 * x + 1] = std::uint8_t((m * k + 127) / 255);
    out[3 * x + 2] = std::uint8_t((y * k + 127) / 255);
  }
}

// Header, colour space and output size, called inside a setjmp frame. False when the whole
// image would pass the decode limit (st.too_large); the size counts even when it is streamed,
// so the same sources are refused.
bool read_header(jpeg_decompress_struct& cinfo, DecodeState& st, bool& cmyk, PixelFormat& format) {
  cinfo.mem->max_memory_to_use = long(kDecodeLimitBytes);
  // Has to precede jpeg_read_header, which otherwise skips APP1 and leaves marker_list without it.
  // 0xFFFF is enough for the longest marker, so the EXIF block is not cut.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  st.orientation = orientation_of_markers(&cinfo);
  // Set before the limit check because decode_error prints this size when the image is refused.
  st.full = {cinfo.image_width, cinfo.image_height};
  cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg converts YCCK to CMYK but not to RGB, so both four-ink spaces are requested as CMYK
  // and cmyk_to_rgb does the rest.
  cinfo.out_color_space = cmyk ? JCS_CMYK : cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Fills in output_width, output_height and out_color_components without starting the decode, so
  // an oversized image is refused before its pixel buffers are allocated.
  jpeg_calc_output_dimensions(&cinfo);
  const unsigned comps = unsigned(cinfo.out_color_components);
  // Multiplied in 64 bits, as large dimensions overflow 32. CMYK counts 4 bytes a pixel although
  // the result has 3: 12000 x 12000 is 432,000,000 bytes as RGB but 576,000,000 as CMYK, which is
  // past 512 MiB.
  const std::uint64_t bytes = std::uint64_t(cinfo.output_width) * cinfo.output_height * comps;
  if (bytes > kDecodeLimitBytes) {
    st.too_large = true;
    return false;
  }
  format = cmyk ? PixelFormat::Rgb : comps == 1 ? PixelFormat::Grey : PixelFormat::Rgb;
  return true;
}

// The next row into dst; CMYK rows are decoded 4 bytes a pixel and packed down to RGB.
void read_row(jpeg_decompress_struct& cinfo, DecodeState& st, bool cmyk, std::uint8_t* dst) {
  JSAMPROW row = cmyk ? st.cmyk_row.data() : dst;
  jpeg_read_scanlines(&cinfo, &row, 1);
  if (cmyk) cmyk_to_rgb(st.cmyk_row.data(), dst, cinfo.output_width, cinfo.saw_Adobe_marker);
}

// The decode proper, with the source already attached. Returns false after a libjpeg error.
bool run_decode(jpeg_decompress_struct& cinfo, ErrorMgr& err, DecodeState& st) {
  // A libjpeg error in any call below lands here a second time with a nonzero value. Rows already
  // passed to row_done stay with the sink, so a false result can follow a partly delivered image.
  if (setjmp(err.jump)) return false;
  bool cmyk = false;
  PixelFormat format{};
  if (!read_header(cinfo, st, cmyk, format)) return false;
  const std::uint32_t width = cinfo.output_width;
  st.sink->begin({width, cinfo.output_height}, format, st.orientation);
  jpeg_start_decompress(&cinfo);
  if (cmyk) st.cmyk_row.resize(std::size_t(width) * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline and row_done
    // needs the number of the row just filled.
    const JDIMENSION y = cinfo.output_scanline;
    read_row(cinfo, st, cmyk, st.sink->row_buffer(y));
    st.sink->row_done(y);
  }
  // Reads on to the end of the stream, so an error after the last row still fails the decode.
  jpeg_finish_decompress(&cinfo);
  return true;
}

// Rows straight into a whole image.
struct ImageSink final : RowSink {
  Image image;
  // reshape leaves the pixels unset; this is enough because a successful decode writes each row in
  // full.
  void begin(Size size, PixelFormat format, unsigned) override { reshape(image, size.width, size.height, format); }
  std::uint8_t* row_buffer(std::uint32_t y) override { return image.row(y); }
  void row_done(std::uint32_t) override {}
};

// The size refusal is tested first, since no libjpeg error occurred then and err.text is still
// empty.
std::string decode_error(const DecodeState& st, const ErrorMgr& err) {
  if (st.too_large)
    return "JPEG: image of " + std::to_string(st.full.width) + "x" + std::to_string(st.full.height) +
           " exceeds the 512 MiB decode limit";
  return err.text;
}

// Owns everything that must outlive a jump out of run_decode: cinfo, the error state and
// DecodeState. The sink's allocations and the CMYK row may throw bad_alloc, which is caught here
// so that cinfo is destroyed on that way out as well.
template <class Attach>
Result<DecodeState> decode_with(Attach&& attach, RowSink& sink) {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  init_errors(err);
  // Set before jpeg_create_decompress, which clears the rest of the struct but keeps this pointer.
  cinfo.err = &err.pub;
  jpeg_create_decompress(&cinfo);
  DecodeState st;
  st.sink = &sink;
  bool ok = false;
  try {
    attach(&cinfo);
    ok = run_decode(cinfo, err, st);
  } catch (const std::bad_alloc&) {
    jpeg_destroy_decompress(&cinfo);
    return fail("JPEG: out of memory");
  }
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return fail(decode_error(st, err));
  return st;
}

// The image is handed over only on success; rows decoded before an error are dropped with the
// sink. The orientation is reported, not applied to the pixels.
template <class Attach>
Result<Decoded> decode_image_with(Attach&& attach) {
  ImageSink sink;
  auto st = decode_with(attach, sink);
  if (!st) return fail(std::move(st.error()));
  Decoded out;
  out.image = std::move(sink.image);
  out.full = st->full;
  out.orientation = st->orientation;
  return out;
}

// Reading starts at the stream's current position, and the stream stays open for its owner to
// close.
auto file_source(std::FILE* f) {
  return [f](j_decompress_ptr c) { jpeg_stdio_src(c, f); };
}
// The lambda captures the span, not the bytes, so they must stay in place until the decode is
// over.
auto memory_source(std::span<const std::uint8_t> bytes) {
  return [bytes](j_decompress_ptr c) {
    // libjpeg's memory source takes a non-const pointer but only reads.
    jpeg_mem_src(c, const_cast<unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  };
}

}  // namespace

Result<Decoded> decode_jpeg_file(std::FILE* f) {
  return decode_image_with(file_source(f));
}

Result<Decoded> decode_jpeg_memory(std::span<const std::uint8_t> bytes) {
  return decode_image_with(memory_source(bytes));
}

// The result carries no size or orientation; the caller learns both from the sink's begin.
Result<void> decode_jpeg_rows_file(std::FILE* f, RowSink& sink) {
  auto st = decode_with(file_source(f), sink);
  if (!st) return fail(std::move(st.error()));
  return {};
}

Result<void> decode_jpeg_rows_memory(std::span<const std::uint8_t> bytes, RowSink& sink) {
  auto st = decode_with(memory_source(bytes), sink);
  if (!st) return fail(std::move(st.error()));
  return {};
}

// ---- encoding -----------------------------------------------------------------------------

namespace {

// Destination writing to a descriptor through an 8 KiB buffer, or growing a vector.
struct Dest {
  // Has to stay the first member: the callbacks below cast cinfo->dest back to Dest.
  jpeg_destination_mgr pub;
  int fd = -1;
  // When set, it takes the output and fd is ignored.
  std::vector<std::uint8_t>* mem = nullptr;
  std::uint8_t buf[8192];
  // Keeps the system's error across the longjmp, so that it can be reported instead of libjpeg's
  // general write message.
  std::optional<Error> write_error;
};

bool flush_dest(Dest* d, std::size_t n) {
  if (d->mem) {
    d->mem->insert(d->mem->end(), d->buf, d->buf + n);
    return true;
  }
  auto w = os::write_all(d->fd, d->buf, n);
  if (!w) d->write_error = std::move(w.error());
  return w.has_value();
}

void dest_init(j_compress_ptr c) {
  auto* d = reinterpret_cast<Dest*>(c->dest);
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = sizeof d->buf;
}
// libjpeg calls this when the buffer is full and expects all of it to be written, whatever
// free_in_buffer says. dest_init then makes the whole buffer available again.
boolean dest_empty(j_compress_ptr c) {
  auto* d = reinterpret_cast<Dest*>(c->dest);
  if (!flush_dest(d, sizeof d->buf)) ERREXIT(c, JERR_FILE_WRITE);
  dest_init(c);
  return TRUE;
}
// Writes the part still in use: with 8000 of 8192 bytes free, the last 192. Without it the end of
// the file would be missing.
void dest_term(j_compress_ptr c) {
  auto* d = reinterpret_cast<Dest*>(c->dest);
  if (!flush_dest(d, sizeof d->buf - d->pub.free_in_buffer)) ERREXIT(c, JERR_FILE_WRITE);
}

// Every encoder's settings, whole or row by row: the bytes depend on nothing else.
void configure_encoder(jpeg_compress_struct& cinfo, Size size, int quality) {
  cinfo.image_width = size.width;
  cinfo.image_height = size.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Derives its defaults from in_color_space, so the input fields come before it and each override
  // below comes after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int i = 0; i < cinfo.num_components; ++i) {
    // Factors of 1 for each component keep chroma at full resolution; the defaults would halve it
    // both ways.
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  // The standard Huffman tables allow a single pass, so compressed bytes leave while rows are
  // still arriving.
  cinfo.optimize_coding = FALSE;
  cinfo.write_JFIF_header = TRUE;
  cinfo.dct_method = JDCT_ISLOW;
}

bool run_encode(jpeg_compress_struct& cinfo, ErrorMgr& err, const Image& rgb, int quality) {
  if (setjmp(err.jump)) return false;
  configure_encoder(cinfo, {rgb.width, rgb.height}, quality);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.row(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

// 65500 is libjpeg's own largest side: 65500 passes, 65501 does not. Zero sides are refused too.
// Checking here gives a message with the size, before anything is converted or reserved.
Result<void> check_encodable(Size size) {
  if (size.width == 0 || size.height == 0 || size.width > 65500 || size.height > 65500)
    return fail("JPEG: cannot encode an image of " + std::to_string(size.width) + "x" + std::to_string(size.height));
  return {};
}

// Call after jpeg_create_compress, which resets the destination pointer.
void attach_dest(jpeg_compress_struct& cinfo, Dest& dest) {
  dest.pub.init_destination = dest_init;
  dest.pub.empty_output_buffer = dest_empty;
  dest.pub.term_destination = dest_term;
  cinfo.dest = &dest.pub;
}

Result<void> encode_to(const Image& image, std::uint8_t quality, Dest& dest) {
  if (auto ok = check_encodable({image.width, image.height}); !ok) return ok;
  try {
    // An RGB image is used as it is, without a copy. Both objects live outside run_encode, so a
    // jump back into it does not skip their destructors.
    const Image converted = image.format == PixelFormat::Rgb ? Image{} : to_rgb(image);
    const Image& rgb = image.format == PixelFormat::Rgb ? image : converted;
    jpeg_compress_struct cinfo{};
    ErrorMgr err{};
    init_errors(err);
    cinfo.err = &err.pub;
    jpeg_create_compress(&cinfo);
    attach_dest(cinfo, dest);
    const bool ok = run_encode(cinfo, err, rgb, std::clamp<int>(quality, 1, 100));
    jpeg_destroy_compress(&cinfo);
    // Comes before the test of ok: a failed write also ends the encode through ERREXIT, and the
    // stored system error says more than its text.
    if (dest.write_error) return fail(std::move(*dest.write_error));
    if (!ok) return fail(std::string(err.text));
    return {};
  } catch (const std::bad_alloc&) {
    return fail("JPEG: out of memory");
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, std::uint8_t quality) {
  std::vector<std::uint8_t> out;
  // A quarter of the raw size holds a photo at any usual quality: the bytes then grow in place,
  // not through copies into ever larger fresh buffers.
  os::reserve_huge(out, std::size_t(image.width) * image.height * 3 / 4);
  // On the heap because Dest contains the 8 KiB buffer.
  auto dest = std::make_unique<Dest>();
  dest->mem = &out;
  if (auto r = encode_to(image, quality, *dest); !r) return fail(std::move(r.error()));
  return out;
}

Result<void> write_jpeg(const Image& image, int fd, std::uint8_t quality) {
  auto dest = std::make_unique<Dest>();
  dest->fd = fd;
  return encode_to(image, quality, *dest);
}

Result<void> write_jpeg_file_in_place(const Image& image, const std::string& path, std::uint8_t quality) {
  // The path is truncated before encoding begins, so after a failure its former content is gone.
  os::File fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.is_open()) return fail(os::sys_error(errno));
  if (auto r = write_jpeg(image, fd.get(), quality); !r) return r;
  // An error reported by close counts as a failed write.
  return fd.close();
}

// ---- row by row ---------------------------------------------------------------------------

struct JpegRowReader {
  jpeg_decompress_struct cinfo{};
  // cinfo.err points into this member, so the reader must stay at one address for its whole life.
  ErrorMgr err{};
  DecodeState st;
  bool cmyk = false;
  // Set once jpeg_create_decompress has returned; until then the destructor leaves cinfo alone.
  bool created = false;
  JpegStreamInfo info;
  ~JpegRowReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};
void JpegRowReaderClose::operator()(JpegRowReader* r) const { delete r; }

struct JpegRowWriter {
  jpeg_compress_struct cinfo{};
  ErrorMgr err{};
  Dest dest;
  bool created = false;
  ~JpegRowWriter() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};
void JpegRowWriterClose::operator()(JpegRowWriter* w) const { delete w; }

namespace {

// A jump buffer is valid only while the function that called setjmp is still running. Each
// function that enters libjpeg between calls therefore sets it anew, here and in the ones below.
bool start_reader(JpegRowReader& r) {
  if (setjmp(r.err.jump)) return false;
  PixelFormat format{};
  if (!read_header(r.cinfo, r.st, r.cmyk, format)) return false;
  r.info = {{r.cinfo.output_width, r.cinfo.output_height}, format, r.st.orientation};
  jpeg_start_decompress(&r.cinfo);
  return true;
}

// Row i goes to dst + i * stride, so stride may exceed the packed row size. After an error the
// rows before it are already in dst.
bool reader_rows(JpegRowReader& r, std::uint8_t* dst, std::size_t stride, std::uint32_t n) {
  if (setjmp(r.err.jump)) return false;
  for (std::uint32_t i = 0; i < n; ++i) read_row(r.cinfo, r.st, r.cmyk, dst + i * stride);
  // As the whole decode does: the rest of the stream is read, and its errors count.
  if (r.cinfo.output_scanline == r.cinfo.output_height) jpeg_finish_decompress(&r.cinfo);
  return true;
}

bool start_writer(JpegRowWriter& w, Size size, int quality) {
  if (setjmp(w.err.jump)) return false;
  configure_encoder(w.cinfo, size, quality);
  jpeg_start_compress(&w.cinfo, TRUE);
  return true;
}

bool writer_rows(JpegRowWriter& w, const std::uint8_t* rows, std::size_t stride, std::uint32_t n) {
  if (setjmp(w.err.jump)) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    JSAMPROW row = const_cast<JSAMPROW>(rows + i * stride);
    jpeg_write_scanlines(&w.cinfo, &row, 1);
  }
  return true;
}

// Flushes the last bytes through dest_term. libjpeg raises an error here when fewer rows were
// written than the image has.
bool finish_writer(JpegRowWriter& w) {
  if (setjmp(w.err.jump)) return false;
  jpeg_finish_compress(&w.cinfo);
  return true;
}

// The write error is copied, not moved out, so a later call on the same writer reports it again.
Result<void> writer_result(JpegRowWriter& w, bool ok) {
  if (w.dest.write_error) return fail(*w.dest.write_error);
  if (!ok) return fail(std::string(w.err.text));
  return {};
}

}  // namespace

// The stream is read as rows are asked for, so f must stay open as long as the reader is used.
// Each early return frees the reader through its deleter.
Result<JpegRows> open_jpeg_rows_file(std::FILE* f) {
  try {
    JpegRows r(new JpegRowReader);
    init_errors(r->err);
    r->cinfo.err = &r->err.pub;
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    jpeg_stdio_src(&r->cinfo, f);
    if (!start_reader(*r)) return fail(decode_error(r->st, r->err));
    // The width is known only after start_reader, and the resize sits outside its setjmp frame.
    if (r->cmyk) r->st.cmyk_row.resize(std::size_t(r->info.size.width) * 4);
    return r;
  } catch (const std::bad_alloc&) {
    return fail("JPEG: out of memory");
  }
}

const JpegStreamInfo& jpeg_rows_info(const JpegRowReader& r) { return r.info; }

Result<void> read_jpeg_rows(JpegRowReader& r, std::uint8_t* dst, std::size_t stride, std::uint32_t n) {
  // Refuses the whole request and reads nothing: with 96 of 100 rows read, asking for 8 fails
  // because only 4 remain. The subtraction cannot wrap, as output_scanline does not pass
  // output_height.
  if (n > r.cinfo.output_height - r.cinfo.output_scanline) return fail("JPEG: no more rows");
  if (!reader_rows(r, dst, stride, n)) return fail(decode_error(r.st, r.err));
  return {};
}

// The writer keeps a pointer to out, which must outlive it and stay in place. Bytes are appended
// as the 8 KiB buffer fills, so out lacks its tail until finish_jpeg_rows succeeds.
Result<JpegOut> start_jpeg_rows(Size size, std::uint8_t quality, std::vector<std::uint8_t>& out) {
  if (auto ok = check_encodable(size); !ok) return fail(std::move(ok.error()));
  try {
    os::reserve_huge(out, std::size_t(size.width) * size.height * 3 / 4);
    JpegOut w(new JpegRowWriter);
    w->dest.mem = &out;
    init_errors(w->err);
    w->cinfo.err = &w->err.pub;
    jpeg_create_compress(&w->cinfo);
    w->created = true;
    attach_dest(w->cinfo, w->dest);
    if (auto r = writer_result(*w, start_writer(*w, size, std::clamp<int>(quality, 1, 100))); !r)
      return fail(std::move(r.error()));
    return w;
  } catch (const std::bad_alloc&) {
    return fail("JPEG: out of memory");
  }
}

Result<void> write_jpeg_rows(JpegRowWriter& w, const std::uint8_t* rows, std::size_t stride, std::uint32_t n) {
  // libjpeg only warns about surplus rows and ignores them, and warnings are silenced here, so the
  // count is checked first.
  if (n > w.cinfo.image_height - w.cinfo.next_scanline) return fail("JPEG: more rows than the image has");
  return writer_result(w, writer_rows(w, rows, stride, n));
}

Result<void> finish_jpeg_rows(JpegRowWriter& w) { return writer_result(w, finish_writer(w)); }

}  // namespace qx::img
