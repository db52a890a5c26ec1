#pragma once
// Member names come from archives that anyone may have written: before one is
// printed, the bytes that a terminal would obey are made visible.

#include <string>
#include <string_view>

namespace korva {

/// The text with every byte below 0x20 and the byte 0x7F written as "\xNN"
/// (two upper-case hex digits); all other bytes, 0x80 and above included, stay.
std::string printable(std::string_view text);

}  // namespace korva
