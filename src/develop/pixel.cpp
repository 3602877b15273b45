/*
 * Turns an edit's slider values into the constants of the colour chain, then runs the chain's
 * first stage on all 256 byte values, so a table is valid only for the params it was built from.
 */
#include "develop/pixel.hpp"

namespace qx {

DevelopParams develop_params(const Edit& e) {
  const WhiteBalanceGains g = white_balance_gains(e.temp, e.tint);
  DevelopParams p;
  p.gainR = g.r;
  p.gainG = g.g;
  p.gainB = g.b;
  // Exposure counts in stops: 1 doubles the linear light, -1 halves it, and 0 gives exactly 1.
  p.expGain = std::exp2(e.exposure);
  p.contrast = e.contrast / 100.0f;
  p.highlights = e.highlights / 100.0f;
  p.shadows = e.shadows / 100.0f;
  p.whites = e.whites / 100.0f;
  p.blacks = e.blacks / 100.0f;
  p.vibrance = e.vibrance / 100.0f;
  p.saturation = e.saturation / 100.0f;
  p.clarity = e.clarity / 100.0f;
  p.vignette = e.vignette / 100.0f;
  p.skin = e.skin / 100.0f;
  p.eyeBags = e.eyeBags / 100.0f;
  p.teeth = e.teeth / 100.0f;
  p.eyes = e.eyes / 100.0f;
  p.grayscale = e.grayscale;
  return p;
}

GradedTable graded_table(const DevelopParams& p) {
  GradedTable t;
  for (int k = 0; k < 256; ++k) {
    const float x = float(k) / 255.0f;
    t.r[k] = graded(x, p.gainR, p.expGain);
    t.g[k] = graded(x, p.gainG, p.expGain);
    t.b[k] = graded(x, p.gainB, p.expGain);
  }
  return t;
}

}  // namespace qx
