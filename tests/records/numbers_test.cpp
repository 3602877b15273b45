// Number text: the 32- and 64-bit layouts, the shortest-digit property over sampled float
// bit patterns, and the reader's number classification.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "records/binding.hpp"
#include "records/json.hpp"
#include "records/numfmt.hpp"

namespace qx {
namespace {

TEST(numbers, F32Layout) {
  struct Case { float v; const char* text; };
  const Case cases[] = {
      {3.0f, "3.0"}, {100.0f, "100.0"}, {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"}, {1e-7f, "1e-7"}, {1.25e-10f, "1.25e-10"}, {0.000001f, "0.000001"},
      {0.5f, "0.5"}, {123456.79f, "123456.79"}, {1048576.25f, "1048576.2"}, {1048576.75f, "1048576.8"},
      {16.0f / 9, "1.7777778"}, {2.0f / 3, "0.6666667"}, {0.8f, "0.8"}, {0.5625f, "0.5625"},
      {-44.9f, "-44.9"}, {0.1f, "0.1"}, {0.35f, "0.35"}, {15.0f, "15.0"}, {0.0f, "0.0"}, {-0.0f, "-0.0"},
      {3.4028235e38f, "3.4028235e+38"}, {-3.4028235e38f, "-3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"}, {1.17549435e-38f, "1.1754944e-38"},
      {8388608.0f, "8388608.0"}, {16777216.0f, "16777216.0"}, {0.0009765625f, "0.0009765625"},
      {std::numeric_limits<float>::infinity(), "null"}, {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(f32_text(c.v), c.text) << c.text;
}

TEST(numbers, F64Layout) {
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {1e-5, "0.00001"}, {1e-6, "1e-6"},
      {static_cast<double>(1e12f), "999999995904.0"}, {static_cast<double>(1e13f), "9999999827968.0"},
      {static_cast<double>(1e-7f), "1.0000000116860974e-7"}, {static_cast<double>(0.000001f), "9.999999974752427e-7"},
      {static_cast<double>(123456.79f), "123456.7890625"}, {static_cast<double>(16.0f / 9), "1.7777777910232544"},
      {static_cast<double>(2.0f / 3), "0.6666666865348816"}, {static_cast<double>(0.1f), "0.10000000149011612"},
      {static_cast<double>(3.4028235e38f), "3.4028234663852886e+38"}, {-0.0, "-0.0"}, {3.0, "3.0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(f64_text(c.v), c.text) << c.text;
}

// Reads a number text as our reader reads a 32-bit float field.
bool read_f32(const std::string& text, float& out) {
  bind::TextReader r(text);
  return bind::read_kind(r, out) && r.finish();
}

// Digits and decimal exponent of a written float ("-0.00123" -> "123", -3).
void digits_of(const std::string& s, std::string& digits, int& exp10) {
  digits.clear();
  int point = -1, exp = 0;
  std::size_t i = s[0] == '-' ? 1 : 0;
  for (; i < s.size() && s[i] != 'e'; ++i) {
    if (s[i] == '.') point = static_cast<int>(digits.size());
    else digits += s[i];
  }
  if (i < s.size()) exp = std::stoi(s.substr(i + 1));
  if (point < 0) point = static_cast<int>(digits.size());
  // value = 0.digits * 10^(point + exp); drop leading and trailing zeros
  std::size_t lead = digits.find_first_not_of('0');
  if (lead == std::string::npos) {
    digits = "0";
    exp10 = 0;
    return;
  }
  point -= static_cast<int>(lead);
  digits.erase(0, lead);
  digits.erase(digits.find_last_not_of('0') + 1);
  exp10 = point + exp - 1;  // of the first digit
}

std::string sci(bool neg, const std::string& digits, int exp10) {
  std::string s = neg ? "-" : "";
  s += digits[0];
  if (digits.size() > 1) s += "." + digits.substr(1);
  return s + "e" + std::to_string(exp10);
}

// One digit fewer, rounded down and up: the result must no longer read back as x.
void expect_shortest(float x, const std::string& text) {
  std::string d;
  int e;
  digits_of(text, d, e);
  if (d.size() < 2) return;
  const bool neg = std::signbit(x);
  std::string down = d.substr(0, d.size() - 1);
  std::string up = down;
  int i = static_cast<int>(up.size()) - 1;
  while (i >= 0 && up[static_cast<std::size_t>(i)] == '9') up[static_cast<std::size_t>(i--)] = '0';
  int up_e = e;
  if (i < 0) {
    up = "1" + up;
    ++up_e;
  } else {
    ++up[static_cast<std::size_t>(i)];
  }
  for (const auto& [digits, exp] : {std::pair{down, e}, std::pair{up, up_e}}) {
    float y;
    std::string t = sci(neg, digits, exp);
    if (read_f32(t, y)) {
      ASSERT_NE(std::bit_cast<std::uint32_t>(y), std::bit_cast<std::uint32_t>(x))
          << text << " is not shortest: " << t << " reads back too";
    }
  }
}

TEST(numbers, F32ShortestRoundTripProperty) {
  // A stride through every bit pattern (subnormals included) plus chosen values.
#ifdef NDEBUG
  const std::uint32_t samples = 2'000'000;
#else
  const std::uint32_t samples = 200'000;
#endif
  const std::uint32_t stride = 0xFFFFFFFFu / samples;
  std::vector<float> values;
  for (std::uint64_t b = 0; b <= 0xFFFFFFFFu; b += stride) values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(b)));
  for (int p = -45; p <= 38; ++p) {
    float v;
    ASSERT_TRUE(read_f32("1e" + std::to_string(p), v));
    values.push_back(v);
    values.push_back(-v);
    values.push_back(std::nextafter(v, 0.0f));
    values.push_back(std::nextafter(v, INFINITY));
  }
  for (int k = 0; k < 100000; ++k) values.push_back(static_cast<float>(k) / 10000.0f - 5.0f);  // page-like values
  values.push_back(0.0f);
  values.push_back(-0.0f);
  std::string text, general;
  std::size_t checked = 0;
  for (float x : values) {
    if (!std::isfinite(x)) continue;
    text.clear();
    append_f32(text, x);
    general.clear();
    append_f32_general(general, x);
    ASSERT_EQ(text, general) << "fast and general digits differ";
    float y;
    ASSERT_TRUE(read_f32(text, y)) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(y), std::bit_cast<std::uint32_t>(x)) << text;
    expect_shortest(x, text);
    ++checked;
  }
  EXPECT_GT(checked, samples / 2);
}

// The fast digits against the general ones, one float at a time and as one list written into
// a single buffer (the fast path writes whole words past its text, which the next element
// must overwrite cleanly). Edge values, every four-decimal value below 10, k-decimal values
// of every length the fast path takes, and random bit patterns over its exponent range.
TEST(numbers, F32FastDigitsMatchGeneral) {
  std::vector<float> values = {
      0.1f, 1e-7f, 1e21f, 3.4028235e38f, -0.0f, 0.0f, 9.9999995f, 99999.99f, 0.99999994f, 9.99995f,
      0.00097656244f, 0.0009765625f, 0.0009765626f, 8388607.5f, 8388608.0f, 8388609.0f, 16777215.0f,
      0.001f, 0.01f, 0.0001f, 0.00001f, 0.000001f, 1e-6f, 9.999999e-7f, 1.0000001f, 1.00001f, 0.5f,
      0.0625f, 123456.79f, 1234567.9f, 9999999.0f, 999999.94f, 0.099999994f, 0.9999f, 9.9999f, 10.0001f,
      std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(), 1e-38f, 1.17549435e-38f,
      1048576.25f, 1048576.75f, 0.3f, -0.2999f, 0.0005f, 0.00099999f, 4.0000005f, 7.99999952f,
  };
  for (int m = 0; m < 100000; ++m) values.push_back(static_cast<float>(m / 1e4));
  std::mt19937_64 rng(20261216);
  const double scale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  for (int k = 1; k <= 9; ++k)
    for (int i = 0; i < 20000; ++i) {
      const auto m = static_cast<double>(rng() % 100000000);
      values.push_back(static_cast<float>(m / scale[k]));
    }
#ifdef NDEBUG
  const int random_bits = 2'000'000;
#else
  const int random_bits = 200'000;
#endif
  for (int i = 0; i < random_bits; ++i) {
    // Exponents -12..24: the fast range and a little either side.
    const auto e = static_cast<std::uint32_t>(127 - 12 + static_cast<int>(rng() % 37));
    values.push_back(std::bit_cast<float>((static_cast<std::uint32_t>(rng()) & 0x807fffffu) | (e << 23)));
  }
  for (std::size_t i = 0, n = values.size(); i < n; ++i) values.push_back(-values[i]);

  std::string joined, one, general;
  for (float x : values) {
    one.clear();
    append_f32(one, x);
    general.clear();
    append_f32_general(general, x);
    ASSERT_EQ(one, general) << "bits " << std::hex << std::bit_cast<std::uint32_t>(x);
    if (!joined.empty()) joined += ',';
    joined += general;
  }
  std::string list(values.size() * (kMaxF32Text + 1), '#');
  const char* end = put_f32_list(list.data(), values.data(), values.size());
  list.resize(static_cast<std::size_t>(end - list.data()));
  EXPECT_TRUE(list == joined) << "the list differs from the joined texts";
  // Non-finite elements and the empty list.
  const float odd[] = {1.5f, std::numeric_limits<float>::infinity(), -0.25f};
  char buf[3 * (kMaxF32Text + 1)];
  EXPECT_EQ(std::string(buf, put_f32_list(buf, odd, 3)), "1.5,null,-0.25");
  EXPECT_EQ(put_f32_list(buf, odd, 0), buf);
}

// The reader's fast path for plain decimals against read_number, the general path: the same
// float, the same bytes consumed, and nothing consumed where it declines. Random decimals of
// every length around its limits, followed by what may follow a number.
TEST(numbers, PlainDecimalsReadAsTheGeneralPath) {
  std::mt19937_64 rng(7);
  const char* after[] = {",", "]", "}", " ", "\n", "e5", "E-2", ".5", "0", "x", "-"};
  const std::string pad(40, ' ');
  auto digits = [&](int n, bool lead_zero_ok) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + (i == 0 && !lead_zero_ok ? 1 + rng() % 9 : rng() % 10));
    return d;
  };
  int taken = 0, tries = 0;
  std::vector<float> list_ref;
  std::string list_text = "{\"x\":0,\"y\":0,\"w\":0,\"h\":0,\"score\":0,\"leftEar\":0,\"rightEar\":0,\"sharpness\":0,\"descriptor\":[";
  for (int i = 0; i < 300000; ++i) {
    std::string num = rng() % 2 ? "-" : "";
    const int int_len = static_cast<int>(rng() % 10);  // 0: "0"
    num += int_len == 0 ? "0" : digits(int_len, false);
    const int frac_len = static_cast<int>(rng() % 11);
    if (frac_len) num += "." + digits(frac_len, true);
    const std::string text = num + after[rng() % std::size(after)] + pad;
    ++tries;
    bind::TextReader fast(text), general(text);
    float f = 0;
    const bool ok = fast.read_plain_f32(f);
    bind::Num n;
    if (!general.read_number(n)) {  // "00", "1.e5": the general path's errors stay its own
      ASSERT_FALSE(ok) << text;
      continue;
    }
    if (!ok) {
      ASSERT_EQ(fast.p, text.data()) << "declined but consumed: " << text;
      continue;
    }
    ++taken;
    ASSERT_EQ(n.kind, bind::Num::F) << text;
    ASSERT_EQ(fast.p, general.p) << text;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(static_cast<float>(n.f))) << text;
    if (list_ref.size() < 20000 && fast.p == text.data() + num.size()) {
      if (!list_ref.empty()) list_text += ",";
      list_text += num;
      list_ref.push_back(f);
      if (i % 50 == 0) {  // now and then an element only the general path reads
        const char* other[] = {"7", "-3", "1e-3", "12345678.5", "0.123456789", " 0.5"};
        const std::string o = other[(i / 50) % std::size(other)];
        const std::string padded = o + pad;
        bind::TextReader g(padded);
        g.ws();
        bind::Num on;
        ASSERT_TRUE(g.read_number(on));
        list_text += "," + o;
        list_ref.push_back(on.kind == bind::Num::F ? static_cast<float>(on.f)
                           : on.kind == bind::Num::U ? static_cast<float>(on.u) : static_cast<float>(on.i));
      }
    }
  }
  // Most plain decimals of up to seven digits a side take the fast path.
  EXPECT_GT(taken, tries / 3);
  // The same values inside a float list (its own loop over elements and commas).
  list_text += "]}";
  auto face = read_json<Face>(list_text);
  ASSERT_TRUE(face) << face.error().message();
  ASSERT_EQ(face->descriptor.size(), list_ref.size());
  for (std::size_t i = 0; i < list_ref.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint32_t>(face->descriptor[i]), std::bit_cast<std::uint32_t>(list_ref[i])) << i;
}

TEST(numbers, ReaderNumberKinds) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"0", "0"}, {"-0", "-0.0"}, {"-0.0", "-0.0"}, {"1E2", "100.0"}, {"1e+2", "100.0"}, {"2.5E-3", "0.0025"},
      {"9223372036854775807", "9223372036854775807"}, {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e+18"}, {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"}, {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"0.1000000000000000055511151231257827", "0.1"}, {"1e-400", "0.0"}, {"-1e-400", "-0.0"},
      {"4e-320", "4e-320"}, {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"0.00000000000000000000000000000000000000000000000000001e300", "1e+247"},
  };
  for (const Case& c : cases) {
    auto v = parse_value(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().message();
    EXPECT_EQ(write_value_json(*v), c.out) << c.in;
  }
  // Overflow is decided by magnitude, not by the exponent's sign.
  std::string big = "1" + std::string(400, '0') + "e-10";
  auto r = parse_value(big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "number out of range at line 1 column 405");
  std::string tiny = "0." + std::string(400, '0') + "1e10";
  ASSERT_TRUE(parse_value(tiny));
  EXPECT_EQ(write_value_json(*parse_value(tiny)), "0.0");
}

TEST(numbers, F32FieldConversion) {
  // Integers go to the nearest float directly: through double, 2^53+1 style values round twice.
  float f;
  ASSERT_TRUE(read_f32("9007199791611905", f));  // 2^53 + 2^29 + 1: nearest float is 2^53 + 2^30
  EXPECT_EQ(f, 9007200328482816.0f);
  ASSERT_TRUE(read_f32("-9007199791611905", f));
  EXPECT_EQ(f, -9007200328482816.0f);
  ASSERT_TRUE(read_f32("3.4028235677973362e38", f));  // the double just below the rounding midpoint
  EXPECT_EQ(f, std::numeric_limits<float>::max());
  EXPECT_FALSE(read_f32("3.4028235677973366e38", f));
  ASSERT_TRUE(read_f32("1e-50", f));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f), 0u);
  ASSERT_TRUE(read_f32("-1e-50", f));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(f), 0x80000000u);
  // The refusal names the number by the 64-bit layout, and holds for the value reader too.
  auto e = value_to<Edit>(*parse_value(R"({"exposure":-1e39})"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "invalid value: floating point `-1e+39`, expected f32");
}

}  // namespace
}  // namespace qx
