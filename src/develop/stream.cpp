#include "develop/stream.hpp"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace qx {

namespace {

// Wider band windows than this read one whole source image instead (a straightened photo's rows
// run across hundreds of source rows).
constexpr std::uint32_t kWidestWindow = 40;

// The source rows that output rows [ya, yb) sample. The positions are linear in x and y, so their
// extremes lie at the band's corners; the row code also samples the lanes past the last pixel up
// to a multiple of eight. Two rows of margin each way cover any rounding.
void band_rows(const CropGeometry& g, std::uint32_t ya, std::uint32_t yb, std::uint32_t& lo, std::uint32_t& hi) {
  const std::uint32_t xs[2] = {0, (g.outW + 7) / 8 * 8 - 1};
  const std::uint32_t ys[2] = {ya, yb - 1};
  float least = INFINITY, most = -INFINITY;
  for (std::uint32_t y : ys)
    for (std::uint32_t x : xs) {
      const SourcePoint p = source_point(g, output_offset(x, g.outW), output_offset(y, g.outH));
      const float fy = p.sy * g.srcH - 0.5f;
      least = std::fmin(least, fy);
      most = std::fmax(most, fy);
    }
  const float last = g.srcH - 1.0f;
  lo = std::uint32_t(std::clamp(std::floor(least) - 2.0f, 0.0f, last));
  hi = std::uint32_t(std::clamp(std::floor(most) + 3.0f, 0.0f, last));
}

bool finite(const CropGeometry& g) {
  return std::isfinite(g.cw) && std::isfinite(g.ch) && std::isfinite(g.cosT) && std::isfinite(g.sinT);
}

}  // namespace

std::optional<StreamedRender> plan_streamed(img::Size source, const Edit& edit, std::optional<std::uint32_t> longEdge,
                                            const std::optional<RetouchMask>& mask) {
  const std::uint32_t W = source.width, H = source.height;
  if (W == 0 || H == 0) return std::nullopt;
  StreamedRender plan;
  plan.source = source;
  plan.ctx = settings_context(W, H, edit, longEdge);
  plan.copies = renders_source(plan.ctx, W, H, edit);
  const CropGeometry& g = plan.ctx.geo;
  if (!plan.copies &&
      (plan.ctx.params.clarity != 0.0f || needs_retouch(edit, mask) || reduces_source(plan.ctx) || !finite(g)))
    return std::nullopt;
  const std::uint32_t bands = (g.outH + kStreamBand - 1) / kStreamBand;
  plan.lo.resize(bands);
  plan.hi.resize(bands);
  for (std::uint32_t b = 0; b < bands; ++b) {
    const std::uint32_t ya = b * kStreamBand, yb = std::min(ya + kStreamBand, g.outH);
    if (plan.copies) {
      plan.lo[b] = ya;
      plan.hi[b] = yb - 1;
    } else {
      band_rows(g, ya, yb, plan.lo[b], plan.hi[b]);
    }
    plan.window = std::max(plan.window, plan.hi[b] - plan.lo[b] + 1);
    // Own windows are carried over from band to band, so they must move down the image.
    if (b > 0 && (plan.lo[b] < plan.lo[b - 1] || plan.hi[b] < plan.hi[b - 1])) plan.shared = true;
  }
  if (plan.window > kWidestWindow) plan.shared = true;
  return plan;
}

namespace {

// One band in flight: its source rows (own window) and its output rows.
struct Slot {
  std::uint32_t band = 0;
  std::uint8_t* window = nullptr;
  std::uint8_t* out = nullptr;
};

struct Run {
  const StreamedRender& plan;
  RowSource& in;
  RowTarget& target;
  std::size_t srcStride, outStride;
  img::Image whole;    // the source, when bands share it
  img::Image scratch;  // every slot's buffers, and one row to skip source rows into
  std::vector<Slot> slots;
  std::uint8_t* skip = nullptr;
  std::uint32_t next = 0;     // band to read next
  std::uint32_t decoded = 0;  // source rows read
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::optional<Error> error;

  Run(const StreamedRender& p, RowSource& i, RowTarget& t)
      : plan(p), in(i), target(t), srcStride(std::size_t(p.source.width) * 3),
        outStride(std::size_t(p.ctx.geo.outW) * 3) {}

  void fail_with(Error e) {
    std::lock_guard lock(mutex);
    if (!error) error = std::move(e);
    failed = true;
  }

  // Reads source rows up to and including `last` into their place, skipping the ones under
  // `from`.
  bool read_to(std::uint32_t from, std::uint32_t last, std::uint8_t* window, std::uint32_t row0) {
    while (decoded <= last) {
      const bool kept = decoded >= from;
      std::uint8_t* dst = !kept ? skip : plan.shared ? whole.row(decoded) : window + (decoded - row0) * srcStride;
      // runs of kept rows go to the reader together
      const std::uint32_t n = kept ? last - decoded + 1 : 1;
      if (auto r = in.read(dst, srcStride, n); !r) {
        fail_with(std::move(r.error()));
        return false;
      }
      decoded += n;
    }
    return true;
  }

  Slot* read_band() {
    if (failed) return nullptr;
    const std::uint32_t bands = std::uint32_t(plan.lo.size());
    if (next == bands) {  // the rest of the stream, so that its errors count
      read_to(plan.source.height, plan.source.height - 1, nullptr, 0);
      return nullptr;
    }
    Slot& s = slots[next % slots.size()];
    s.band = next;
    const std::uint32_t lo = plan.lo[next], hi = plan.hi[next];
    if (!plan.shared && next > 0 && decoded > lo) {
      // the rows this band shares with the one before, from that band's window
      const Slot& prev = slots[(next - 1) % slots.size()];
      const std::uint32_t prevLo = plan.lo[next - 1];
      std::memcpy(s.window, prev.window + (lo - prevLo) * srcStride, (decoded - lo) * srcStride);
    }
    ++next;
    // A shared source keeps every row: a later band may read rows above this one's.
    return read_to(plan.shared ? 0 : lo, hi, s.window, lo) ? &s : nullptr;
  }

  void develop_band(const Slot& s) {
    if (failed) return;
    const CropGeometry& g = plan.ctx.geo;
    const std::uint32_t ya = s.band * kStreamBand, yb = std::min(ya + kStreamBand, g.outH);
    const std::uint32_t lo = plan.lo[s.band];
    const std::uint8_t* base = plan.shared ? whole.pixels.data() : s.window;
    const std::uint32_t row0 = plan.shared ? 0 : lo;
    if (plan.copies) {
      for (std::uint32_t y = ya; y < yb; ++y)
        std::memcpy(s.out + (y - ya) * outStride, base + (y - row0) * srcStride, outStride);
      return;
    }
    RenderContext ctx = plan.ctx;
    ctx.src = {plan.source.width, plan.source.height, srcStride, base, 3, row0,
               plan.shared ? 0 : plan.hi[s.band] - lo + 1};
    for (std::uint32_t y = ya; y < yb; ++y) develop_rows(ctx, y, s.out + (y - ya) * outStride);
  }

  void write_band(const Slot& s) {
    if (failed) return;
    const std::uint32_t outH = plan.ctx.geo.outH;
    const std::uint32_t ya = s.band * kStreamBand, n = std::min(kStreamBand, outH - ya);
    if (auto r = target.write(s.out, outStride, n); !r) fail_with(std::move(r.error()));
  }
};

}  // namespace

Result<void> develop_streamed(const StreamedRender& plan, RowSource& in, RowTarget& out) {
  try {
    Run run(plan, in, out);
    const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
    // Enough bands in flight for every thread to develop one while the reader and the writer
    // work on theirs.
    const std::size_t tokens = std::size_t(threads) + 2;
    const std::size_t windowBytes = plan.shared ? 0 : std::size_t(plan.window) * run.srcStride;
    const std::size_t outBytes = std::size_t(kStreamBand) * run.outStride;
    const std::size_t slotBytes = windowBytes + outBytes;
    // One buffer for all of them, taken up from the photo before when a run keeps buffers.
    run.scratch = img::make_image_for_overwrite(1, std::uint32_t(slotBytes * tokens + run.srcStride),
                                                img::PixelFormat::Grey);
    run.slots.resize(tokens);
    for (std::size_t i = 0; i < tokens; ++i) {
      run.slots[i].window = run.scratch.pixels.data() + i * slotBytes;
      run.slots[i].out = run.slots[i].window + windowBytes;
    }
    run.skip = run.scratch.pixels.data() + tokens * slotBytes;
    if (plan.shared) run.whole = img::make_image_for_overwrite(plan.source.width, plan.source.height, img::PixelFormat::Rgb);

    tbb::this_task_arena::isolate([&] {
      tbb::parallel_pipeline(
          tokens,
          tbb::make_filter<void, Slot*>(tbb::filter_mode::serial_in_order,
                                        [&](tbb::flow_control& fc) -> Slot* {
                                          Slot* s = run.read_band();
                                          if (!s) fc.stop();
                                          return s;
                                        }) &
              tbb::make_filter<Slot*, Slot*>(tbb::filter_mode::parallel,
                                             [&](Slot* s) {
                                               run.develop_band(*s);
                                               return s;
                                             }) &
              tbb::make_filter<Slot*, void>(tbb::filter_mode::serial_in_order,
                                            [&](Slot* s) { run.write_band(*s); }));
    });
    img::reuse_pixels(run.scratch);
    img::reuse_pixels(run.whole);
    if (run.error) return fail(std::move(*run.error));
    return {};
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace qx
