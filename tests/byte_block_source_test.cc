// Large blocks of the conversion pipeline come from a source of the caller's
// (huge pages for -c, -u and the rebuild); small ones stay on the heap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/byte_block.h"
#include "refpack/big_blocks.h"

namespace korva {
namespace {

size_t sourced = 0;

void* counting_source(size_t* n) {
  ++sourced;
  *n += 4096;  // a source may round up; the block then holds that much
  return std::malloc(*n);
}

TEST(ByteBlockSource, large_blocks_come_from_the_source_and_small_ones_do_not) {
  sourced = 0;
  BlockRecycler blocks(size_t{64} << 20, counting_source);
  ByteBlock small = blocks.take(1000);
  EXPECT_EQ(sourced, 0u);
  EXPECT_GE(small.capacity(), 1000u);
  ByteBlock large = blocks.take(kSourcedBlock + 1);
  EXPECT_EQ(sourced, 1u);
  EXPECT_EQ(large.capacity() % 4096, 0u);
  EXPECT_GT(large.capacity(), kSourcedBlock + 1);
  std::memset(large.data(), 0xAB, large.capacity());
  // A block taken while none is idle still grows from the source.
  ByteBlock grown = blocks.take_largest();
  ASSERT_TRUE(grown.reserve(3 * kSourcedBlock));
  EXPECT_EQ(sourced, 2u);
  blocks.give_back(std::move(large));
  ByteBlock again = blocks.take(kSourcedBlock);
  EXPECT_EQ(sourced, 2u);  // the idle one serves
  EXPECT_EQ(again.data()[0], 0xAB);
}

TEST(ByteBlockSource, huge_page_blocks_are_rounded_to_whole_huge_pages) {
  size_t n = (size_t{5} << 20) + 1;
  void* block = huge_page_block(&n);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(n, (size_t{5} << 20) + 1);
  EXPECT_EQ(n % (size_t{2} << 20), 0u);
  std::memset(block, 1, n);
  std::free(block);
}

}  // namespace
}  // namespace korva
