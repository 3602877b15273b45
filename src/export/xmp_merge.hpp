#pragma once
// Our XMP packet over the one a file already carries: what other programs wrote stays, ours
// replaces theirs. Pure text work on RDF/XML as real files write it, without the records.
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// `ours` with every rdf:Description of `theirs` that still holds a property once the
// properties we own are taken out: those `ours` writes, and always the rating, the label and
// the pick, whatever prefix `theirs` gives their namespaces. Kept descriptions are copied as
// written, with the namespace declarations they relied on and an empty rdf:about like ours.
// Gives `ours` unchanged when nothing of `theirs` is left, and nothing when either packet
// cannot be read (not well-formed, no rdf:RDF, a document type, an unbound prefix).
[[nodiscard]] std::optional<std::string> merge_xmp_packet(std::string_view ours, std::string_view theirs);

}  // namespace qx
