// fuzz-libs: qx_records
// The JSON text reader on arbitrary bytes: every reading path must fail cleanly or succeed,
// and whatever reads must write out to text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json.hpp"

namespace {

template <class T>
void round_trip(const qx::Result<T>& r) {
  if (!r) return;
  std::string once = qx::write_json(*r);
  auto again = qx::read_json<T>(once);
  if (!again || qx::write_json(*again) != once) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(qx::read_album_file_json(text));
  round_trip(qx::read_album_summary_json(text));
  round_trip(qx::read_json<qx::Photo>(text));
  round_trip(qx::read_json<qx::Edit>(text));
  round_trip(qx::read_preset_list_json(text));
  auto v = qx::parse_value(text);
  if (v) {
    std::string once = qx::write_value_json(*v);
    auto again = qx::parse_value(once);
    if (!again || qx::write_value_json(*again) != once) __builtin_trap();
    // The value readers of command arguments on the same value.
    (void)qx::value_to<std::vector<qx::PhotoPatch>>(*v);
    (void)qx::value_to<qx::ExportOptions>(*v);
    (void)qx::value_to<qx::ApiCall>(*v);
    (void)qx::value_to<std::vector<qx::Preset>>(*v);
  }
  return 0;
}
