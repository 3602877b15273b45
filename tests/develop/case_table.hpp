#pragma once
// Reads the shared table of pixel-chain cases (tests/data/develop_cases.json).
#include <simdjson.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "develop/pixel.hpp"

namespace qx::test {

struct ChainCase {
  std::string name;
  std::string origin;  // "hand" or "chain"
  Edit edit;
  PixelSamples samples;
  Rgb8 expect{};
};

inline Rgbf bytes_to_rgbf(simdjson::dom::array a) {
  float v[3];
  int i = 0;
  for (auto x : a) v[i++] = static_cast<float>(static_cast<int64_t>(x)) / 255.0f;
  if (i != 3) throw std::runtime_error("colour needs three bytes");
  return {v[0], v[1], v[2]};
}

inline Edit edit_from_settings(simdjson::dom::object o) {
  Edit e;
  struct Key { const char* name; float Edit::*field; };
  static const Key keys[] = {
      {"exposure", &Edit::exposure}, {"contrast", &Edit::contrast}, {"highlights", &Edit::highlights},
      {"shadows", &Edit::shadows},   {"whites", &Edit::whites},     {"blacks", &Edit::blacks},
      {"temp", &Edit::temp},         {"tint", &Edit::tint},         {"vibrance", &Edit::vibrance},
      {"saturation", &Edit::saturation}, {"clarity", &Edit::clarity}, {"vignette", &Edit::vignette},
      {"skin", &Edit::skin},         {"eyeBags", &Edit::eyeBags},   {"teeth", &Edit::teeth},
      {"eyes", &Edit::eyes},         {"angle", &Edit::angle}};
  for (auto [k, v] : o) {
    if (k == "grayscale") {
      e.grayscale = bool(v);
      continue;
    }
    bool known = false;
    for (const auto& key : keys)
      if (k == key.name) {
        e.*key.field = static_cast<float>(double(v));
        known = true;
      }
    if (!known) throw std::runtime_error("unknown setting " + std::string(k));
  }
  return e;
}

// Settings within the page's ranges, each slider set about half the time.
inline Edit random_edit(std::mt19937& rng) {
  std::uniform_real_distribution<float> slider(-100, 100), amount(0, 100);
  Edit e;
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
  simdjson::dom::parser parser;
  simdjson::dom::element doc = parser.load(QX_DEVELOP_CASES);
  std::vector<ChainCase> out;
  for (simdjson::dom::object c : doc["cases"].get_array()) {
    ChainCase k;
    k.name = std::string(std::string_view(c["name"]));
    k.origin = std::string(std::string_view(c["origin"]));
    k.edit = edit_from_settings(c["settings"]);
    k.samples.src = bytes_to_rgbf(c["src"]);
    k.samples.blur = k.samples.src;
    simdjson::dom::element v;
    if (c["blur"].get(v) == simdjson::SUCCESS) k.samples.blur = bytes_to_rgbf(v);
    if (c["du"].get(v) == simdjson::SUCCESS) k.samples.du = static_cast<float>(double(v));
    if (c["dv"].get(v) == simdjson::SUCCESS) k.samples.dv = static_cast<float>(double(v));
    if (c["retouch"].get(v) == simdjson::SUCCESS) {
      k.samples.retouch = true;
      k.samples.face = bytes_to_rgbf(v["face"]);
      k.samples.coarse = bytes_to_rgbf(v["coarse"]);
      k.samples.maskLeft = bytes_to_rgbf(v["maskLeft"]);
      k.samples.maskRight = static_cast<float>(static_cast<int64_t>(v["maskRight"])) / 255.0f;
    }
    if (c["expect"].get(v) == simdjson::SUCCESS && v.is_array()) {
      int i = 0;
      for (auto x : v.get_array()) k.expect[i++] = static_cast<std::uint8_t>(static_cast<int64_t>(x));
    }
    out.push_back(std::move(k));
  }
  return out;
}

}  // namespace qx::test
