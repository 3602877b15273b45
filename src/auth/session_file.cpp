// session.json: its reading rules and its compact form, through the records engine's
// field tables ("struct Session", "struct Session with 3 elements").
#include "auth/session.hpp"
#include "records/binding.hpp"
#include "records/text.hpp"

namespace qx::bind {
inline constexpr FieldDesc session_fields[] = {
    field<&auth::Session::provider>("provider"),
    field<&auth::Session::profile>("profile"),
    field<&auth::Session::savedAt>("savedAt"),
};
template <>
struct Record<auth::Session> {
  static constexpr RecordInfo info = record("Session", session_fields);
};
}  // namespace qx::bind

namespace qx::auth {

std::optional<Session> parse_session_file(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  Session s;
  std::string err;
  // Any broken rule (a repeated key, a fraction in savedAt, trailing text ...) is no session.
  if (!bind::read_whole(bytes, s, err)) return std::nullopt;
  return s;
}

std::string session_file_text(const Session& s) {
  std::string out;
  bind::write_compact(s, out);
  return out;
}

}  // namespace qx::auth
