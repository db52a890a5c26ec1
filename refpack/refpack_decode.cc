#include <array>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <new>

#include "base/byte_block.h"
#include "refpack/big_blocks.h"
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

namespace {

/// False where the size fields are four bytes wide and the stream declares
/// more than its commands could make: each stream byte makes at most 257 (a
/// four-byte copy of 1,028), and a few bytes must not have gigabytes
/// allocated and cleared for them.
bool believable_wide_size(const uint8_t* stream, uint64_t size, uint64_t declared) {
  if (!(stream[0] & 0x80)) return true;
  return declared <= (size - refpack_header_length(stream[0])) * 257;
}

// Where a decode stands: the stream's bytes at hand and the output area. Only
// the last part of the stream and of the output need be at hand: `iend` is the
// stream's end only when `input_final`, `oend` the declared end only when
// `output_final`; otherwise the decoder stops for more input or more room
// while every command can still be taken whole.
struct Cursor {
  const uint8_t* ip;
  const uint8_t* iend;
  bool input_final;
  uint8_t* out;  // the oldest output byte at hand: no copy may reach before it
  uint8_t* op;
  uint8_t* oend;
  bool output_final;
};

enum class Step { Ended, Stopped, NeedInput, NeedRoom, Corrupt };

/// The commands that lie wholly inside both margins, with no check but the
/// distance; stops at a stop command or near either end. False for a copy
/// from before the output.
bool decode_inside_margins(Cursor& c) {
  const uint8_t* ip = c.ip;
  const uint8_t* const iend = c.iend;
  uint8_t* const out = c.out;
  uint8_t* op = c.op;
  uint8_t* const oend = c.oend;
  bool sound = true;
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
    if (distance > static_cast<size_t>(op - out)) {
      sound = false;
      break;
    }
    copy_back(op, distance, length, static_cast<size_t>(oend - op));
    op += length;
  }
  c.ip = ip;
  c.op = op;
  return sound;
}

/// Decodes from `c` on until the stream ends or stops, or more input or more
/// room is wanted: the bulk inside the margins, the rest command by command,
/// each checked against both ends.
Step decode_some(Cursor& c) {
  if (!decode_inside_margins(c)) return Step::Corrupt;
  const uint8_t* ip = c.ip;
  const uint8_t* const iend = c.iend;
  uint8_t* const out = c.out;
  uint8_t* op = c.op;
  uint8_t* const oend = c.oend;
  auto leave = [&](Step step) {
    c.ip = ip;
    c.op = op;
    return step;
  };

  for (;;) {
    const size_t in_left = static_cast<size_t>(iend - ip);
    const size_t out_left = static_cast<size_t>(oend - op);
    if (!c.input_final && in_left < kFastStreamMargin) return leave(Step::NeedInput);
    if (!c.output_final && out_left < kFastOutputMargin) return leave(Step::NeedRoom);
    if (in_left == 0) return leave(Step::Ended);
    const unsigned d = ip[0];

    if (d >= 0xE0) {
      size_t count;
      if (d >= 0xFC) {
        count = d & 3;
        // Once the output is complete the stop's literals are not wanted, and
        // need not even be present.
        if (out_left == 0) {
          ip += 1 + (in_left - 1 < count ? in_left - 1 : count);
          return leave(Step::Stopped);
        }
      } else {
        count = ((d & 0x1F) + 1) * 4;
      }
      if (in_left - 1 < count || out_left < count) return leave(Step::Corrupt);
      ++ip;
      if (in_left - 1 >= kLongestRun && out_left >= kLongestRun) {
        for (size_t j = 0; j < count; j += 16) copy16(op + j, ip + j);
      } else {
        std::memcpy(op, ip, count);
      }
      ip += count;
      op += count;
      if (d >= 0xFC) return leave(Step::Stopped);
      continue;
    }

    size_t command, literals, length, distance;
    if (d < 0x80) {
      if (in_left < 2) return leave(Step::Corrupt);
      command = 2;
      literals = d & 3;
      length = ((d >> 2) & 7) + 3;
      distance = (size_t{d & 0x60} << 3) + ip[1] + 1;
    } else if (d < 0xC0) {
      if (in_left < 3) return leave(Step::Corrupt);
      command = 3;
      literals = ip[1] >> 6;
      length = (d & 0x3F) + 4;
      distance = (size_t{ip[1] & 0x3Fu} << 8) + ip[2] + 1;
    } else {
      if (in_left < 4) return leave(Step::Corrupt);
      command = 4;
      literals = d & 3;
      length = ((d >> 2) & 3) * 256 + ip[3] + 5;
      distance = (size_t{d & 0x10} << 12) + (size_t{ip[1]} << 8) + ip[2] + 1;
    }
    if (in_left - command < literals || out_left < literals + length) return leave(Step::Corrupt);
    ip += command;
    if (in_left - command >= 4 && out_left >= 4) {
      // The extra bytes land where the copy is about to write.
      std::memcpy(op, ip, 4);
    } else {
      for (size_t j = 0; j < literals; ++j) op[j] = ip[j];
    }
    ip += literals;
    op += literals;
    if (distance > static_cast<size_t>(op - out)) return leave(Step::Corrupt);
    copy_back(op, distance, length, out_left - literals);
    op += length;
  }
}

// A copy reaches at most this far back: all of the output a window keeps.
constexpr size_t kHistory = size_t{1} << 17;
// The output a window gathers before it hands it on, and the stream read at once.
constexpr size_t kWindowBlock = size_t{1} << 21;
constexpr size_t kInputBlock = size_t{1} << 18;

/// The stream's bytes: all in memory, or read a block at a time.
class StreamInput {
 public:
  StreamInput(const uint8_t* data, size_t size) : size_(size), start_(data), end_(data + size) {}
  StreamInput(uint64_t size, const RefpackReader& read) : size_(size), read_(&read) {}

  /// The first bytes at hand; false when they cannot be read or there is no memory.
  bool begin(RefpackEnd* failure) {
    if (read_ == nullptr) return true;
    if (!buffer_.reserve(kInputBlock)) {
      *failure = RefpackEnd::NoMemory;
      return false;
    }
    start_ = end_ = buffer_.data();
    return refill(start_, failure);
  }
  const uint8_t* data() const { return start_; }
  const uint8_t* end() const { return end_; }
  bool final() const { return read_ == nullptr || taken_ == size_; }

  /// Keeps the bytes from `from` on and reads more behind them.
  bool refill(const uint8_t* from, RefpackEnd* failure) {
    const size_t keep = static_cast<size_t>(end_ - from);
    dropped_ += static_cast<uint64_t>(from - start_);
    std::memmove(buffer_.data(), from, keep);
    const uint64_t left = size_ - taken_;
    const size_t n = left < kInputBlock - keep ? static_cast<size_t>(left) : kInputBlock - keep;
    if (n != 0 && !(*read_)(buffer_.data() + keep, n)) {
      *failure = RefpackEnd::ReadFailed;
      return false;
    }
    taken_ += n;
    start_ = buffer_.data();
    end_ = start_ + keep + n;
    return true;
  }
  /// The stream bytes used up to `at`.
  uint64_t used(const uint8_t* at) const { return dropped_ + static_cast<uint64_t>(at - start_); }
  uint64_t size() const { return size_; }

 private:
  uint64_t size_;
  const RefpackReader* read_ = nullptr;
  ByteBlock buffer_;
  const uint8_t* start_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t taken_ = 0;
  uint64_t dropped_ = 0;
};

/// Where the output goes, and what it does when its area is full.
class OutputArea {
 public:
  virtual ~OutputArea() = default;
  /// Sets the area up for `declared` bytes; false without memory.
  virtual bool begin(uint64_t declared, Cursor& c) = 0;
  /// More room behind `c.op`; false with `failure` set.
  virtual bool make_room(Cursor& c, RefpackEnd* failure) = 0;
  /// The output ends at `c.op`, `missing` bytes short of the declared size,
  /// which come as zeros; false with `failure` set.
  virtual bool finish(Cursor& c, uint64_t missing, RefpackEnd* failure) = 0;
  /// The output bytes made before the area's start.
  uint64_t before() const { return before_; }

 protected:
  uint64_t before_ = 0;
};

/// A caller's block of exactly the declared size.
class FixedArea : public OutputArea {
 public:
  FixedArea(uint8_t* out, size_t size) : out_(out), size_(size) {}
  bool begin(uint64_t declared, Cursor& c) override {
    if (declared != size_ || (out_ == nullptr && size_ != 0)) return false;
    c.out = c.op = out_;
    c.oend = out_ + size_;
    c.output_final = true;
    return true;
  }
  bool make_room(Cursor&, RefpackEnd* failure) override {
    *failure = RefpackEnd::Corrupt;
    return false;
  }
  bool finish(Cursor& c, uint64_t missing, RefpackEnd*) override {
    if (missing != 0) std::memset(c.op, 0, static_cast<size_t>(missing));
    return true;
  }

 private:
  uint8_t* out_;
  size_t size_;
};

/// A block that grows as the output does, up to the declared size: memory
/// follows what the stream makes, not what its header says.
class GrowingArea : public OutputArea {
 public:
  explicit GrowingArea(size_t first) : first_(first) {}
  ~GrowingArea() override { std::free(block_); }
  bool begin(uint64_t declared, Cursor& c) override {
    declared_ = static_cast<size_t>(declared);
    capacity_ = declared_ < first_ ? declared_ : first_;
    block_ = static_cast<uint8_t*>(std::malloc(capacity_ != 0 ? capacity_ : 1));
    if (block_ == nullptr) return false;
    place(c, 0);
    return true;
  }
  bool make_room(Cursor& c, RefpackEnd* failure) override {
    const size_t done = static_cast<size_t>(c.op - c.out);
    const size_t grown = capacity_ > declared_ / 2 ? declared_ : capacity_ * 2;
    auto* moved = static_cast<uint8_t*>(std::realloc(block_, grown));
    if (moved == nullptr) {
      *failure = RefpackEnd::NoMemory;
      return false;
    }
    block_ = moved;
    capacity_ = grown;
    place(c, done);
    return true;
  }
  bool finish(Cursor& c, uint64_t missing, RefpackEnd* failure) override {
    const size_t done = static_cast<size_t>(c.op - c.out);
    if (missing != 0) {
      // A short stream still decodes to its declared size.
      if (capacity_ != declared_) {
        auto* moved = static_cast<uint8_t*>(std::realloc(block_, declared_));
        if (moved == nullptr) {
          *failure = RefpackEnd::NoMemory;
          return false;
        }
        block_ = moved;
        capacity_ = declared_;
      }
      std::memset(block_ + done, 0, declared_ - done);
    }
    return true;
  }
  /// Hands the block over: `declared` bytes, to go to std::free.
  uint8_t* take() {
    uint8_t* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  void place(Cursor& c, size_t done) {
    c.out = block_;
    c.op = block_ + done;
    c.oend = block_ + capacity_;
    c.output_final = capacity_ == declared_;
  }
  size_t first_;
  size_t declared_ = 0;
  size_t capacity_ = 0;
  uint8_t* block_ = nullptr;
};

/// A window over the output: what a copy may still reach is kept, the rest
/// handed on a block at a time (or dropped, with no one to take it).
class WindowArea : public OutputArea {
 public:
  explicit WindowArea(const RefpackWriter* write, ByteBlock* kept = nullptr)
      : write_(write), own_(huge_page_block), block_(kept != nullptr ? *kept : own_) {}
  bool begin(uint64_t declared, Cursor& c) override {
    declared_ = declared;
    // A small output needs no more than itself (and room for the wide copies).
    const uint64_t whole = declared + kFastOutputMargin;
    const size_t window = kHistory + kWindowBlock;
    if (!block_.reserve(whole < window ? static_cast<size_t>(whole) : window)) return false;
    c.out = c.op = block_.data();
    flushed_ = c.op;
    place(c);
    return true;
  }
  bool make_room(Cursor& c, RefpackEnd* failure) override {
    if (!hand_on(c.op, failure)) return false;
    const size_t held = static_cast<size_t>(c.op - c.out);
    const size_t keep = held < kHistory ? held : kHistory;
    std::memmove(block_.data(), c.op - keep, keep);
    before_ += held - keep;
    c.out = block_.data();
    c.op = flushed_ = c.out + keep;
    place(c);
    return true;
  }
  bool finish(Cursor& c, uint64_t missing, RefpackEnd* failure) override {
    if (!hand_on(c.op, failure)) return false;
    if (missing == 0 || write_ == nullptr || *write_ == nullptr) return true;
    const size_t piece = missing < kWindowBlock ? static_cast<size_t>(missing) : kWindowBlock;
    std::memset(block_.data(), 0, piece);
    for (uint64_t left = missing; left != 0;) {
      const size_t n = left < piece ? static_cast<size_t>(left) : piece;
      if (!(*write_)(block_.data(), n)) {
        *failure = RefpackEnd::WriteFailed;
        return false;
      }
      left -= n;
    }
    return true;
  }

 private:
  void place(Cursor& c) {
    const uint64_t at = before_ + static_cast<uint64_t>(c.op - c.out);
    const size_t room = block_.capacity() - static_cast<size_t>(c.op - c.out);
    c.output_final = declared_ - at <= room;
    c.oend = c.output_final ? c.op + static_cast<size_t>(declared_ - at) : c.op + room;
  }
  bool hand_on(uint8_t* upto, RefpackEnd* failure) {
    if (write_ != nullptr && *write_ != nullptr && upto != flushed_ &&
        !(*write_)(flushed_, static_cast<size_t>(upto - flushed_))) {
      *failure = RefpackEnd::WriteFailed;
      return false;
    }
    flushed_ = upto;
    return true;
  }
  const RefpackWriter* write_;
  ByteBlock own_;
  ByteBlock& block_;
  uint64_t declared_ = 0;
  uint8_t* flushed_ = nullptr;
};

RefpackResult run_decode(StreamInput& input, OutputArea& area, uint64_t max_size) {
  RefpackResult result;
  RefpackEnd failure = RefpackEnd::Corrupt;
  if (!input.begin(&failure)) {
    result.end = failure;
    return result;
  }
  // The first block read holds the whole header of any stream that has one.
  size_t declared = 0;
  if (!refpack_declared_size(input.data(), static_cast<size_t>(input.end() - input.data()), &declared)) {
    return result;  // no whole header: corrupt
  }
  result.declared = declared;
  const size_t header = refpack_header_length(input.data()[0]);
  if (!believable_wide_size(input.data(), input.size(), result.declared)) return result;
  if (result.declared > max_size || result.declared > SIZE_MAX) {
    result.end = RefpackEnd::TooLarge;
    return result;
  }
  Cursor c{};
  if (!area.begin(result.declared, c)) {
    result.end = RefpackEnd::NoMemory;
    return result;
  }
  c.ip = input.data() + header;
  c.iend = input.end();
  c.input_final = input.final();
  Step step;
  for (;;) {
    step = decode_some(c);
    if (step == Step::NeedInput) {
      if (!input.refill(c.ip, &failure)) break;
      c.ip = input.data();
      c.iend = input.end();
      c.input_final = input.final();
    } else if (step == Step::NeedRoom) {
      if (!area.make_room(c, &failure)) break;
    } else {
      break;
    }
  }
  result.used = input.used(c.ip);
  result.produced = area.before() + static_cast<uint64_t>(c.op - c.out);
  result.stopped = step == Step::Stopped;
  if (step == Step::NeedInput || step == Step::NeedRoom) {
    result.end = failure;
    return result;
  }
  if (step == Step::Corrupt) return result;
  if (!area.finish(c, result.declared - result.produced, &failure)) {
    result.end = failure;
    return result;
  }
  result.end = result.produced == result.declared ? RefpackEnd::Complete : RefpackEnd::Short;
  return result;
}

/// A first block for an output of unknown honesty: about what the stream's
/// bytes could make at an ordinary ratio; a stream that makes more grows it,
/// doubling, so that memory stays within twice what it truly makes.
size_t believable_output(size_t stream_size) {
  const size_t most = (SIZE_MAX - (size_t{1} << 20)) / 2;
  return stream_size > most ? SIZE_MAX : stream_size * 2 + (size_t{1} << 20);
}

}  // namespace

RefpackResult refpack_decode_to(const uint8_t* stream, size_t size, uint8_t* out, size_t out_size, uint64_t max_size) {
  if (stream == nullptr) return RefpackResult{};
  StreamInput input(stream, size);
  FixedArea area(out, out_size);
  RefpackResult result = run_decode(input, area, max_size);
  // A block of another size is the caller's mistake, told as no decode.
  if (result.end == RefpackEnd::NoMemory) result.end = RefpackEnd::Corrupt;
  return result;
}

RefpackResult refpack_decode_stream(uint64_t size, const RefpackReader& read, const RefpackWriter& write,
                                    uint64_t max_size) {
  StreamInput input(size, read);
  WindowArea area(&write);
  return run_decode(input, area, max_size);
}

RefpackResult refpack_decode_stream(const uint8_t* stream, size_t size, const RefpackWriter& write,
                                    uint64_t max_size) {
  return refpack_decode_whole(stream, size, write, max_size);
}

RefpackResult refpack_decode_whole(const uint8_t* stream, size_t size, const RefpackWriter& write, uint64_t max_size,
                                   ByteBlock* window) {
  if (stream == nullptr) return RefpackResult{};
  StreamInput input(stream, size);
  WindowArea area(&write, window);
  return run_decode(input, area, max_size);
}

RefpackResult refpack_decode_whole(const uint8_t* stream, size_t size, uint8_t** block, uint64_t max_size) {
  *block = nullptr;
  if (stream == nullptr) return RefpackResult{};
  StreamInput input(stream, size);
  GrowingArea area(believable_output(size));
  const RefpackResult result = run_decode(input, area, max_size);
  if (result.decoded()) *block = area.take();
  return result;
}

RefpackResult refpack_decode(const uint8_t* stream, size_t size, std::vector<uint8_t>* out, uint64_t max_size) {
  if (stream == nullptr) return RefpackResult{};
  size_t declared = 0;
  if (refpack_declared_size(stream, size, &declared) && declared <= max_size && declared <= believable_output(size)) {
    // A size the stream's bytes could well make is taken at its word: one
    // block, decoded into in place.
    std::vector<uint8_t> result;
    try {
      result.resize(declared);
    } catch (const std::bad_alloc&) {
      RefpackResult failed;
      failed.end = RefpackEnd::NoMemory;
      return failed;
    }
    const RefpackResult r = refpack_decode_to(stream, size, result.data(), result.size(), max_size);
    if (r.decoded()) out->swap(result);
    return r;
  }
  uint8_t* block = nullptr;
  RefpackResult result = refpack_decode_whole(stream, size, &block, max_size);
  if (block == nullptr) return result;
  try {
    out->assign(block, block + static_cast<size_t>(result.declared));
  } catch (const std::bad_alloc&) {
    result.end = RefpackEnd::NoMemory;
  }
  std::free(block);
  return result;
}

bool refpack_is_whole_stream(const uint8_t* data, size_t size) {
  if (!is_refpack(data, size)) return false;
  const RefpackResult result = refpack_decode_whole(data, size, nullptr);
  if (result.end != RefpackEnd::Complete) return false;
  if (result.used == size) return true;
  // A writer may pad a stream after its stop command; anything else behind
  // it would be lost, as no decode ever reads it.
  if (!result.stopped || size - result.used >= kStreamPadding) return false;
  for (uint64_t i = result.used; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

bool refpack_decoded_size(const uint8_t* stream, size_t size, size_t* decoded) {
  return refpack_declared_size(stream, size, decoded) && believable_wide_size(stream, size, *decoded);
}

bool refpack_decode_to(const uint8_t* stream, size_t size, uint8_t* out, size_t out_size) {
  return refpack_decode_to(stream, size, out, out_size, SIZE_MAX).decoded();
}

bool refpack_decode(const uint8_t* stream, size_t size, std::vector<uint8_t>* out) {
  std::vector<uint8_t> result;
  const RefpackResult decoded = refpack_decode(stream, size, &result, SIZE_MAX);
  if (!decoded.decoded()) return false;
  out->swap(result);
  return true;
}

}  // namespace korva
