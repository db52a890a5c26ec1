#pragma once
// Byte-string helpers that every layer needs the same way: names are bytes in
// no particular code page, so only ASCII letters have a case, and arguments
// are C strings to the rest of the system.

#include <string_view>

namespace korva {

/// The upper-case form of an ASCII letter; every other byte as it is.
inline constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

/// Equal but for the case of ASCII letters.
inline constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

/// The text up to its first NUL: nothing after one counts.
inline constexpr std::string_view up_to_nul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace korva
