// The decoder on arbitrary bytes: it must stay inside both blocks (the
// sanitizers watch), and agree with the plain byte-by-byte decoder on whether
// a stream is sound and on what it decodes to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "refpack/refpack.h"
#include "../tests/support/refpack_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  const bool ok = korva::refpack_decode(data, size, &out);
  size_t declared = 0;
  const bool has_header = korva::refpack_declared_size(data, size, &declared);
  if (ok && (!has_header || out.size() != declared)) std::abort();
  // The plain decoder is slow on large outputs; it checks the smaller ones.
  if (has_header && declared <= (size_t{1} << 20)) {
    const auto expected = korva::test::reference_decode(data, size);
    if (ok != expected.has_value()) std::abort();
    if (ok && out != *expected) std::abort();
  }
  return 0;
}
