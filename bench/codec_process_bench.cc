// Whole runs of `korva -c` and `korva -u` on each file of the benchmark corpus
// (and on a 64 KB piece of one), against plain_codec: a straightforward program
// that reads the whole file, encodes it with the literal transcription of the
// greedy rule or decodes it with a plain loop, and writes the whole result.
// The two run alternately in each round; the reported time is KORVA's, and
// the counters give both medians of wall-clock time and their ratio, the same
// for CPU time (user plus system: on a machine shared with other work the
// wall clock also counts waiting for a core), and both programs' minor page
// faults (first touches of memory). The outputs must be byte for byte equal.
//
// KORVA_BENCH_ROUNDS sets the number of rounds (default 5).
// KORVA_BENCH_BASELINE may name another korva binary (an earlier build): it
// then runs in the same rounds, and its median time, ratio and faults are
// reported beside (base_s, base_ratio, base_faults).
//
// The files are converted in a scratch folder: KORVA_BENCH_SCRATCH when set,
// else /dev/shm where it exists (memory, so the disk does not blur the
// figures), else the system's temporary folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/testing.h"
#include "refpack/refpack.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

/// Rounds per case: KORVA_BENCH_ROUNDS, else 5.
int rounds() {
  const char* chosen = std::getenv("KORVA_BENCH_ROUNDS");
  const int n = chosen != nullptr ? std::atoi(chosen) : 0;
  return n > 0 ? n : 5;
}

struct Case {
  std::string name;
  Bytes data;
  Bytes stream;
};

using korva::bench::median;

fs::path scratch() {
  static const fs::path dir = korva::bench::memory_scratch_dir("korva-codec-process-bench");
  return dir;
}

Bytes read_bytes(const fs::path& p) {
  const std::string text = korva::bench::read_all(p);
  return Bytes(text.begin(), text.end());
}

void write_bytes(const fs::path& p, const Bytes& b) {
  korva::bench::write_all(p, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::vector<Case>& cases() {
  static std::vector<Case> all;
  return all;
}

void load_cases() {
  for (const fs::path& p : korva::bench::corpus_paths()) {
    Bytes data = read_bytes(p);
    if (data.size() > korva::kRefpackMaxInput || data.size() < 4) continue;
    if (p.filename() == "text.txt" && data.size() > 65536) {
      // A small file, where what a run costs before and after the work shows.
      cases().push_back({"first64k.txt", Bytes(data.begin(), data.begin() + 65536), {}});
    }
    cases().push_back({p.filename().string(), std::move(data), {}});
  }
  for (Case& c : cases()) korva::refpack_encode(c.data.data(), c.data.size(), &c.stream, nullptr);
}

korva::platform::ProcessResult run(const std::string& program, std::vector<std::string> args) {
  korva::platform::ProcessOptions options;
  options.program = program;
  options.args = std::move(args);
  options.cwd = scratch().string();
  return korva::platform::run_process(options);
}

/// `compress`: -c of the file against the plain encoder; else -u of its
/// stream against the plain decoder.
void BM_Process(benchmark::State& state, const Case* c, bool compress) {
  const Bytes& input = compress ? c->data : c->stream;
  const Bytes& expected = compress ? c->stream : c->data;
  const fs::path k_file = scratch() / ("k-" + c->name);
  const fs::path p_in = scratch() / ("p-in-" + c->name);
  const fs::path p_out = scratch() / ("p-out-" + c->name);
  write_bytes(p_in, input);
  const char* baseline = std::getenv("KORVA_BENCH_BASELINE");
  const fs::path b_file = scratch() / ("b-" + c->name);
  std::vector<double> korva_s, plain_s, korva_faults, plain_faults, base_s, base_faults;
  std::vector<double> korva_cpu, plain_cpu, base_cpu;
  bool same = true, ran = true;
  int round = 0;
  for (auto _ : state) {
    write_bytes(k_file, input);
    if (baseline != nullptr) write_bytes(b_file, input);
    korva::platform::ProcessResult k, p, b;
    auto run_korva = [&] { k = run(KORVA_BINARY, {compress ? "-c" : "-u", k_file.filename().string()}); };
    auto run_plain = [&] { p = run(KORVA_PLAIN_CODEC, {compress ? "c" : "u", p_in.string(), p_out.string()}); };
    auto run_baseline = [&] {
      if (baseline != nullptr) b = run(baseline, {compress ? "-c" : "-u", b_file.filename().string()});
    };
    // In turns first, so that none always finds the caches warm.
    switch (round++ % 3) {
      case 0:
        run_korva();
        run_plain();
        run_baseline();
        break;
      case 1:
        run_plain();
        run_baseline();
        run_korva();
        break;
      default:
        run_baseline();
        run_korva();
        run_plain();
        break;
    }
    if (baseline != nullptr) {
      ran = ran && b.exit_code == 0;
      same = same && read_bytes(b_file) == expected;
      base_s.push_back(b.seconds);
      base_cpu.push_back(b.cpu_seconds);
      base_faults.push_back(static_cast<double>(b.minor_faults));
    }
    ran = ran && k.exit_code == 0 && p.exit_code == 0;
    same = same && read_bytes(k_file) == expected && read_bytes(p_out) == expected;
    korva_s.push_back(k.seconds);
    plain_s.push_back(p.seconds);
    korva_cpu.push_back(k.cpu_seconds);
    plain_cpu.push_back(p.cpu_seconds);
    korva_faults.push_back(static_cast<double>(k.minor_faults));
    plain_faults.push_back(static_cast<double>(p.minor_faults));
    state.SetIterationTime(k.seconds);
  }
  std::error_code ec;
  fs::remove(k_file, ec);
  fs::remove(p_in, ec);
  fs::remove(p_out, ec);
  fs::remove(b_file, ec);
  if (!ran) state.SkipWithError("a run failed");
  if (!same) state.SkipWithError("the outputs differ from each other or from the in-memory codec");
  if (korva_s.empty()) return;
  state.counters["korva_s"] = median(korva_s);
  state.counters["plain_s"] = median(plain_s);
  state.counters["ratio"] = median(korva_s) / median(plain_s);
  state.counters["korva_cpu_s"] = median(korva_cpu);
  state.counters["plain_cpu_s"] = median(plain_cpu);
  state.counters["cpu_ratio"] = median(korva_cpu) / std::max(median(plain_cpu), 1e-6);
  state.counters["korva_faults"] = median(korva_faults);
  state.counters["plain_faults"] = median(plain_faults);
  if (!base_s.empty()) {
    state.counters["base_s"] = median(base_s);
    state.counters["base_ratio"] = median(base_s) / median(plain_s);
    state.counters["base_faults"] = median(base_faults);
    state.counters["base_cpu_ratio"] = median(base_cpu) / std::max(median(plain_cpu), 1e-6);
  }
  state.counters["MB"] = static_cast<double>(c->data.size()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  load_cases();
  for (const Case& c : cases()) {
    benchmark::RegisterBenchmark(("BM_ProcessCompress/" + c.name).c_str(), BM_Process, &c, true)
        ->UseManualTime()
        ->Iterations(rounds())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_ProcessUncompress/" + c.name).c_str(), BM_Process, &c, false)
        ->UseManualTime()
        ->Iterations(rounds())
        ->Unit(benchmark::kMillisecond);
  }
  if (cases().empty()) {
    benchmark::RegisterBenchmark("BM_ProcessCompress/no-corpus", [](benchmark::State& state) {
      for (auto _ : state) {
      }
      state.SkipWithError("no corpus: set KORVA_BENCH_CORPUS to a folder made by make-bench-corpus.py");
    });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  return 0;
}
