/*
 * Loads the JSON case table into ready inputs for the pixel chain and draws random edits for bulk
 * comparison. load_chain_cases parses the file afresh on each call, sends the settings object
 * through edit_from_value and scales stored colour bytes to floats. Missing numbers, malformed
 * colours and rejected settings throw, so a bad table stops the test instead of quietly shrinking
 * it.
 */
#pragma once
// Reads the shared table of pixel-chain cases (tests/data/develop_cases.json) with the
// records' own JSON reader: the settings are an edit's object form.
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "develop/pixel.hpp"
#include "records/json.hpp"

namespace qx::test {

struct ChainCase {
  std::string name;
  std::string origin;  // "hand" or "chain"
  Edit edit;
  PixelSamples samples;
  Rgb8 expect{};
};

// The parser may hold a number as unsigned, signed or double, so each form is tried. A null
// pointer means the key was absent, which lets callers pass the result of find straight in.
inline double number(const Value* v) {
  if (!v) throw std::runtime_error("missing number");
  if (auto* u = std::get_if<std::uint64_t>(&v->v)) return double(*u);
  if (auto* i = std::get_if<std::int64_t>(&v->v)) return double(*i);
  if (auto* d = std::get_if<double>(&v->v)) return *d;
  throw std::runtime_error("not a number");
}

// Only the count is checked: entries must already lie in 0 to 255, and fractions are cut off.
inline Rgb8 bytes3(const Value* v) {
  const ValueArray* a = v ? v->as_array() : nullptr;
  if (!a || a->size() != 3) throw std::runtime_error("a colour needs three bytes");
  return {std::uint8_t(number(&(*a)[0])), std::uint8_t(number(&(*a)[1])), std::uint8_t(number(&(*a)[2]))};
}

// Dividing in float gives exactly float(k) / 255 for byte k, the form the chain's byte lookup
// recognises.
inline Rgbf unit3(const Value* v) {
  const Rgb8 b = bytes3(v);
  return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f};
}

// Settings within the page's ranges, each slider set about half the time.
inline Edit random_edit(std::mt19937& rng) {
  std::uniform_real_distribution<float> slider(-100, 100), amount(0, 100);
  Edit e;
  // Exposure is drawn every time and spans -2.5 to 2.5.
  e.exposure = slider(rng) / 40;
  for (float* f : {&e.contrast, &e.highlights, &e.shadows, &e.whites, &e.blacks, &e.temp, &e.tint, &e.vibrance,
                   &e.saturation, &e.clarity, &e.vignette})
    if (rng() % 2) *f = slider(rng);
  for (float* f : {&e.skin, &e.eyeBags, &e.teeth, &e.eyes})
    if (rng() % 2) *f = amount(rng);
  e.grayscale = rng() % 8 == 0;
  return e;
}

inline std::vector<ChainCase> load_chain_cases() {
  std::ifstream in(QX_DEVELOP_CASES, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto doc = parse_value(text);
  if (!doc) throw std::runtime_error(doc.error().chain_text());
  const Value* list = doc->find("cases");
  if (!list || !list->is_array()) throw std::runtime_error("no cases");
  std::vector<ChainCase> out;
  for (const Value& c : *list->as_array()) {
    ChainCase k;
    k.name = *c.find("name")->as_string();
    k.origin = *c.find("origin")->as_string();
    auto edit = edit_from_value(*c.find("settings")->as_object());
    if (!edit) throw std::runtime_error(k.name + ": " + edit.error().chain_text());
    k.edit = *edit;
    k.samples.src = unit3(c.find("src"));
    // Without a blur of its own a case uses the source colour, so clarity finds no local
    // difference unless retouching has changed the pixel.
    k.samples.blur = c.find("blur") ? unit3(c.find("blur")) : k.samples.src;
    if (c.find("du")) k.samples.du = float(number(c.find("du")));
    if (c.find("dv")) k.samples.dv = float(number(c.find("dv")));
    // The object's presence switches retouching on, and all four samples are then required.
    // maskRight is a single byte, not a colour.
    if (const Value* r = c.find("retouch")) {
      k.samples.retouch = true;
      k.samples.face = unit3(r->find("face"));
      k.samples.coarse = unit3(r->find("coarse"));
      k.samples.maskLeft = unit3(r->find("maskLeft"));
      k.samples.maskRight = float(number(r->find("maskRight"))) / 255.0f;
    }
    k.expect = bytes3(c.find("expect"));
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace qx::test
