// The straightforward program that the whole-process benchmark measures KORVA
// against: reads a whole file, encodes it with the literal transcription of the
// greedy rule or decodes it with a plain loop, and writes the whole result.
//
//   plain_codec c|u input output
//
// Exit code 0, or 1 when the input cannot be read, converted or written.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/refpack_reference.h"

namespace {

bool read_file(const char* path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long length = ok ? std::ftell(f) : -1;
  ok = ok && length >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    data->resize(static_cast<size_t>(length));
    ok = std::fread(data->data(), 1, data->size(), f) == data->size();
  }
  std::fclose(f);
  return ok;
}

bool write_file(const char* path, const uint8_t* data, size_t n) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(data, 1, n, f) == n;
  return (std::fclose(f) == 0) && written;
}

/// A plain decoder: each command's fields, a check of both ends, then the
/// literals with memcpy and the copy byte by byte. Null when the stream is
/// corrupt; `*n` is the output's length.
uint8_t* decode(const uint8_t* s, size_t size, size_t* n) {
  if (size < 5) return nullptr;
  size_t p = (s[0] & 1) ? 8 : 5;
  if (size < p) return nullptr;
  const size_t total = (size_t{s[2]} << 16) | (size_t{s[3]} << 8) | s[4];
  auto* out = static_cast<uint8_t*>(std::malloc(total != 0 ? total : 1));
  if (out == nullptr) return nullptr;
  size_t o = 0;
  bool corrupt = false;
  while (p < size && !corrupt) {
    const unsigned d = s[p];
    size_t lit = 0, length = 0, distance = 0, command = 1;
    if (d >= 0xFC) {
      lit = d & 3;
      if (o == total) lit = 0;
    } else if (d >= 0xE0) {
      lit = ((d & 0x1F) + 1) * 4;
    } else if (d < 0x80) {
      command = 2;
      if (p + 2 > size) {
        corrupt = true;
        break;
      }
      lit = d & 3;
      length = ((d >> 2) & 7) + 3;
      distance = ((d & 0x60) << 3) + s[p + 1] + 1;
    } else if (d < 0xC0) {
      command = 3;
      if (p + 3 > size) {
        corrupt = true;
        break;
      }
      lit = s[p + 1] >> 6;
      length = (d & 0x3F) + 4;
      distance = ((s[p + 1] & 0x3F) << 8) + s[p + 2] + 1;
    } else {
      command = 4;
      if (p + 4 > size) {
        corrupt = true;
        break;
      }
      lit = d & 3;
      length = ((d >> 2) & 3) * 256 + s[p + 3] + 5;
      distance = ((d & 0x10) << 12) + (s[p + 1] << 8) + s[p + 2] + 1;
    }
    p += command;
    if (size - p < lit || total - o < lit) {
      corrupt = true;
      break;
    }
    std::memcpy(out + o, s + p, lit);
    p += lit;
    o += lit;
    if (length != 0) {
      if (distance > o || total - o < length) {
        corrupt = true;
        break;
      }
      for (size_t j = 0; j < length; ++j, ++o) out[o] = out[o - distance];
    }
    if (d >= 0xFC) break;
  }
  if (corrupt) {
    std::free(out);
    return nullptr;
  }
  std::memset(out + o, 0, total - o);
  *n = total;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "c") != 0 && std::strcmp(argv[1], "u") != 0)) {
    std::fprintf(stderr, "usage: plain_codec c|u input output\n");
    return 1;
  }
  std::vector<uint8_t> in;
  if (!read_file(argv[2], &in)) return 1;
  if (argv[1][0] == 'c') {
    const auto stream = korva::test::reference_encode(in.data(), in.size());
    return stream && write_file(argv[3], stream->data(), stream->size()) ? 0 : 1;
  }
  size_t n = 0;
  uint8_t* out = decode(in.data(), in.size(), &n);
  const bool ok = out != nullptr && write_file(argv[3], out, n);
  std::free(out);
  return ok ? 0 : 1;
}
