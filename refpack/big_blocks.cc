#include "refpack/big_blocks.h"

#include <cstdlib>

#include "platform/platform.h"

namespace korva {

namespace {

// A compression holds an input and an output, and the next file's input
// arrives as the last output goes: two kept blocks serve a run of files.
constexpr int kKept = 2;

struct KeptBlocks {
  uint8_t* block[kKept] = {};
  size_t capacity[kKept] = {};
  ~KeptBlocks() {
    for (uint8_t* b : block) std::free(b);
  }
};

KeptBlocks& kept() {
  thread_local KeptBlocks blocks;
  return blocks;
}

}  // namespace

uint8_t* obtain_block(size_t n, size_t* capacity) {
  if (n < kBigBlock) {
    *capacity = 0;
    return static_cast<uint8_t*>(std::malloc(n != 0 ? n : 1));
  }
  // The smallest kept block that is large enough.
  KeptBlocks& k = kept();
  int best = -1;
  for (int j = 0; j < kKept; ++j) {
    if (k.block[j] != nullptr && k.capacity[j] >= n && (best < 0 || k.capacity[j] < k.capacity[best])) best = j;
  }
  if (best >= 0) {
    uint8_t* block = k.block[best];
    *capacity = k.capacity[best];
    k.block[best] = nullptr;
    k.capacity[best] = 0;
    return block;
  }
  // Whole huge pages, so that the last part of the block is one as well; a size
  // too close to the top of the address space to round stays as it is.
  const size_t page = platform::kHugePage;
  const size_t rounded = n <= SIZE_MAX - (page - 1) ? (n + page - 1) & ~(page - 1) : n;
  size_t got = rounded;
  auto* block = static_cast<uint8_t*>(platform::allocate_big_block(rounded));
  if (block == nullptr && rounded != n) {
    got = n;
    block = static_cast<uint8_t*>(platform::allocate_big_block(n));
  }
  if (block == nullptr) {
    // The kept blocks were too small; without them a new one may fit.
    for (int j = 0; j < kKept; ++j) {
      std::free(k.block[j]);
      k.block[j] = nullptr;
      k.capacity[j] = 0;
    }
    got = n;
    block = static_cast<uint8_t*>(platform::allocate_big_block(n));
  }
  *capacity = block != nullptr ? got : 0;
  return block;
}

void* huge_page_block(size_t* n) {
  const size_t page = platform::kHugePage;
  if (*n <= SIZE_MAX - (page - 1)) {
    const size_t rounded = (*n + page - 1) & ~(page - 1);
    if (void* block = platform::allocate_big_block(rounded)) {
      *n = rounded;
      return block;
    }
  }
  return platform::allocate_big_block(*n);
}

void recycle_block(uint8_t* block, size_t capacity) {
  if (block == nullptr) return;
  if (capacity < kBigBlock) {
    std::free(block);
    return;
  }
  // An empty place, or else the smallest kept block makes way for a larger one.
  KeptBlocks& k = kept();
  int place = 0;
  for (int j = 0; j < kKept; ++j) {
    if (k.block[j] == nullptr) {
      place = j;
      break;
    }
    if (k.capacity[j] < k.capacity[place]) place = j;
  }
  if (k.block[place] != nullptr && k.capacity[place] >= capacity) {
    std::free(block);
    return;
  }
  std::free(k.block[place]);
  k.block[place] = block;
  k.capacity[place] = capacity;
}

}  // namespace korva
