// Encode, then decode: the input must come back, and the stream must be the
// one the plain greedy rule writes, whichever way the encoder searches.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "refpack/refpack.h"
#include "refpack/refpack_internal.h"
#include "support/refpack_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stream;
  if (!korva::refpack_encode(data, size, &stream, nullptr)) std::abort();
  if (stream.size() > korva::refpack_encode_bound(size)) std::abort();
  std::vector<uint8_t> back;
  if (!korva::refpack_decode(stream.data(), stream.size(), &back)) std::abort();
  if (back.size() != size || (size != 0 && !std::equal(back.begin(), back.end(), data))) std::abort();

  const auto expected = korva::test::reference_encode(data, size);
  if (!expected || *expected != stream) std::abort();

  using korva::refpack_detail::SearchTuning;
  for (const SearchTuning tuning : {SearchTuning{true, 16}, SearchTuning{false, 0}}) {
    std::vector<uint8_t> area(korva::refpack_encode_bound(size));
    const size_t length = korva::refpack_detail::encode_tuned(data, size, area.data(), area.size(), nullptr, tuning);
    area.resize(length);
    if (area != stream) std::abort();
  }
  return 0;
}
