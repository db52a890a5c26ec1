#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "refpack/refpack.h"

namespace korva {

namespace {

// The decoder runs on every extraction, over bytes that came from anywhere.
// Each command is checked against both block ends once, before any byte of it
// moves; after that the copies may be wide. A wide copy writes up to one chunk
// past the command's end, which is allowed only while the output has that much
// room left: the next command overwrites those bytes, and whatever lies past
// the last one is cleared at the end.
constexpr size_t kChunk = 16;
constexpr size_t kLongestRun = 112;
// From this length and distance on, a copy moves in block copies.
constexpr size_t kLongCopy = 64;

inline void copy4(uint8_t* to, const uint8_t* from) {
  uint32_t v;
  std::memcpy(&v, from, 4);
  std::memcpy(to, &v, 4);
}

inline void copy8(uint8_t* to, const uint8_t* from) {
  uint64_t v;
  std::memcpy(&v, from, 8);
  std::memcpy(to, &v, 8);
}

inline void copy16(uint8_t* to, const uint8_t* from) {
  uint8_t v[16];
  std::memcpy(v, from, 16);
  std::memcpy(to, v, 16);
}

/// Repeats `length` bytes from `distance` back, as if byte by byte in order.
/// The caller has checked that the source lies inside the output; `room` is
/// the space left from `to` to the output's end.
inline void copy_back(uint8_t* to, size_t distance, size_t length, size_t room) {
  const uint8_t* from = to - distance;
  if (room - length < kChunk) {
    for (size_t j = 0; j < length; ++j) to[j] = from[j];
    return;
  }
  if (length >= kLongCopy && distance >= kLongCopy) {
    // Whole stretches of `distance` bytes at a time: none reads what the same
    // stretch writes, so the library's block copy (wider than 16 bytes where
    // the processor has it) may move them.
    for (size_t done = 0; done < length;) {
      const size_t n = distance < length - done ? distance : length - done;
      std::memcpy(to + done, from + done, n);
      done += n;
    }
    return;
  }
  if (distance >= 8) {
    // Most copies are short: 16 bytes cover them without a loop.
    copy8(to, from);
    copy8(to + 8, from + 8);
    if (length > 16) {
      if (distance >= 16) {
        for (size_t j = 16; j < length; j += 16) copy16(to + j, from + j);
      } else {
        for (size_t j = 16; j < length; j += 8) copy8(to + j, from + j);
      }
    }
  } else if (distance == 1) {
    std::memset(to, from[0], length);
  } else {
    // A pattern shorter than a word: lay down its first eight bytes, then copy
    // words from a whole number of periods back, at least 8 bytes.
    if (distance >= 4) {
      copy4(to, from);
      copy4(to + 4, from + 4);
    } else {
      for (size_t j = 0; j < 8; ++j) to[j] = from[j];
    }
    const size_t period = distance * ((8 + distance - 1) / distance);
    for (size_t j = 8; j < length; j += 8) copy8(to + j, to + j - period);
  }
}

// Where the fields of a copy command sit, by its first byte, in its four
// bytes read as one big-endian word: the three forms decode without a branch.
struct CopyForm {
  uint32_t length_base;  // length = base + (word & mask)
  uint32_t length_mask;
  uint32_t distance_shift;  // distance = ((word >> shift) & mask) + base
  uint32_t distance_mask;
  uint32_t distance_base;
};

constexpr std::array<CopyForm, 0xE0> make_copy_forms() {
  std::array<CopyForm, 0xE0> forms{};
  for (uint32_t d = 0; d < 0xE0; ++d) {
    if (d < 0x80) {
      forms[d] = {((d >> 2) & 7) + 3, 0, 16, 0xFF, ((d & 0x60) << 3) + 1};
    } else if (d < 0xC0) {
      forms[d] = {(d & 0x3F) + 4, 0, 8, 0x3FFF, 1};
    } else {
      forms[d] = {((d >> 2) & 3) * 256 + 5, 0xFF, 8, 0xFFFF, ((d & 0x10) << 12) + 1};
    }
  }
  return forms;
}

constexpr std::array<CopyForm, 0xE0> kCopyForms = make_copy_forms();

// While this much stream and output is left, no command can reach either end
// (a run is 113 bytes, a copy 7 bytes of stream and 3 + 1,028 of output), wide
// copies included, and the decoder checks only the distance.
constexpr size_t kFastStreamMargin = 128;
constexpr size_t kFastOutputMargin = 1088;

}  // namespace

bool is_refpack(const uint8_t* data, size_t size) {
  return data != nullptr && size >= 2 && (data[0] & 0x7E) == 0x10 && data[1] == 0xFB;
}

bool refpack_declared_size(const uint8_t* stream, size_t size, size_t* declared) {
  if (stream == nullptr || size < 5 || size < refpack_header_length(stream[0])) return false;
  const uint64_t field = (stream[0] & 0x80) ? (uint64_t{stream[2]} << 24) | (uint64_t{stream[3]} << 16) |
                                                  (uint64_t{stream[4]} << 8) | stream[5]
                                            : (uint64_t{stream[2]} << 16) | (uint64_t{stream[3]} << 8) | stream[4];
  // A 32-bit build cannot hold a block of 4 GiB anyway.
  if (field > SIZE_MAX) return false;
  *declared = static_cast<size_t>(field);
  return true;
}

bool refpack_stream_size(const uint8_t* stream, size_t size, size_t* declared) {
  if (!refpack_declared_size(stream, size, declared)) return false;
  if (!(stream[0] & 0x80)) return true;
  // Each stream byte makes at most 257 (a four-byte copy of 1,028).
  const uint64_t body = size - refpack_header_length(stream[0]);
  return uint64_t{*declared} <= body * 257;
}

bool refpack_decode_into(const uint8_t* stream, size_t size, uint8_t* out, size_t out_size) {
  size_t declared = 0;
  if (!refpack_stream_size(stream, size, &declared) || declared != out_size) return false;
  if (out == nullptr && out_size != 0) return false;

  const uint8_t* ip = stream + refpack_header_length(stream[0]);
  const uint8_t* const iend = stream + size;
  uint8_t* op = out;
  uint8_t* const oend = out + out_size;

  while (static_cast<size_t>(iend - ip) >= kFastStreamMargin && static_cast<size_t>(oend - op) >= kFastOutputMargin) {
    const unsigned d = ip[0];
    if (d >= 0xE0) {
      if (d >= 0xFC) break;  // the stop: the careful loop below takes it
      const size_t count = ((d & 0x1F) + 1) * 4;
      // One fixed-size copy of the longest run, whatever this one's length:
      // no loop, and the margins hold it.
      std::memcpy(op, ip + 1, kLongestRun);
      ip += 1 + count;
      op += count;
      continue;
    }
    const uint32_t word = (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) | (uint32_t{ip[2]} << 8) | ip[3];
    // The command's length and its literal count decide where the next
    // command starts: plain arithmetic on d, not a table load on that path.
    const unsigned middle = (d >> 6) == 2;
    const size_t command = 2 + (d >> 7) + (d >> 6 == 3);
    const size_t literals = (word >> (24 - 2 * middle)) & 3;
    const CopyForm& form = kCopyForms[d];
    const size_t length = form.length_base + (word & form.length_mask);
    const size_t distance = ((word >> form.distance_shift) & form.distance_mask) + form.distance_base;
    std::memcpy(op, ip + command, 4);  // the extra bytes land where the copy writes
    ip += command + literals;
    op += literals;
    if (distance > static_cast<size_t>(op - out)) return false;
    copy_back(op, distance, length, static_cast<size_t>(oend - op));
    op += length;
  }

  while (ip < iend) {
    const unsigned d = ip[0];
    const size_t in_left = static_cast<size_t>(iend - ip);
    const size_t out_left = static_cast<size_t>(oend - op);

    if (d >= 0xE0) {
      size_t count;
      if (d >= 0xFC) {
        // Once the output is complete the stop's literals are not wanted, and
        // need not even be present.
        if (out_left == 0) break;
        count = d & 3;
      } else {
        count = ((d & 0x1F) + 1) * 4;
      }
      if (in_left - 1 < count || out_left < count) return false;
      ++ip;
      if (in_left - 1 >= kLongestRun && out_left >= kLongestRun) {
        for (size_t j = 0; j < count; j += 16) copy16(op + j, ip + j);
      } else {
        std::memcpy(op, ip, count);
      }
      ip += count;
      op += count;
      if (d >= 0xFC) break;
      continue;
    }

    size_t command, literals, length, distance;
    if (d < 0x80) {
      if (in_left < 2) return false;
      command = 2;
      literals = d & 3;
      length = ((d >> 2) & 7) + 3;
      distance = (size_t{d & 0x60} << 3) + ip[1] + 1;
    } else if (d < 0xC0) {
      if (in_left < 3) return false;
      command = 3;
      literals = ip[1] >> 6;
      length = (d & 0x3F) + 4;
      distance = (size_t{ip[1] & 0x3Fu} << 8) + ip[2] + 1;
    } else {
      if (in_left < 4) return false;
      command = 4;
      literals = d & 3;
      length = ((d >> 2) & 3) * 256 + ip[3] + 5;
      distance = (size_t{d & 0x10} << 12) + (size_t{ip[1]} << 8) + ip[2] + 1;
    }
    if (in_left - command < literals || out_left < literals + length) return false;
    ip += command;
    if (in_left - command >= 4 && out_left >= 4) {
      // The extra bytes land where the copy is about to write.
      std::memcpy(op, ip, 4);
    } else {
      for (size_t j = 0; j < literals; ++j) op[j] = ip[j];
    }
    ip += literals;
    op += literals;
    if (distance > static_cast<size_t>(op - out)) return false;
    copy_back(op, distance, length, out_left - literals);
    op += length;
  }

  if (op < oend) std::memset(op, 0, static_cast<size_t>(oend - op));
  return true;
}

bool refpack_decoded_size(const uint8_t* stream, size_t size, size_t* decoded) {
  return stream != nullptr && refpack_stream_size(stream, size, decoded);
}

bool refpack_decode_to(const uint8_t* stream, size_t size, uint8_t* out, size_t out_size) {
  return stream != nullptr && refpack_decode_into(stream, size, out, out_size);
}

bool refpack_decode(const uint8_t* stream, size_t size, std::vector<uint8_t>* out) {
  size_t declared = 0;
  if (!refpack_stream_size(stream, size, &declared)) return false;
  std::vector<uint8_t> result;
  try {
    result.resize(declared);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!refpack_decode_into(stream, size, result.data(), result.size())) return false;
  out->swap(result);
  return true;
}

}  // namespace korva
