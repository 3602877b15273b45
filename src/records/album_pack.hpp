#pragma once
// The page's own form of an album answer, smaller to cross the page bridge than the document
// text: most of a large album is its faces' descriptor and landmark numbers, which the page
// stores with four decimals, so they travel as 16-bit integers instead of digits. (Deflated it
// would cross in less than half the bytes, but WebKit's DecompressionStream takes longer to
// inflate it than the bytes saved take to cross.)
//
// Layout (integers little-endian):
//   "QXA1"                  magic
//   u32 text_len            the JSON text's length in bytes
//   u32 slots               two per face, photos and faces in album order: descriptor, landmarks
//   u32 values              how many numbers the packed lists hold together
//   text                    the album's JSON, each packed list written empty ([])
//   u16 counts[slots]       how many numbers each slot's list takes; 0: the list is in the text
//   u8  low[values]         the low bytes of the numbers as round(v * 10^4), lists one after another
//   u8  high[values]        their high bytes
//
// A list is packed only when every number, read back as value / 10^4, is the number the JSON
// text gives for it: finite, not -0, at most four decimals, |value| below 3.2768. Anything else
// stays in the text, so the page reads exactly the numbers of the document form.
#include <string>
#include <string_view>

#include "error.hpp"
#include "records.hpp"

namespace qx {

inline constexpr std::string_view kPackedAlbumMagic = "QXA1";
// The media type a request names in its Accept header to receive album answers packed.
inline constexpr std::string_view kPackedAlbumType = "application/x-quillarix-album";

// The packed form. Takes the album to empty its packed lists without a copy.
[[nodiscard]] Result<std::string> write_album_packed(Album album);

}  // namespace qx
