#pragma once
// Literal transcriptions of the RefPack rules, slow and plain as written: the
// yardstick for the real codec in tests and fuzzing.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace korva::test {

/// The greedy encoder step by step: a pair table and a chain of 131,072 slots,
/// at most 50 candidates, byte-by-byte comparison. `dots` counts the progress dots.
inline std::optional<std::vector<uint8_t>> reference_encode(const uint8_t* in, size_t size, int* dots = nullptr) {
  if (size >= (size_t{1} << 24)) return std::nullopt;
  const int32_t n = static_cast<int32_t>(size);
  // Both tables hold position + 1, so that a fresh (zeroed) entry reads as -1;
  // the chain needs no more slots than there are positions.
  std::unique_ptr<int32_t[], void (*)(void*)> table(static_cast<int32_t*>(std::calloc(256 * 256, 4)), std::free);
  std::unique_ptr<int32_t[], void (*)(void*)>
      chain(static_cast<int32_t*>(std::calloc(std::max<size_t>(1, std::min<size_t>(size, 0x20000)), 4)), std::free);
  if (!table || !chain) return std::nullopt;
  std::vector<uint8_t> out = {0x10, 0xFB, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(n)};
  int32_t a = 0;
  auto flush_runs = [&](int32_t upto) {
    while (upto - a >= 4) {
      int32_t run = std::min((upto - a) / 4, 28) * 4;
      out.push_back(static_cast<uint8_t>(0xE0 + run / 4 - 1));
      out.insert(out.end(), in + a, in + a + run);
      a += run;
    }
  };
  for (int32_t i = 0; i < n; ++i) {
    if (i % 16384 == 0 && dots) ++*dots;
    if (i == n - 1) break;
    const int pair = in[i] * 256 + in[i + 1];
    int32_t q = table[pair] - 1;
    chain[i % 0x20000] = q + 1;
    table[pair] = i + 1;
    if (i < a) continue;
    int32_t best = 0, best_distance = 0;
    for (int seen = 0; q >= 0 && i - q < 0x20000 && seen < 50; ++seen) {
      int32_t k = 2;
      while (k < 1028 && i + k < n && in[i + k] == in[q + k]) ++k;
      if (k > best) {
        best = k;
        best_distance = i - q;
      }
      q = chain[q % 0x20000] - 1;
    }
    if (best < 3 || (best == 3 && best_distance > 1024) || (best == 4 && best_distance > 16384)) continue;
    flush_runs(i);
    const int32_t lit = i - a;
    const int32_t d = best_distance - 1;
    if (best <= 10 && best_distance <= 1024) {
      out.push_back(static_cast<uint8_t>(((d >> 8) << 5) | ((best - 3) << 2) | lit));
      out.push_back(static_cast<uint8_t>(d & 0xFF));
    } else if (best <= 67 && best_distance <= 16384) {
      out.push_back(static_cast<uint8_t>(0x80 | (best - 4)));
      out.push_back(static_cast<uint8_t>((lit << 6) | (d >> 8)));
      out.push_back(static_cast<uint8_t>(d & 0xFF));
    } else {
      out.push_back(static_cast<uint8_t>(0xC0 | ((d >> 16) << 4) | (((best - 5) >> 8) << 2) | lit));
      out.push_back(static_cast<uint8_t>((d >> 8) & 0xFF));
      out.push_back(static_cast<uint8_t>(d & 0xFF));
      out.push_back(static_cast<uint8_t>((best - 5) & 0xFF));
    }
    out.insert(out.end(), in + a, in + a + lit);
    a = i + best;
  }
  flush_runs(n);
  out.push_back(static_cast<uint8_t>(0xFC + (n - a)));
  out.insert(out.end(), in + a, in + n);
  return out;
}

/// The decoder one byte at a time, with the three limits checked at every byte.
/// With the 0x80 bit of byte 0 the size fields are four bytes wide; the
/// declared size is the first field either way, and bit 0 adds a second one,
/// skipped. Such a stream must not declare more than 257 bytes per byte of
/// commands, the most that any command makes.
inline std::optional<std::vector<uint8_t>> reference_decode(const uint8_t* s, size_t size) {
  if (size < 5) return std::nullopt;
  const size_t field = (s[0] & 0x80) ? 4 : 3;
  size_t p = 2 + field * ((s[0] & 1) ? 2 : 1);
  if (size < p) return std::nullopt;
  uint64_t declared = 0;
  for (size_t j = 0; j < field; ++j) declared = (declared << 8) | s[2 + j];
  if (field == 4 && declared > 257 * uint64_t{size - p}) return std::nullopt;
  std::vector<uint8_t> out(static_cast<size_t>(declared), 0);
  size_t o = 0;
  auto literal = [&](size_t count) {
    for (size_t j = 0; j < count; ++j) {
      if (p >= size || o >= out.size()) return false;
      out[o++] = s[p++];
    }
    return true;
  };
  auto byte_at = [&](size_t at, unsigned* value) {
    if (at >= size) return false;
    *value = s[at];
    return true;
  };
  while (p < size) {
    const unsigned d = s[p];
    unsigned b1 = 0, b2 = 0, b3 = 0;
    size_t lit = 0, length = 0, distance = 0;
    if (d >= 0xFC) {
      ++p;
      if (o < out.size() && !literal(d & 3)) return std::nullopt;
      break;
    }
    if (d >= 0xE0) {
      ++p;
      if (!literal(((d & 0x1F) + 1) * 4)) return std::nullopt;
      continue;
    }
    if (d < 0x80) {
      if (!byte_at(p + 1, &b1)) return std::nullopt;
      p += 2;
      lit = d & 3;
      length = ((d >> 2) & 7) + 3;
      distance = ((d & 0x60) << 3) + b1 + 1;
    } else if (d < 0xC0) {
      if (!byte_at(p + 1, &b1) || !byte_at(p + 2, &b2)) return std::nullopt;
      p += 3;
      lit = b1 >> 6;
      length = (d & 0x3F) + 4;
      distance = ((b1 & 0x3F) << 8) + b2 + 1;
    } else {
      if (!byte_at(p + 1, &b1) || !byte_at(p + 2, &b2) || !byte_at(p + 3, &b3)) return std::nullopt;
      p += 4;
      lit = d & 3;
      length = ((d >> 2) & 3) * 256 + b3 + 5;
      distance = ((d & 0x10) << 12) + (b1 << 8) + b2 + 1;
    }
    if (!literal(lit)) return std::nullopt;
    for (size_t j = 0; j < length; ++j) {
      if (distance > o || o >= out.size()) return std::nullopt;
      out[o] = out[o - distance];
      ++o;
    }
  }
  return out;
}

// ---- sample data of the shapes that archives and loose files hold ------------

using Bytes = std::vector<uint8_t>;

/// Bytes from a text such as "10 FB 00 00 03": hexadecimal pairs, spaces ignored.
inline Bytes hex(const std::string& text) {
  Bytes out;
  auto value = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    out.push_back(static_cast<uint8_t>(value(text[i]) * 16 + value(text[i + 1])));
    ++i;
  }
  return out;
}

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

/// The start of a de Bruijn sequence over the byte values 0 to 249 in which no
/// three consecutive bytes occur twice, so it holds no copy of 3 bytes or more;
/// the values 250 to 255 stay free for markers. At most 15,625,000 bytes.
inline Bytes distinct_triples(size_t n) {
  constexpr int kSymbols = 250;
  Bytes out;
  out.reserve(n);
  std::vector<int> word = {-1};
  while (!word.empty() && out.size() < n) {
    ++word.back();
    const size_t m = word.size();
    if (3 % m == 0) {
      for (int v : word) {
        if (out.size() < n) out.push_back(static_cast<uint8_t>(v));
      }
    }
    while (word.size() < 3) word.push_back(word[word.size() - m]);
    while (!word.empty() && word.back() == kSymbols - 1) word.pop_back();
  }
  return out;
}

/// Uniform bytes below `alphabet` (2 to 256).
inline Bytes random_bytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, alphabet - 1);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(pick(rng));
  return out;
}

/// Words of a small vocabulary with spaces, punctuation and line ends.
inline Bytes text_like(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"the",    "archive", "member", "of",   "a",      "file",  "compressed", "and",
                                       "header", "copy",    "is",     "to",   "offset", "in",    "stream",     "bytes",
                                       "game",   "texture", "with",   "size", "for",    "table", "name",       "data"};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> mark(0, 19);
  Bytes out;
  out.reserve(n + 16);
  while (out.size() < n) {
    for (const char* c = kWords[word(rng)]; *c; ++c) out.push_back(static_cast<uint8_t>(*c));
    const int m = mark(rng);
    out.push_back(m == 0 ? '\n' : m == 1 ? ',' : m == 2 ? '.' : ' ');
  }
  out.resize(n);
  return out;
}

/// RGBA pixels of smooth gradients with a little noise, rows of 256 pixels.
inline Bytes image_like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-2, 2);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t pixel = i / 4, x = pixel % 256, y = pixel / 256;
    int v = 0;
    switch (i % 4) {
      case 0:
        v = static_cast<int>(x);
        break;
      case 1:
        v = static_cast<int>(y % 256);
        break;
      case 2:
        v = static_cast<int>(127.5 + 127.5 * std::cos(static_cast<double>(x + y) / 20.0));
        break;
      default:
        v = 255;
        break;
    }
    if (i % 4 != 3) v = std::clamp(v + noise(rng), 0, 255);
    out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

/// 16-bit stereo samples of a few mixed tones with noise.
inline Bytes audio_like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 40.0);
  Bytes out(n);
  for (size_t i = 0; i + 1 < n; i += 2) {
    const double t = static_cast<double>(i / 4) / 44100.0;
    const double s = 6000 * std::sin(2 * std::numbers::pi * 440 * t) + 3000 * std::sin(2 * std::numbers::pi * 660 * t) +
                     noise(rng);
    const auto v = static_cast<int16_t>(std::clamp(s, -32768.0, 32767.0));
    out[i] = static_cast<uint8_t>(v & 0xFF);
    out[i + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  return out;
}

/// One random block repeated, with a few bytes changed here and there.
inline Bytes repetitive(size_t n, uint32_t seed, size_t block = 1024) {
  std::mt19937 rng(seed);
  Bytes pattern = random_bytes(block, seed + 1);
  std::uniform_int_distribution<size_t> where(0, 4095);
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = where(rng) == 0 ? static_cast<uint8_t>(rng()) : pattern[i % block];
  return out;
}

/// Runs of one byte value, of random lengths from 1 to `longest`.
inline Bytes runs(size_t n, uint32_t seed, size_t longest = 3000) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> length(1, longest);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) out.insert(out.end(), std::min(length(rng), n - out.size()), static_cast<uint8_t>(rng()));
  return out;
}

}  // namespace korva::test
