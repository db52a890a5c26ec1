// The decoder on arbitrary bytes: it must stay inside both blocks (the
// sanitizers watch), and agree with the plain byte-by-byte decoder on whether
// a stream is sound and on what it decodes to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "refpack/refpack.h"
#include "support/refpack_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t size) {
  // Declared sizes are kept below 256 KiB (the top six bits of the size field
  // are cleared): every command sequence, the longest distance included, is
  // still reachable, and the fuzzer does not spend its time clearing outputs
  // of up to 16 MiB.
  std::vector<uint8_t> input(raw, raw + size);
  if (input.size() > 2) input[2] &= 0x03;
  const uint8_t* data = input.data();
  std::vector<uint8_t> out;
  const bool ok = korva::refpack_decode(data, size, &out);
  size_t declared = 0;
  const bool has_header = korva::refpack_declared_size(data, size, &declared);
  if (ok && (!has_header || out.size() != declared)) std::abort();
  if (has_header) {
    const auto expected = korva::test::reference_decode(data, size);
    if (ok != expected.has_value()) std::abort();
    if (ok && out != *expected) std::abort();
  }
  return 0;
}
