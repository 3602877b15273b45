#include "develop/rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

// See row_avx2.
#if defined(__OPTIMIZE__) && !defined(__clang__)
#define QX_AVX2_ROWS 1
#endif

namespace qx {

PixelSamples pixel_samples(const RenderContext& ctx, std::uint32_t x, float dv) {
  PixelSamples s;
  const SourcePoint p = source_point(ctx.geo, output_offset(x, ctx.geo.outW), dv);
  s.du = p.du;
  s.dv = dv;
  s.src = sample_bilinear(ctx.src, p.sx, p.sy);
  if (ctx.params.clarity != 0.0f) s.blur = sample_bilinear(ctx.blur, p.sx, p.sy);
  s.retouch = ctx.retouch.has_value();
  if (s.retouch) {
    s.face = sample_bilinear(ctx.retouch->face, p.sx, p.sy);
    s.coarse = sample_bilinear(ctx.retouch->coarse, p.sx, p.sy);
    s.maskLeft = sample_bilinear(ctx.retouch->mask, p.sx * 0.5f, p.sy);
    s.maskRight = sample_bilinear(ctx.retouch->mask, p.sx * 0.5f + 0.5f, p.sy).r;
  }
  return s;
}

void develop_rows_scalar(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out) {
  const float dv = output_offset(y, ctx.geo.outH);
  for (std::uint32_t x = 0; x < ctx.geo.outW; ++x) {
    const Rgb8 px = develop_pixel(ctx.params, pixel_samples(ctx, x, dv));
    out[x * 3] = px[0];
    out[x * 3 + 1] = px[1];
    out[x * 3 + 2] = px[2];
  }
}

namespace {

typedef std::int32_t I8 __attribute__((vector_size(32)));

// One tap as a 32-bit word, R, G, B in its low three bytes; a packed RGB image's last pixel
// is read byte by byte, as its fourth byte lies past the end.
inline std::uint32_t tap(const std::uint8_t* p, const std::uint8_t* end) {
  std::uint32_t w;
  if (p + 4 <= end) {
    std::memcpy(&w, p, 4);
  } else {
    w = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
  }
  return w;
}

// Channel ch of eight taps (tap()'s words) as floats.
inline F8 channel(I8 q, std::uint32_t ch) { return __builtin_convertvector((q >> std::int32_t(8 * ch)) & 0xff, F8); }

// Position u (or v) of a view `size` pixels across, in pixels from the first one's centre and
// clamped to the view: what sample_bilinear works out, lane by lane. Every sampler and the axis
// plan read it here, so that their taps agree to the bit.
inline F8 source_coord(F8 u, std::uint32_t size) {
  const float hi = static_cast<float>(size - 1);
  const F8 x = u * static_cast<float>(size) - 0.5f;
  return lanes::select(x < 0.0f, F8{}, lanes::select(hi < x, lanes::splat<F8>(hi), x));
}

// sample_bilinear for eight finite positions: the same operations lane by lane.
inline RgbT<F8> sample_bilinear8(const PixelView& img, F8 u, F8 v) {
  const F8 fx = source_coord(u, img.width);
  const F8 fy = source_coord(v, img.height);
  const I8 ix = __builtin_convertvector(fx, I8), iy = __builtin_convertvector(fy, I8);
  const F8 tx = fx - __builtin_convertvector(ix, F8), ty = fy - __builtin_convertvector(iy, F8);
  const F8 sx = 1.0f - tx, sy = 1.0f - ty;
  const std::uint8_t* end = img.end();
  I8 q00, q10, q01, q11;
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t x0 = std::uint32_t(ix[i]), y0 = std::uint32_t(iy[i]);
    const std::uint32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
    const std::uint8_t* r0 = img.row(y0);
    const std::uint8_t* r1 = img.row(y1);
    q00[i] = std::int32_t(tap(r0 + x0 * img.step, end));
    q10[i] = std::int32_t(tap(r0 + x1 * img.step, end));
    q01[i] = std::int32_t(tap(r1 + x0 * img.step, end));
    q11[i] = std::int32_t(tap(r1 + x1 * img.step, end));
  }
  auto ch = [&](int k) {
    auto f = [k](I8 q) { return __builtin_convertvector((q >> (8 * k)) & 0xff, F8); };
    return ((f(q00) * sx + f(q10) * tx) * sy + (f(q01) * sx + f(q11) * tx) * ty) / 255.0f;
  };
  return {ch(0), ch(1), ch(2)};
}

// Where sample_bilinear8 takes its taps for eight positions, and which lanes fall on pixel
// centres: there its weights are exactly 1 and 0, so the sample is that pixel's byte over 255.
struct Taps {
  I8 ix, iy;
  unsigned centred = 0;  // lane mask
};
inline Taps taps_of(const PixelView& img, F8 u, F8 v) {
  const F8 fx = source_coord(u, img.width);
  const F8 fy = source_coord(v, img.height);
  Taps t{__builtin_convertvector(fx, I8), __builtin_convertvector(fy, I8)};
  const M8 on = (__builtin_convertvector(t.ix, F8) == fx) & (__builtin_convertvector(t.iy, F8) == fy);
  for (int i = 0; i < 8; ++i) t.centred |= unsigned(on[i] != 0) << i;
  return t;
}

// graded_chunk's test of one sample against the table: k when x is exactly k / 255.
inline bool table_hit(float x, int& k) {
  k = int(lanes::clamp01(x) * 255.0f + 0.5f);
  return float(k) / 255.0f == x;
}

bool finite_geometry(const CropGeometry& g) {
  return std::isfinite(g.cw) && std::isfinite(g.ch) && std::isfinite(g.cosT) && std::isfinite(g.sinT);
}

}  // namespace

namespace {

// Loads of eight taps and of eight table entries, one by one: on the processors measured, a
// gather of eight waits longer than the eight plain loads take.
struct Loads {
  static I8 taps(const std::uint8_t* row, I8 cols, std::uint32_t step, const std::uint8_t* end) {
    I8 q;
    for (int i = 0; i < 8; ++i) q[i] = std::int32_t(tap(row + std::size_t(cols[i]) * step, end));
    return q;
  }
  static F8 look(const float* table, I8 k) {
    F8 v;
    for (int i = 0; i < 8; ++i) v[i] = table[std::size_t(k[i])];
    return v;
  }
  static I8 look(const std::uint32_t* table, I8 k) {
    I8 v;
    for (int i = 0; i < 8; ++i) v[i] = std::int32_t(table[std::size_t(k[i])]);
    return v;
  }
  // Bit i set where lane i of m is set.
  static unsigned bits(M8 m) {
    unsigned b = 0;
    for (int i = 0; i < 8; ++i) b |= unsigned(m[i] != 0) << i;
    return b;
  }
};

}  // namespace

struct AxisPlan {
  std::uint32_t width = 0, height = 0;  // of the source view
  std::uint32_t outW = 0, outH = 0;
  // Per column, padded to a multiple of 8: the taps' columns and the right one's weight.
  std::vector<std::int32_t> x0, x1;
  std::vector<float> tx;
  // d when every output column x takes column x + d as its left tap
  std::optional<std::int32_t> shift;
  // The `offCount` columns whose weight is not 0, in order, with their taps and weights; eight
  // more entries repeat the last one, so that eight can be read from any of them.
  std::size_t offCount = 0;
  std::vector<std::int32_t> off, offX0, offX1;
  std::vector<float> offTx;
  // Per output row: the taps' rows and the lower one's weight.
  std::vector<std::uint32_t> y0, y1;
  std::vector<float> ty;
};

namespace {

// Samples a rounding step beside a pixel centre (the columns and rows whose position does not
// land exactly on one) meet the same pairs of bytes again and again down the image, so their
// first stage is kept per thread, keyed by the sample's bits: a hit is graded()'s own result
// for that very float, and only the others pay for the powers.
struct GradedMemo {
  static constexpr unsigned kBits = 14;
  static constexpr std::uint32_t kEmpty = 0xffffffffu;  // a NaN, whose first stage is 0
  // What the entries were made under.
  std::uint32_t made[4] = {};
  bool avx2 = false, used = false;
  std::uint32_t key[3][1u << kBits];
  float value[3][1u << kBits];

  // For one key or for eight.
  template <class U>
  static U slot(U bits) {
    return (bits * 0x9e3779b1u) >> (32 - kBits);
  }
};

std::uint32_t bits_of(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// This thread's memo for these settings, emptied when they are not the ones it holds.
GradedMemo& graded_memo(const DevelopParams& p, bool avx2) {
  thread_local std::unique_ptr<GradedMemo> memo;
  if (!memo) memo = std::make_unique_for_overwrite<GradedMemo>();
  const std::uint32_t made[4] = {bits_of(p.gainR), bits_of(p.gainG), bits_of(p.gainB), bits_of(p.expGain)};
  if (!memo->used || memo->avx2 != avx2 || std::memcmp(made, memo->made, sizeof made) != 0) {
    std::memcpy(memo->made, made, sizeof made);
    memo->avx2 = avx2;
    memo->used = true;
    for (auto& k : memo->key) std::fill(std::begin(k), std::end(k), GradedMemo::kEmpty);
    for (auto& v : memo->value) std::fill(std::begin(v), std::end(v), 0.0f);
  }
  return *memo;
}

// The first stage of the source samples of one chunk of a row, channel by channel: a byte
// sample (a tap at a pixel centre) from the table, the others by the powers, gathered eight at a time whatever their channel. Lane by lane these are
// graded()'s own operations, so the bits are the same.
template <class P, std::uint32_t N>
struct GradedChunk {
  const DevelopParams& p;
  const GradedTable& table;
  GradedMemo* memo;  // none: every miss pays for its powers
  float c[3][N];
  std::uint16_t at[3 * N];  // channel * N + pixel
  float value[3 * N];
  std::uint32_t misses = 0;

  GradedChunk(const DevelopParams& params, const GradedTable& t, GradedMemo* m)
      : p(params), table(t), memo(m) {}  // arrays uninitialised

  const float* of(std::uint32_t ch) const { return (ch == 0 ? table.r : ch == 1 ? table.g : table.b).data(); }

  void miss(std::uint32_t ch, std::uint32_t x, float v) {
    at[misses] = std::uint16_t(ch * N + x);
    value[misses++] = v;
  }
  // One sample: from the table when it is a byte's, else by the powers.
  void one(std::uint32_t ch, std::uint32_t x, float v) {
    int k = 0;
    if (table_hit(v, k)) {
      c[ch][x] = of(ch)[std::size_t(k)];
    } else {
      miss(ch, x, v);
    }
  }
  // The first stage of eight samples of channel ch from the table or the memo into `looked`;
  // the lanes found in neither come back as bits.
  unsigned resolve(std::uint32_t ch, F8 v, F8& looked) const {
    const I8 k = __builtin_convertvector(lanes::clamp01(v) * 255.0f + 0.5f, I8);
    const M8 hit = __builtin_convertvector(k, F8) / 255.0f == v;
    // every lane from the table (k is a byte in any case); the misses are put right after
    looked = Loads::look(of(ch), k);
    unsigned missed = Loads::bits(~hit);
    if (missed != 0 && memo) {
      typedef std::uint32_t U8 __attribute__((vector_size(32)));
      const U8 bits = (U8)v;
      const I8 slot = (I8)GradedMemo::slot(bits);
      const M8 found = ~hit & (Loads::look(memo->key[ch], slot) == (I8)bits);
      looked = lanes::select(found, Loads::look(memo->value[ch], slot), looked);
      missed &= ~Loads::bits(found);
    }
    return missed;
  }
  // Eight samples of channel ch for pixels [xb, xb + 8).
  void samples(std::uint32_t ch, std::uint32_t xb, F8 v) {
    F8 looked;
    unsigned missed = resolve(ch, v, looked);
    std::memcpy(&c[ch][xb], &looked, sizeof looked);
    for (; missed != 0; missed &= missed - 1) {
      const unsigned i = unsigned(__builtin_ctz(missed));
      miss(ch, xb + i, v[i]);
    }
  }
  // The same for the first `count` of eight pixels at the positions `at` of the chunk.
  void scattered(std::uint32_t ch, I8 at, std::uint32_t count, F8 v) {
    F8 looked;
    const unsigned missed = resolve(ch, v, looked);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (missed >> i & 1u) {
        miss(ch, std::uint32_t(at[i]), v[i]);
      } else {
        c[ch][at[i]] = looked[i];
      }
    }
  }
  // The misses' powers.
  void finish() {
    const float gains[3] = {p.gainR, p.gainG, p.gainB};
    for (std::uint32_t m = 0; m < misses; m += 8) {
      F8 x = lanes::splat<F8>(1.0f), gain = lanes::splat<F8>(1.0f);
      const std::uint32_t lanes_used = std::min<std::uint32_t>(8, misses - m);
      for (std::uint32_t i = 0; i < lanes_used; ++i) {
        x[i] = value[m + i];
        gain[i] = gains[at[m + i] / N];
      }
      const F8 r = enc<P>(lin<P>(x) * gain * p.expGain);
      for (std::uint32_t i = 0; i < lanes_used; ++i) {
        const std::uint32_t ch = at[m + i] / N;
        c[ch][at[m + i] % N] = r[i];
        if (memo) {
          const std::uint32_t b = bits_of(value[m + i]), k = GradedMemo::slot(b);
          memo->key[ch][k] = b;
          memo->value[ch][k] = r[i];
        }
      }
    }
    misses = 0;
  }
};

// Pixels [x0, x0 + n) of a row, n a multiple of 8, from their positions.
template <class P, std::uint32_t N>
inline void graded_chunk(const RenderContext& ctx, GradedChunk<P, N>& out, std::uint32_t x0, std::uint32_t n,
                         const auto& position) {
  for (std::uint32_t xb = 0; xb < n; xb += 8) {
    F8 du, sx, sy;
    position(x0 + xb, du, sx, sy);
    // Mostly centred taps (the output grid on the source's, but for rounding in some columns):
    // lane by lane, a centred one straight from its byte, the others by sample_bilinear, whose
    // operations are sample_bilinear8's, tested against the table as below.
    if (const Taps t = taps_of(ctx.src, sx, sy); __builtin_popcount(t.centred) >= 4) {
      for (std::uint32_t i = 0; i < 8; ++i) {
        if (t.centred >> i & 1u) {
          const std::uint8_t* px = ctx.src.row(std::uint32_t(t.iy[i])) + std::size_t(t.ix[i]) * ctx.src.step;
          for (std::uint32_t ch = 0; ch < 3; ++ch) out.c[ch][xb + i] = out.of(ch)[px[ch]];
          continue;
        }
        const Rgbf v = sample_bilinear(ctx.src, sx[i], sy[i]);
        out.one(0, xb + i, v.r);
        out.one(1, xb + i, v.g);
        out.one(2, xb + i, v.b);
      }
      continue;
    }
    const RgbT<F8> src = sample_bilinear8(ctx.src, sx, sy);
    out.samples(0, xb, src.r);
    out.samples(1, xb, src.g);
    out.samples(2, xb, src.b);
  }
  out.finish();
}

// The same for output row y of an unrotated render, from the axis plan: sample_bilinear8's
// operations on the plan's columns and the row's weight.
template <class P, std::uint32_t N>
inline void graded_chunk_axis(const RenderContext& ctx, GradedChunk<P, N>& out, std::uint32_t y, std::uint32_t x0,
                              std::uint32_t n) {
  const AxisPlan& plan = *ctx.axis;
  const std::uint32_t step = ctx.src.step;
  const std::uint8_t* end = ctx.src.end();
  const float tyv = plan.ty[y];
  const std::uint8_t* r0 = ctx.src.row(plan.y0[y]);
  if (tyv == 0.0f) {
    // A centred row: every pixel from its left tap's byte, then the columns whose taps lie
    // between two pixels put right, eight at a time. Their lower taps' term is a zero and the
    // upper one's weight 1, so what is left of sample_bilinear8's sum is the one below.
    // (byte by byte through the tables, as Loads would, without packing them into lanes)
    const float* tr = out.of(0);
    const float* tg = out.of(1);
    const float* tb = out.of(2);
    const auto put = [&](std::uint32_t x, const std::uint8_t* px) {
      out.c[0][x] = tr[px[0]];
      out.c[1][x] = tg[px[1]];
      out.c[2][x] = tb[px[2]];
    };
    std::uint32_t x = 0;
    if (plan.shift) {  // the columns one after another
      const std::uint32_t real = std::min(n, plan.outW - x0);
      const std::uint8_t* px = r0 + std::size_t(std::int32_t(x0) + *plan.shift) * step;
      for (; x < real; ++x, px += step) put(x, px);
    }
    for (; x < n; ++x) put(x, r0 + std::size_t(plan.x0[x0 + x]) * step);
    const auto begin = plan.off.begin(), last = begin + std::ptrdiff_t(plan.offCount);
    const auto first = std::lower_bound(begin, last, std::int32_t(x0));
    const std::size_t from = std::size_t(first - begin);
    const std::size_t to = std::size_t(std::lower_bound(first, last, std::int32_t(x0 + n)) - begin);
    for (std::size_t i = from; i < to; i += 8) {
      I8 at, c0, c1;
      F8 tx;
      std::memcpy(&at, &plan.off[i], sizeof at);
      std::memcpy(&c0, &plan.offX0[i], sizeof c0);
      std::memcpy(&c1, &plan.offX1[i], sizeof c1);
      std::memcpy(&tx, &plan.offTx[i], sizeof tx);
      const I8 q00 = Loads::taps(r0, c0, step, end), q10 = Loads::taps(r0, c1, step, end);
      const F8 sx = 1.0f - tx;
      const std::uint32_t count = std::uint32_t(std::min<std::size_t>(8, to - i));
      for (std::uint32_t ch = 0; ch < 3; ++ch)
        out.scattered(ch, at - std::int32_t(x0), count,
                                  (channel(q00, ch) * sx + channel(q10, ch) * tx) / 255.0f);
    }
    out.finish();
    return;
  }
  // (a centred row's lower taps may lie outside a band's rows, so they are not read above)
  const std::uint8_t* r1 = ctx.src.row(plan.y1[y]);
  const F8 ty = lanes::splat<F8>(tyv), sy = 1.0f - ty;
  for (std::uint32_t xb = 0; xb < n; xb += 8) {
    const std::uint32_t x = x0 + xb;
    I8 c0, c1;
    std::memcpy(&c0, &plan.x0[x], sizeof c0);
    std::memcpy(&c1, &plan.x1[x], sizeof c1);
    const auto taps = [&](const std::uint8_t* r, I8 cols) { return Loads::taps(r, cols, step, end); };
    const I8 q00 = taps(r0, c0), q10 = taps(r0, c1);
    F8 tx;
    std::memcpy(&tx, &plan.tx[x], sizeof tx);
    const F8 sx = 1.0f - tx;
    const I8 q01 = taps(r1, c0), q11 = taps(r1, c1);
    for (std::uint32_t ch = 0; ch < 3; ++ch) {
      const auto f = [ch](I8 q) { return channel(q, ch); };
      out.samples(ch, xb, ((f(q00) * sx + f(q10) * tx) * sy + (f(q01) * sx + f(q11) * tx) * ty) / 255.0f);
    }
  }
  out.finish();
}

// Where sample_bilinear8 puts position u (or v) of a view `size` pixels wide: the left tap, the
// right one and the right one's weight.
inline void axis_taps(float u, std::uint32_t size, std::int32_t& t0, std::int32_t& t1, float& w) {
  const float f = source_coord(lanes::splat<F8>(u), size)[0];
  t0 = std::int32_t(f);
  t1 = std::min(t0 + 1, std::int32_t(size - 1));
  w = f - static_cast<float>(t0);
}

}  // namespace

std::shared_ptr<const AxisPlan> axis_plan(const CropGeometry& g, std::uint32_t width, std::uint32_t height) {
  if (!(g.cosT == 1.0f && g.sinT == 0.0f) || !finite_geometry(g) || width == 0 || height == 0) return nullptr;
  auto plan = std::make_shared<AxisPlan>();
  plan->width = width;
  plan->height = height;
  plan->outW = g.outW;
  plan->outH = g.outH;
  const std::uint32_t n = (g.outW + 7) / 8 * 8;
  plan->x0.resize(n);
  plan->x1.resize(n);
  plan->tx.resize(n);
  // row_lanes' positions: with cos 1 and sin 0 the other axis's term is a zero, which leaves
  // the sum as it is
  for (std::uint32_t x = 0; x < n; ++x) {
    const float dx = output_offset(x, g.outW) * g.cw;
    axis_taps((g.halfW + dx * g.cosT - 0.0f * g.sinT) / g.srcW, width, plan->x0[x], plan->x1[x], plan->tx[x]);
    if (plan->tx[x] != 0.0f && x < g.outW) {
      plan->off.push_back(std::int32_t(x));
      plan->offX0.push_back(plan->x0[x]);
      plan->offX1.push_back(plan->x1[x]);
      plan->offTx.push_back(plan->tx[x]);
    }
  }
  plan->offCount = plan->off.size();
  plan->shift = plan->x0[0];
  for (std::uint32_t x = 1; x < g.outW && plan->shift; ++x)
    if (plan->x0[x] != std::int32_t(x) + *plan->shift) plan->shift.reset();
  for (int i = 0; i < 8 && plan->offCount > 0; ++i) {
    plan->off.push_back(plan->off.back());
    plan->offX0.push_back(plan->offX0.back());
    plan->offX1.push_back(plan->offX1.back());
    plan->offTx.push_back(plan->offTx.back());
  }
  plan->y0.resize(g.outH);
  plan->y1.resize(g.outH);
  plan->ty.resize(g.outH);
  for (std::uint32_t y = 0; y < g.outH; ++y) {
    const float dy = output_offset(y, g.outH) * g.ch;
    std::int32_t t0 = 0, t1 = 0;
    axis_taps((g.halfH + 0.0f * g.sinT + dy * g.cosT) / g.srcH, height, t0, t1, plan->ty[y]);
    plan->y0[y] = std::uint32_t(t0);
    plan->y1[y] = std::uint32_t(t1);
  }
  return plan;
}

namespace {

template <class P>
inline void row_lanes(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out) {
  const CropGeometry& g = ctx.geo;
  PixelSamplesT<F8> s;
  const float dv = output_offset(y, g.outH);
  s.dv = lanes::splat<F8>(dv);
  s.retouch = ctx.retouch.has_value();
  const I8 step{0, 1, 2, 3, 4, 5, 6, 7};
  const float dy = dv * g.ch;
  const auto position = [&](std::uint32_t x, F8& du, F8& sx, F8& sy) {
    const F8 xf = __builtin_convertvector(step + std::int32_t(x), F8);
    du = (xf + 0.5f) / static_cast<float>(g.outW) - 0.5f;
    const F8 dx = du * g.cw;
    sx = (g.halfW + dx * g.cosT - dy * g.sinT) / g.srcW;
    sy = (g.halfH + dx * g.sinT + dy * g.cosT) / g.srcH;
  };
  // Everything but the source sample, then the pixels' bytes.
  std::uint8_t tail[24];
  const auto emit = [&](std::uint32_t x, F8 sx, F8 sy, const RgbT<F8>* graded_src) {
    if (ctx.params.clarity != 0.0f) s.blur = sample_bilinear8(ctx.blur, sx, sy);
    if (s.retouch) {
      s.face = sample_bilinear8(ctx.retouch->face, sx, sy);
      s.coarse = sample_bilinear8(ctx.retouch->coarse, sx, sy);
      s.maskLeft = sample_bilinear8(ctx.retouch->mask, sx * 0.5f, sy);
      s.maskRight = sample_bilinear8(ctx.retouch->mask, sx * 0.5f + 0.5f, sy).r;
    }
    if (x + 8 <= g.outW) {
      develop_pixels8<P>(ctx.params, s, out + std::size_t(x) * 3, graded_src);
    } else {
      develop_pixels8<P>(ctx.params, s, tail, graded_src);
      std::copy(tail, tail + (g.outW - x) * 3, out + std::size_t(x) * 3);
    }
  };
  if (!ctx.graded) {
    for (std::uint32_t x = 0; x < g.outW; x += 8) {
      F8 sx, sy;
      position(x, s.du, sx, sy);
      s.src = sample_bilinear8(ctx.src, sx, sy);
      emit(x, sx, sy, nullptr);
    }
    return;
  }
  constexpr std::uint32_t kChunk = 512;
  // only clarity and retouch sample at the position, only the vignette reads du
  const bool positioned = ctx.params.clarity != 0.0f || s.retouch || ctx.params.vignette != 0.0f;
  const AxisPlan* plan = ctx.axis.get();
  const bool axis = plan && plan->width == ctx.src.width && plan->height == ctx.src.height &&
                    plan->outW == g.outW && plan->outH == g.outH;
  // Off an unturned grid the misses are rare and repeat; a turned one samples anywhere.
  GradedChunk<P, kChunk> c(ctx.params, *ctx.graded,
                           axis ? &graded_memo(ctx.params, std::is_same_v<P, lanes::PowAvx2>) : nullptr);
  for (std::uint32_t x0 = 0; x0 < g.outW; x0 += kChunk) {
    const std::uint32_t n = std::min(kChunk, (g.outW - x0 + 7) / 8 * 8);
    if (axis) {
      graded_chunk_axis<P>(ctx, c, y, x0, n);
    } else {
      graded_chunk<P>(ctx, c, x0, n, position);
    }
    for (std::uint32_t xb = 0; xb < n; xb += 8) {
      F8 sx{}, sy{};
      if (positioned) position(x0 + xb, s.du, sx, sy);
      RgbT<F8> graded_src;
      std::memcpy(&graded_src.r, &c.c[0][xb], sizeof(F8));
      std::memcpy(&graded_src.g, &c.c[1][xb], sizeof(F8));
      std::memcpy(&graded_src.b, &c.c[2][xb], sizeof(F8));
      emit(x0 + xb, sx, sy, &graded_src);
    }
  }
}

// The row in two builds: plain x86-64 with the four-lane powers, and AVX2 with the eight-lane
// ones, picked at load time. Everything is inlined into each (flatten), so no vector crosses
// a call between code built for different targets; the powers agree (see lanes::PowSse) and
// every other operation is the same IEEE one, so the bytes do not depend on the machine.
// Without optimisation nothing would be inlined, and clang refuses the combination: those
// builds keep the plain one (QX_AVX2_ROWS, at the top).
[[gnu::flatten]] void row_baseline(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out) {
  row_lanes<lanes::PowSse>(ctx, y, out);
}
#ifdef QX_AVX2_ROWS
[[gnu::flatten, gnu::target("avx2,fma")]] void row_avx2(const RenderContext& ctx, std::uint32_t y,
                                                       std::uint8_t* out) {
  row_lanes<lanes::PowAvx2>(ctx, y, out);
}
#endif

}  // namespace

bool has_avx2() {
#ifdef QX_AVX2_ROWS
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return yes;
#else
  return false;
#endif
}

void develop_rows_lanes(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out, bool avx2) {
  if (!finite_geometry(ctx.geo)) {
    develop_rows_scalar(ctx, y, out);
    return;
  }
#ifdef QX_AVX2_ROWS
  if (avx2 && has_avx2()) {
    row_avx2(ctx, y, out);
    return;
  }
#endif
  (void)avx2;
  row_baseline(ctx, y, out);
}

void develop_rows(const RenderContext& ctx, std::uint32_t y, std::uint8_t* out) {
  develop_rows_lanes(ctx, y, out, has_avx2());
}

void develop_all_rows(const RenderContext& ctx, std::uint8_t* out, std::size_t stride) {
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, ctx.geo.outH), [&](const auto& r) {
      for (std::uint32_t y = r.begin(); y != r.end(); ++y) develop_rows(ctx, y, out + y * stride);
    });
  });
}

bool is_identity(const DevelopParams& p) {
  return p.gainR == 1.0f && p.gainG == 1.0f && p.gainB == 1.0f && p.expGain == 1.0f && p.contrast == 0.0f &&
         p.highlights == 0.0f && p.shadows == 0.0f && p.whites == 0.0f && p.blacks == 0.0f &&
         p.vibrance == 0.0f && p.saturation == 0.0f && p.clarity == 0.0f && p.vignette == 0.0f &&
         p.skin == 0.0f && p.eyeBags == 0.0f && p.teeth == 0.0f && p.eyes == 0.0f && !p.grayscale;
}

}  // namespace qx
