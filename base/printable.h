#pragma once
// Member names come from archives that anyone may have written: before one is
// printed, the bytes that a terminal would obey are made visible.

#include <string>
#include <string_view>

namespace korva {

/// The text with every control a terminal would obey written as "\xNN" (two
/// upper-case hex digits) per byte: bytes below 0x20 and 0x7F; C1 controls,
/// whether a single byte 0x80-0x9F or UTF-8 C2 80 to C2 9F; and the
/// bidirectional embeddings, overrides and isolates U+202A-U+202E and
/// U+2066-U+2069 in UTF-8, each of their bytes. All other text stays, UTF-8 and
/// single-byte code pages alike.
std::string printable(std::string_view text);

}  // namespace korva
