// The best and fast levels on arbitrary bytes: each stream decodes to the
// input (with the product's decoder and the plain one), stays within the
// worst-case bound and the format's limits for an encoder (copies of at most
// 1,028 bytes from at most 131,071 back, one stop at the end), and the best
// level is never longer than the standard one. The best level's parse is
// also run alone, without its fall-back to the greedy stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "korva/refpack.h"
#include "refpack/refpack.h"
#include "refpack/refpack_internal.h"
#include "support/refpack_reference.h"

namespace {

/// True when the stream keeps an encoder's limits: the walk is trusted only
/// for streams the decoders already read back exactly.
bool keeps_the_limits(const std::vector<uint8_t>& s) {
  size_t p = 5;
  while (p < s.size()) {
    const unsigned d = s[p];
    if (d >= 0xFC) return p + 1 + (d & 3) == s.size();
    if (d >= 0xE0) {
      p += 1 + ((d & 0x1F) + 1) * 4;
      continue;
    }
    size_t command, lit, length, distance;
    if (d < 0x80) {
      command = 2, lit = d & 3, length = ((d >> 2) & 7) + 3, distance = ((d & 0x60) << 3) + s[p + 1] + 1;
    } else if (d < 0xC0) {
      command = 3, lit = s[p + 1] >> 6, length = (d & 0x3F) + 4, distance = ((s[p + 1] & 0x3F) << 8) + s[p + 2] + 1;
    } else {
      command = 4, lit = d & 3, length = ((d >> 2) & 3) * 256 + s[p + 3] + 5;
      distance = ((d & 0x10) << 12) + (s[p + 1] << 8) + s[p + 2] + 1;
    }
    if (length > 1028 || distance > 131071) return false;
    p += command + lit;
  }
  return false;
}

void check(const uint8_t* data, size_t size, const std::vector<uint8_t>& stream) {
  if (stream.size() > korva::refpack_encode_bound(size)) std::abort();
  std::vector<uint8_t> back;
  if (!korva::refpack_decode(stream.data(), stream.size(), &back)) std::abort();
  if (back.size() != size || (size != 0 && !std::equal(back.begin(), back.end(), data))) std::abort();
  const auto plain = korva::test::reference_decode(stream.data(), stream.size());
  if (!plain || *plain != back) std::abort();
  if (stream[0] != 0x10 || stream[1] != 0xFB || !keeps_the_limits(stream)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> standard, best, fast;
  if (!korva::refpack_encode(data, size, &standard, korva::CompressionLevel::Standard)) std::abort();
  if (!korva::refpack_encode(data, size, &best, korva::CompressionLevel::Best)) std::abort();
  if (!korva::refpack_encode(data, size, &fast, korva::CompressionLevel::Fast)) std::abort();
  check(data, size, best);
  check(data, size, fast);
  if (best.size() > standard.size()) std::abort();

  korva::refpack_detail::BestTuning alone;
  alone.keep_greedy_if_smaller = false;
  // Small chunks and a low bar for taking a match at once reach the parse's
  // chunk ends and its forced copies on small inputs too.
  for (const uint32_t chunk : {uint32_t{1} << 15, uint32_t{7}}) {
    alone.chunk = chunk;
    alone.nice = chunk == 7 ? 12 : alone.nice;
    std::vector<uint8_t> area(size + size / 4 + 16);
    const size_t length = korva::refpack_detail::encode_best_parse(data, size, area.data(), nullptr, alone);
    if (length == 0) std::abort();
    area.resize(length);
    check(data, size, area);
  }
  return 0;
}
