#include "base/printable.h"

#include <cstddef>
#include <cstdint>

namespace korva {

namespace {

/// The length of the well-formed UTF-8 sequence at the start of `text` and the
/// code point it encodes; 0 when the bytes there are not one (a stray byte, an
/// overlong form, a surrogate or a value past U+10FFFF).
size_t utf8_sequence(std::string_view text, uint32_t* code_point) {
  const auto at = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  size_t length = 0;
  uint32_t value = 0;
  uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (at(i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code_point = value;
  return length;
}

/// Characters that a terminal obeys rather than shows: the C1 controls, and
/// the bidirectional embeddings, overrides and isolates, which reorder the
/// rest of the line so that a name can look like another.
bool is_hidden_control(uint32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) || (code_point >= 0x202A && code_point <= 0x202E) ||
         (code_point >= 0x2066 && code_point <= 0x2069);
}

void append_hex(std::string* shown, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    *shown += "\\x";
    shown->push_back(kHex[byte >> 4]);
    shown->push_back(kHex[byte & 0x0F]);
  }
}

}  // namespace

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        append_hex(&shown, text.substr(i, 1));
      } else {
        shown.push_back(text[i]);
      }
      ++i;
      continue;
    }
    // A character is escaped whole, every byte of it, so that what is shown
    // names the same bytes and no lead byte is left to swallow the backslash.
    uint32_t code_point = 0;
    size_t length = utf8_sequence(text.substr(i), &code_point);
    if (length == 0) {
      // A byte outside any UTF-8 character: a C1 control in a single-byte
      // code page, where the terminal may take it as one; text in such a code
      // page (0xA0 and above) stays.
      length = 1;
      code_point = byte;
    }
    if (is_hidden_control(code_point)) {
      append_hex(&shown, text.substr(i, length));
    } else {
      shown.append(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}

}  // namespace korva
