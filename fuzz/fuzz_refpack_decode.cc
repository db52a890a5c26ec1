// The decoder on arbitrary bytes: it must stay inside both blocks (the
// sanitizers watch), and agree with the plain byte-by-byte decoder on whether
// a stream is sound and on what it decodes to; and the decode through a
// window, its stream read in small pieces, must agree with the whole decode on
// the bytes and on how the stream ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  std::vector<uint8_t> whole;
  const korva::RefpackResult w = korva::refpack_decode(data, size, &whole, UINT64_MAX);
  if (w.decoded() != ok || (ok && whole != out)) std::abort();
  // Pieces of a size taken from the input, so that the fuzzer reaches every
  // place a command can be split at.
  const size_t piece = size > 0 ? 1 + raw[size - 1] % 37 : 1;
  size_t at = 0;
  std::vector<uint8_t> streamed;
  const korva::RefpackResult s = korva::refpack_decode_stream(
      size,
      [&](uint8_t* to, size_t n) {
        for (size_t done = 0; done < n;) {
          const size_t take = n - done < piece ? n - done : piece;
          std::memcpy(to + done, data + at, take);
          at += take;
          done += take;
        }
        return true;
      },
      [&](const uint8_t* bytes, size_t n) {
        streamed.insert(streamed.end(), bytes, bytes + n);
        return true;
      });
  if (s.end != w.end || s.produced != w.produced || s.declared != w.declared) std::abort();
  if (s.decoded() && (streamed != whole || s.used != w.used || s.stopped != w.stopped)) std::abort();
  return 0;
}
