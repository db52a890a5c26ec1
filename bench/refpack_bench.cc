// Speed of the RefPack codec on the benchmark corpus (the folder named by
// KORVA_BENCH_CORPUS): encode and decode of each file in memory and of the
// whole corpus, in MB/s of uncompressed bytes (1 MB = 10^6 bytes), and the
// cost of many small inputs against one large one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "refpack/refpack.h"
#include "support/refpack_reference.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A corpus file kept in memory with its encoded form. `stream` is made once by load_corpus; the
// decode benchmarks read it as input and the encode ones compare against it, so no benchmark may
// change it.
struct CorpusFile {
  std::string name;
  Bytes data;
  Bytes stream;
};

// Built on the first call and shared by all benchmarks. It must not grow once main has registered
// the per-file benchmarks: they hold pointers to its elements, which a reallocation would leave
// dangling.
std::vector<CorpusFile>& corpus() {
  static std::vector<CorpusFile> files;
  return files;
}

// Counts uncompressed bytes, so encode and decode rates are on the same scale.
size_t corpus_bytes() {
  size_t total = 0;
  for (const CorpusFile& f : corpus()) total += f.data.size();
  return total;
}

// Files above kRefpackMaxInput are left out entirely, so they get no benchmark of their own and
// add nothing to corpus_bytes.
void load_corpus() {
  for (const fs::path& p : korva::bench::corpus_paths()) {
    const std::string text = korva::bench::read_all(p);
    Bytes data(text.begin(), text.end());
    if (data.size() > korva::kRefpackMaxInput) continue;
    // `data` is moved from here, so the encode below has to read `f.data`.
    CorpusFile f{p.filename().string(), std::move(data), {}};
    korva::refpack_encode(f.data.data(), f.data.size(), &f.stream, nullptr);
    corpus().push_back(std::move(f));
  }
}

// `bytes` is the work of one iteration; the library multiplies it by the iteration count and
// divides by the measured time. For example, 10,240,000 bytes count as 10.24, and 100 iterations
// in 2 seconds show as 512 MB/s.
void mb_per_second(benchmark::State& state, size_t bytes) {
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Returns the stream's length, which may be less than `area->size()`, since the area is sized to
// the bound. Callers pass the same area again so that its memory is reused rather than allocated
// for each call.
size_t encode_once(const Bytes& data, Bytes* area) {
  area->resize(korva::refpack_encode_bound(data.size()));
  return korva::refpack_encode_into(data.data(), data.size(), area->data(), area->size(), nullptr);
}

void BM_Encode(benchmark::State& state, const CorpusFile* f) {
  Bytes area;
  size_t length = 0;
  for (auto _ : state) {
    length = encode_once(f->data, &area);
    benchmark::DoNotOptimize(area.data());
  }
  // Runs after the timed loop, on the last iteration's output. The lengths are compared first
  // because the area is longer than the stream and its tail is not part of the result.
  if (length != f->stream.size() || !std::equal(f->stream.begin(), f->stream.end(), area.begin())) {
    state.SkipWithError("encoder output differs between runs");
  }
  mb_per_second(state, f->data.size());
  // Encoded size over original size, so lower is better: 0.25 means a quarter of the original.
  state.counters["ratio"] = static_cast<double>(f->stream.size()) / static_cast<double>(f->data.size());
}

// The output block is allocated once before the loop, so the time is that of decoding alone, in
// contrast to BM_DecodeToVector.
void BM_Decode(benchmark::State& state, const CorpusFile* f) {
  Bytes out(f->data.size());
  for (auto _ : state) {
    if (!korva::refpack_decode_to(f->stream.data(), f->stream.size(), out.data(), out.size())) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  if (out != f->data) state.SkipWithError("decoded bytes differ from the file");
  mb_per_second(state, f->data.size());
}

/// The public call, which also allocates and clears its output vector.
void BM_DecodeToVector(benchmark::State& state, const CorpusFile* f) {
  for (auto _ : state) {
    std::vector<uint8_t> out;
    korva::refpack_decode(f->stream.data(), f->stream.size(), &out);
    benchmark::DoNotOptimize(out.data());
  }
  mb_per_second(state, f->data.size());
}

void BM_EncodeCorpus(benchmark::State& state) {
  if (corpus().empty()) {
    state.SkipWithError("no corpus: set KORVA_BENCH_CORPUS to a folder made by make-bench-corpus.py");
    return;
  }
  // One area serves the whole corpus, so its capacity settles at the largest file's bound during
  // the first pass.
  Bytes area;
  for (auto _ : state) {
    for (const CorpusFile& f : corpus()) benchmark::DoNotOptimize(encode_once(f.data, &area));
  }
  mb_per_second(state, corpus_bytes());
}

void BM_DecodeCorpus(benchmark::State& state) {
  if (corpus().empty()) {
    state.SkipWithError("no corpus: set KORVA_BENCH_CORPUS to a folder made by make-bench-corpus.py");
    return;
  }
  // One block per file, sized before timing starts, so that the loop neither allocates nor clears
  // memory.
  std::vector<Bytes> outs;
  for (const CorpusFile& f : corpus()) outs.emplace_back(f.data.size());
  for (auto _ : state) {
    for (size_t i = 0; i < corpus().size(); ++i) {
      const CorpusFile& f = corpus()[i];
      korva::refpack_decode_to(f.stream.data(), f.stream.size(), outs[i].data(), outs[i].size());
      benchmark::DoNotOptimize(outs[i].data());
    }
  }
  mb_per_second(state, corpus_bytes());
}

/// The same through a window into a writer that keeps nothing, as extraction,
/// -u and the check decode: its cost beside the decode into one block above.
void BM_DecodeCorpusWindow(benchmark::State& state) {
  if (corpus().empty()) {
    state.SkipWithError("no corpus: set KORVA_BENCH_CORPUS to a folder made by make-bench-corpus.py");
    return;
  }
  uint64_t sum = 0;
  // Reads one byte of each piece, the last, so `n` must be at least 1. The sum goes to
  // DoNotOptimize, which keeps these reads from being dropped.
  const korva::RefpackWriter touch = [&sum](const uint8_t* bytes, size_t n) {
    sum += bytes[n - 1];
    return true;
  };
  for (auto _ : state) {
    for (const CorpusFile& f : corpus()) {
      if (!korva::refpack_decode_stream(f.stream.data(), f.stream.size(), touch).decoded()) {
        state.SkipWithError("decode failed");
        return;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  mb_per_second(state, corpus_bytes());
}

/// The plain transcription of the greedy rule, for scale; also confirms that
/// the real encoder's output is byte for byte the same on the whole corpus.
void BM_ReferenceEncodeCorpus(benchmark::State& state) {
  if (corpus().empty()) {
    state.SkipWithError("no corpus: set KORVA_BENCH_CORPUS to a folder made by make-bench-corpus.py");
    return;
  }
  bool identical = true;
  for (auto _ : state) {
    for (const CorpusFile& f : corpus()) {
      const auto stream = korva::test::reference_encode(f.data.data(), f.data.size());
      // `stream` is tested before it is dereferenced, so a failed encode counts as a difference.
      // One mismatch keeps `identical` false for the rest of the run, yet every file is still
      // encoded and timed.
      identical = identical && stream.has_value() && *stream == f.stream;
    }
  }
  if (!identical) state.SkipWithError("the encoder's output differs from the plain transcription");
  mb_per_second(state, corpus_bytes());
}

// The same 10,240,000 bytes as one input and as 10,000 inputs of 1,024 bytes:
// what the encoder spends per call (tables, set-up) shows as the difference.
constexpr size_t kPiece = 1024;
constexpr size_t kPieces = 10000;

// Built on the first call, which both users make before their timed loops; main must have loaded
// the corpus by then. A corpus shorter than 10,240,000 bytes is replaced as a whole, not topped
// up.
const Bytes& small_vs_large_data() {
  static const Bytes data = [] {
    Bytes all;
    for (const CorpusFile& f : corpus()) all.insert(all.end(), f.data.begin(), f.data.end());
    if (all.size() < kPiece * kPieces) {
      // Without a corpus: text of the kind that archives hold.
      all = korva::test::text_like(kPiece * kPieces, 1);
    }
    // Cuts a longer corpus to exactly kPieces whole pieces.
    all.resize(kPiece * kPieces);
    return all;
  }();
  return data;
}

void BM_EncodeOneLargeInput(benchmark::State& state) {
  const Bytes& data = small_vs_large_data();
  Bytes area;
  for (auto _ : state) benchmark::DoNotOptimize(encode_once(data, &area));
  mb_per_second(state, data.size());
}

// Each piece overwrites the same area, sized once for kPiece. The last piece starts at 9,999 *
// 1,024 = 10,238,976 and ends exactly at the data's end.
void BM_EncodeManySmallInputs(benchmark::State& state) {
  const Bytes& data = small_vs_large_data();
  Bytes area(korva::refpack_encode_bound(kPiece));
  for (auto _ : state) {
    for (size_t i = 0; i < kPieces; ++i) {
      benchmark::DoNotOptimize(
          korva::refpack_encode_into(data.data() + i * kPiece, kPiece, area.data(), area.size(), nullptr));
    }
  }
  mb_per_second(state, data.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before registration, which takes names and element addresses from the filled
  // corpus.
  load_corpus();
  for (const CorpusFile& f : corpus()) {
    benchmark::RegisterBenchmark(("BM_Encode/" + f.name).c_str(), BM_Encode, &f)->Unit(benchmark::kMillisecond);
  }
  for (const CorpusFile& f : corpus()) {
    benchmark::RegisterBenchmark(("BM_Decode/" + f.name).c_str(), BM_Decode, &f)->Unit(benchmark::kMillisecond);
  }
  for (const CorpusFile& f : corpus()) {
    benchmark::RegisterBenchmark(("BM_DecodeToVector/" + f.name).c_str(), BM_DecodeToVector, &f)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_EncodeCorpus", BM_EncodeCorpus)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DecodeCorpus", BM_DecodeCorpus)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_DecodeCorpusWindow", BM_DecodeCorpusWindow)->Unit(benchmark::kMillisecond);
  // Fixed at one pass, so the library does not repeat the reference encoder to reach its minimum
  // time.
  benchmark::RegisterBenchmark("BM_ReferenceEncodeCorpus", BM_ReferenceEncodeCorpus)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_EncodeOneLargeInput", BM_EncodeOneLargeInput)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EncodeManySmallInputs", BM_EncodeManySmallInputs)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
