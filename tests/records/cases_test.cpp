// Table-driven checks of the JSON binding over cases.tsv: every record, the text reader, the
// value reader and the value form, with exact error texts and positions.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "records/json.hpp"

namespace qx {
namespace {

// The line is the 1-based line number in cases.tsv, used only in failure messages; input and
// expected are held already unescaped.
struct Case {
  int line;
  std::string record, form, input, expected;
};

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 't') out += '\t';
    else if (c == 'n') out += '\n';
    else if (c == 'r') out += '\r';
    else if (c == '\\') out += '\\';
    else if (c == 'x') {
      // Exactly two hex digits make one raw byte: \xEF becomes the single byte 0xEF, which lets a
      // case hold invalid UTF-8 or control bytes. std::stoi throws if no hex digit follows.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

std::vector<Case> load_cases() {
  std::ifstream in(QX_RECORDS_CASES);
  std::vector<Case> cases;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Counted before the skip below, so reported numbers match the file even with blank and #
    // lines in it.
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    // std::getline gives no last field after a closing tab, so a row with an empty expected column
    // would otherwise count three columns.
    if (line.back() == '\t') cols.emplace_back();
    if (cols.size() != 4) ADD_FAILURE() << "cases.tsv line " << n << ": " << cols.size() << " columns";
    else cases.push_back(Case{n, cols[0], cols[1], unescape(cols[2]), unescape(cols[3])});
  }
  return cases;
}

// The outcome as the table writes it: the output text, or "!" and the error.
template <class T>
std::string outcome(const Result<T>& r, const std::function<std::string(const T&)>& write) {
  return r ? write(*r) : "!" + r.error().message();
}

using Runner = std::function<std::string(const std::string& form, const std::string& input)>;

template <class T>
Runner runner() {
  return [](const std::string& form, const std::string& input) -> std::string {
    // Typed as std::function so that outcome can deduce T; the calls that pass a bare lambda have
    // to name T themselves.
    std::function<std::string(const T&)> compact = [](const T& v) { return write_json(v); };
    if (form == "text") return outcome(read_json<T>(input), compact);
    if (form == "value") {
      auto v = parse_value(input);
      // The prefix tells a syntax error in the text from an error in turning the parsed value into
      // T.
      if (!v) return "!parse: " + v.error().message();
      return outcome(value_to<T>(*v), compact);
    }
    if (form == "valueform") {
      if constexpr (std::is_same_v<T, Album>) return "!no value form";
      else
        return outcome<T>(read_json<T>(input), [](const T& v) { return write_value_json(to_value(v)); });
    }
    return "!unknown form " + form;
  };
}

template <>
Runner runner<Album>() {
  return [](const std::string& form, const std::string& input) -> std::string {
    if (form != "text") return "!unknown form " + form;
    return outcome<Album>(read_album_file_json(input), [](const Album& a) { return write_album_json(a); });
  };
}

template <>
Runner runner<Value>() {
  return [](const std::string& form, const std::string& input) -> std::string {
    if (form != "text") return "!unknown form " + form;
    return outcome<Value>(parse_value(input), [](const Value& v) { return write_value_json(v); });
  };
}

// Built once on first use; since each call returns the same map, iterators from separate calls can
// be compared.
const std::map<std::string, Runner>& runners() {
  static const std::map<std::string, Runner> m = {
      {"Face", runner<Face>()},
      {"Metrics", runner<Metrics>()},
      {"ExifInfo", runner<ExifInfo>()},
      {"UserMark", runner<UserMark>()},
      {"Edit", runner<Edit>()},
      {"Preset", runner<Preset>()},
      {"Photo", runner<Photo>()},
      {"AlbumSummary", runner<AlbumSummary>()},
      {"Album", runner<Album>()},
      {"PhotoPatch", runner<PhotoPatch>()},
      {"ExportOptions", runner<ExportOptions>()},
      {"ExportMark", runner<ExportMark>()},
      {"ApiCall", runner<ApiCall>()},
      {"Value", runner<Value>()},
  };
  return m;
}

TEST(binding_cases, Table) {
  auto cases = load_cases();
  // Without this a table that failed to open would give no cases, and the loop would pass having
  // checked nothing.
  ASSERT_GT(cases.size(), 100u);
  for (const Case& c : cases) {
    auto it = runners().find(c.record);
    if (it == runners().end()) {
      ADD_FAILURE() << "line " << c.line << ": unknown record " << c.record;
      continue;
    }
    EXPECT_EQ(it->second(c.form, c.input), c.expected)
        << "cases.tsv line " << c.line << ": " << c.record << " " << c.form << " " << c.input;
  }
}

// Whatever a successful text read gives must read back from its own compact text unchanged,
// and the value reader must agree with the text reader on it.
TEST(binding_cases, SuccessfulReadsRoundTrip) {
  for (const Case& c : load_cases()) {
    // Error rows hold no JSON to read back, and value form output is not the compact text compared
    // here.
    if (c.expected.empty() || c.expected[0] == '!' || c.form == "valueform") continue;
    auto it = runners().find(c.record);
    ASSERT_NE(it, runners().end());
    EXPECT_EQ(it->second("text", c.expected), c.expected) << "cases.tsv line " << c.line;
    // These two runners accept only the text form and would answer "!unknown form value".
    if (c.record != "Album" && c.record != "Value") {
      EXPECT_EQ(it->second("value", c.expected), c.expected) << "cases.tsv line " << c.line;
    }
  }
}

}  // namespace
}  // namespace qx
