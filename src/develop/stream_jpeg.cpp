// The streamed render between a JPEG file and JPEG bytes.
#include <cstdio>
#include <memory>
#include <new>

#include "analysis/codecs.hpp"
#include "develop/stream.hpp"

namespace qx {

namespace {

// Turns a JPEG file into developed JPEG bytes a few rows at a time. develop_jpeg_file_streamed
// checks the input, asks plan_streamed for a plan, and joins decoder and encoder to
// develop_streamed through two thin adapters. An empty optional means that this way gave no result
// and the caller can take another; a failed Result means that rendering or finishing the output
// broke off with an error.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct JpegSource final : RowSource {
  img::JpegRowReader& reader;
  explicit JpegSource(img::JpegRowReader& r) : reader(r) {}
  Result<void> read(std::uint8_t* dst, std::size_t stride, std::uint32_t n) override {
    return img::read_jpeg_rows(reader, dst, stride, n);
  }
};

struct JpegTarget final : RowTarget {
  img::JpegRowWriter& writer;
  explicit JpegTarget(img::JpegRowWriter& w) : writer(w) {}
  Result<void> write(const std::uint8_t* rows, std::size_t stride, std::uint32_t n) override {
    return img::write_jpeg_rows(writer, rows, stride, n);
  }
};

// Orientations 2 to 8 mirror or rotate the picture, which rows passed on from top to bottom cannot
// do. 0, 1 and values above 8 count as upright.
bool turns(unsigned orientation) { return orientation >= 2 && orientation <= 8; }

}  // namespace

std::optional<Result<StreamedJpeg>> develop_jpeg_file_streamed(const std::string& path, const Edit& edit,
                                                               std::optional<std::uint32_t> longEdge,
                                                               const std::optional<RetouchMask>& mask,
                                                               std::uint8_t quality) {
  try {
    auto fd = img::open_regular_file(path);
    if (!fd) return std::nullopt;
    // fdopen takes over the descriptor only when it succeeds, so fd keeps it until the check below
    // has passed.
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd->get(), "rb"));
    if (!file) return std::nullopt;
    (void)fd->release();  // the stream owns it now
    // setvbuf has to come before the first read of the stream.
    std::setvbuf(file.get(), nullptr, _IOFBF, 8192);
    std::uint8_t head[16];
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    // The decoder must see the file from its first byte, so the bytes read for the format check
    // are rewound.
    if (img::sniff_format(std::span<const std::uint8_t>(head, got)) != img::ImageFormat::Jpeg ||
        std::fseek(file.get(), 0, SEEK_SET) != 0)
      return std::nullopt;
    // Declared after file, so the reader is destroyed first, while its stream is still open.
    auto reader = img::open_jpeg_rows_file(file.get());
    if (!reader) return std::nullopt;
    const img::JpegStreamInfo& info = img::jpeg_rows_info(**reader);
    if (info.format != img::PixelFormat::Rgb || turns(info.orientation)) return std::nullopt;
    const std::optional<StreamedRender> plan = plan_streamed(info.size, edit, longEdge, mask);
    if (!plan) return std::nullopt;
    StreamedJpeg out;
    out.size = {plan->ctx.geo.outW, plan->ctx.geo.outH};
    auto writer = img::start_jpeg_rows(out.size, quality, out.bytes);
    if (!writer) return std::nullopt;
    JpegSource in(**reader);
    JpegTarget target(**writer);
    if (auto r = develop_streamed(*plan, in, target); !r) return Result<StreamedJpeg>(fail(std::move(r.error())));
    if (auto r = img::finish_jpeg_rows(**writer); !r) return Result<StreamedJpeg>(fail(std::move(r.error())));
    // The writer was given out.bytes, so it goes before out is moved away.
    writer->reset();
    return Result<StreamedJpeg>(std::move(out));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace qx
