// The three compression levels side by side on the benchmark corpus (the
// folder named by KORVA_BENCH_CORPUS): bytes written and MB/s of input for
// each file and for the whole corpus, and the decoder on the streams of each
// level. After the Google Benchmark runs (one per file and level), a table
// measured in interleaved rounds within this one process gives each level's
// size and time as ratios against the standard level's.
//
// Checks as it goes: every stream decodes to its file, the standard level's
// streams are the plain greedy transcription's, and the best level's are
// never longer than them; any failure makes the program fail.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "korva/refpack.h"
#include "refpack/refpack.h"
#include "refpack/refpack_internal.h"
#include "support/refpack_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
using korva::CompressionLevel;

constexpr CompressionLevel kLevels[] = {CompressionLevel::Standard, CompressionLevel::Best, CompressionLevel::Fast};
constexpr const char* kLevelNames[] = {"standard", "best", "fast"};

struct CorpusFile {
  std::string name;
  Bytes data;
  Bytes stream[3];  // by level
};

std::vector<CorpusFile>& corpus() {
  static std::vector<CorpusFile> files;
  return files;
}

bool failed = false;

void fail(const std::string& what) {
  std::fprintf(stderr, "refpack_levels_bench: %s\n", what.c_str());
  failed = true;
}

size_t encode_into(const Bytes& data, Bytes* area, CompressionLevel level) {
  area->resize(korva::refpack_encode_bound(data.size()));
  return korva::refpack_encode_into(data.data(), data.size(), area->data(), area->size(), nullptr, level);
}

void load_corpus() {
  for (const auto& p : korva::bench::corpus_paths()) {
    const std::string text = korva::bench::read_all(p);
    if (text.size() > korva::kRefpackMaxInput) continue;
    CorpusFile f{p.filename().string(), Bytes(text.begin(), text.end()), {}};
    for (int l = 0; l < 3; ++l) {
      Bytes area;
      area.resize(encode_into(f.data, &area, kLevels[l]));
      std::vector<uint8_t> back;
      if (area.empty() || !korva::refpack_decode(area.data(), area.size(), &back) || back != f.data) {
        fail(f.name + ": the " + kLevelNames[l] + " stream does not decode to the file");
      }
      f.stream[l] = std::move(area);
    }
    const auto greedy = korva::test::reference_encode(f.data.data(), f.data.size());
    if (!greedy || *greedy != f.stream[0]) fail(f.name + ": the standard stream is not the greedy one");
    if (f.stream[1].size() > f.stream[0].size()) fail(f.name + ": the best stream is longer than the standard one");
    corpus().push_back(std::move(f));
  }
}

void mb_per_second(benchmark::State& state, size_t bytes) {
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeLevel(benchmark::State& state, const CorpusFile* f, int level) {
  Bytes area;
  for (auto _ : state) benchmark::DoNotOptimize(encode_into(f->data, &area, kLevels[level]));
  mb_per_second(state, f->data.size());
  state.counters["bytes"] = static_cast<double>(f->stream[level].size());
  state.counters["of_standard"] = static_cast<double>(f->stream[level].size()) /
                                  static_cast<double>(f->stream[0].size());
}

void BM_DecodeLevel(benchmark::State& state, const CorpusFile* f, int level) {
  Bytes out(f->data.size());
  const Bytes& s = f->stream[level];
  for (auto _ : state) {
    korva::refpack_decode_to(s.data(), s.size(), out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  mb_per_second(state, f->data.size());
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Each level over the whole corpus, in turn, round after round; the median
/// round of each, so that a busy moment of the machine hits all alike.
void print_side_by_side(int rounds) {
  if (corpus().empty()) return;
  size_t input = 0;
  size_t bytes[3] = {0, 0, 0};
  for (const CorpusFile& f : corpus()) {
    input += f.data.size();
    for (int l = 0; l < 3; ++l) bytes[l] += f.stream[l].size();
  }
  std::vector<double> times[3], decode_times[3];
  Bytes area, out;
  for (int r = 0; r < rounds; ++r) {
    for (int l = 0; l < 3; ++l) {
      const auto start = Clock::now();
      for (const CorpusFile& f : corpus()) benchmark::DoNotOptimize(encode_into(f.data, &area, kLevels[l]));
      times[l].push_back(seconds_since(start));
      const auto decode_start = Clock::now();
      for (const CorpusFile& f : corpus()) {
        out.resize(f.data.size());
        korva::refpack_decode_to(f.stream[l].data(), f.stream[l].size(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
      }
      decode_times[l].push_back(seconds_since(decode_start));
    }
  }
  std::printf("\nLevels side by side, %zu corpus bytes, median of %d interleaved rounds:\n", input, rounds);
  std::printf("%-9s %12s %8s %11s %9s %8s %13s\n", "level", "bytes", "of input", "of standard", "MB/s", "time x",
              "decode MB/s");
  const double standard_time = korva::bench::median(times[0]);
  for (int l = 0; l < 3; ++l) {
    const double t = korva::bench::median(times[l]);
    std::printf("%-9s %12zu %7.2f%% %10.4fx %9.1f %7.2fx %13.0f\n", kLevelNames[l], bytes[l],
                100.0 * static_cast<double>(bytes[l]) / static_cast<double>(input),
                static_cast<double>(bytes[l]) / static_cast<double>(bytes[0]), static_cast<double>(input) / t / 1e6,
                t / standard_time, static_cast<double>(input) / korva::bench::median(decode_times[l]) / 1e6);
  }
  std::printf("\nPer file (bytes, and of standard):\n");
  for (const CorpusFile& f : corpus()) {
    std::printf("%-16s %10zu", f.name.c_str(), f.data.size());
    for (int l = 0; l < 3; ++l) {
      std::printf("  %s %10zu (%.4fx)", kLevelNames[l], f.stream[l].size(),
                  static_cast<double>(f.stream[l].size()) / static_cast<double>(f.stream[0].size()));
    }
    std::printf("\n");
  }
  // How much of the best level is the parse itself: its streams without the
  // fall-back to the greedy stream.
  korva::refpack_detail::BestTuning alone;
  alone.keep_greedy_if_smaller = false;
  size_t parsed_total = 0, files_lost = 0;
  for (const CorpusFile& f : corpus()) {
    Bytes scratch(f.data.size() + f.data.size() / 4 + 16);
    const size_t parsed =
        korva::refpack_detail::encode_best_parse(f.data.data(), f.data.size(), scratch.data(), nullptr, alone);
    parsed_total += parsed;
    if (parsed > f.stream[0].size()) ++files_lost;
  }
  std::printf("\nThe parse alone: %zu bytes (%.4fx standard); files where it is longer than standard: %zu\n",
              parsed_total, static_cast<double>(parsed_total) / static_cast<double>(bytes[0]), files_lost);
}

}  // namespace

int main(int argc, char** argv) {
  load_corpus();
  if (corpus().empty()) {
    std::fprintf(stderr,
                 "refpack_levels_bench: no corpus: set KORVA_BENCH_CORPUS to a folder made by "
                 "make-bench-corpus.py\n");
    return 1;
  }
  for (int l = 0; l < 3; ++l) {
    for (const CorpusFile& f : corpus()) {
      benchmark::RegisterBenchmark(("BM_Encode/" + std::string(kLevelNames[l]) + "/" + f.name).c_str(), BM_EncodeLevel,
                                   &f, l)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (int l = 0; l < 3; ++l) {
    for (const CorpusFile& f : corpus()) {
      if (f.name != "repetitive.bin" && f.name != "random.bin") continue;
      benchmark::RegisterBenchmark(("BM_Decode/" + std::string(kLevelNames[l]) + "/" + f.name).c_str(), BM_DecodeLevel,
                                   &f, l)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* rounds = std::getenv("KORVA_LEVEL_ROUNDS");
  print_side_by_side(rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 3);
  return failed ? 1 : 0;
}
