#pragma once
// Byte blocks that live across the members and files of one run: a block is
// taken, filled and given back, so that its pages are touched once per run
// rather than once per member.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace korva {

/// Where large blocks come from, when not from the plain heap: a layer that
/// reaches the platform hands in one that has the system back them with huge
/// pages (a block of several MB otherwise costs a page fault per 4 KiB). It
/// may round `*bytes` up, and says so there; its blocks go to std::free.
using BlockSource = void* (*)(size_t* bytes);

/// Blocks from this size on come from the source, where there is one.
inline constexpr size_t kSourcedBlock = size_t{1} << 20;

/// An uninitialised block that only grows.
class ByteBlock {
 public:
  ByteBlock() = default;
  explicit ByteBlock(BlockSource source) : source_(source) {}
  ByteBlock(ByteBlock&&) noexcept = default;
  ByteBlock& operator=(ByteBlock&&) noexcept = default;

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t capacity() const { return capacity_; }

  /// At least n bytes of room; the old content is not kept. False without memory.
  bool reserve(size_t n);

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t capacity_ = 0;
  BlockSource source_ = nullptr;
};

/// Blocks given back for the next taker. Not shared between threads: blocks are
/// taken and given back by one thread, whatever thread fills them in between.
class BlockRecycler {
 public:
  /// Keeps at most `keep_bytes` of idle blocks; new large blocks come from
  /// `source` when given.
  explicit BlockRecycler(size_t keep_bytes, BlockSource source = nullptr) : keep_bytes_(keep_bytes), source_(source) {}

  /// A block of at least n bytes: the smallest idle one that is large enough,
  /// else a new one. Its capacity is 0 when memory ran out.
  ByteBlock take(size_t n);
  /// The largest idle block, for bytes whose length is not known yet (empty
  /// when none is idle).
  ByteBlock take_largest();
  void give_back(ByteBlock block);

 private:
  size_t keep_bytes_;
  BlockSource source_;
  size_t idle_bytes_ = 0;
  std::vector<ByteBlock> idle_;
};

}  // namespace korva
