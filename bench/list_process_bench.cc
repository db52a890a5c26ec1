// Whole-process costs of listing and of list batches, as a user meets them:
// `-L`, `-l` and `+v` of archives of 100,000 and 1,000,000 one-byte members
// (time per member, peak memory per entry, page faults), the listings against
// a straightforward program that prints the same lines through stdio, and
// `-e @list` / `-d @list` of 2,000 and 8,000 plain names over as many members.
//
// None of these run under the quick filter CI uses; run them by name, e.g.
//   build-bench/bench/list_process_bench --benchmark_filter=ListProcess/.*/100000
//   build-bench/bench/list_process_bench --benchmark_filter=BigListProcess
//   build-bench/bench/list_process_bench --benchmark_filter=ListBatch
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/testing.h"
#include "support/archive_builder.h"

namespace fs = std::filesystem;

namespace {

using korva::bench::median;
using korva::bench::numbered;

fs::path scratch() {
  static const fs::path dir = korva::bench::scratch_dir("korva-list-bench");
  return dir;
}

/// A plain archive of `count` one-byte members named m<i>.fsh; made once.
std::string one_byte_archive(size_t count) {
  const std::string name = numbered("one-byte-", count, ".viv");
  const fs::path path = scratch() / name;
  if (fs::exists(path)) return name;
  std::string out = "BIGF";
  korva::test::put_be32(&out, 0);
  korva::test::put_be32(&out, static_cast<uint32_t>(count));
  korva::test::put_be32(&out, 0);
  uint64_t dir_size = 16;
  for (size_t i = 0; i < count; ++i) dir_size += 9 + numbered("m", i, ".fsh").size();
  for (size_t i = 0; i < count; ++i) {
    korva::test::put_be32(&out, static_cast<uint32_t>(dir_size + i));
    korva::test::put_be32(&out, 1);
    out += numbered("m", i, ".fsh");
    out.push_back('\0');
  }
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>('a' + i % 26));
  korva::test::set_be32(&out, 4, static_cast<uint32_t>(out.size()));
  korva::test::set_be32(&out, 12, static_cast<uint32_t>(dir_size));
  std::ofstream(path, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  return name;
}

korva::platform::ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                                   const fs::path& cwd = scratch()) {
  korva::platform::ProcessOptions options;
  options.program = program;
  options.args = args;
  options.cwd = cwd.string();
  return korva::platform::run_process(options);
}

/// An empty run: what every process costs before it lists anything.
uint64_t empty_run_peak_kb() {
  static const uint64_t kb = run(KORVA_BINARY, {"-L", "no-such.viv"}).peak_rss_kb;
  return kb;
}

// -L or -l of `count` members: korva and the plain program alternate, so that
// both meet the same machine; their outputs must agree byte for byte.
void list_against_plain(benchmark::State& state, const char* word) {
  const size_t count = static_cast<size_t>(state.range(0));
  const std::string archive = one_byte_archive(count);
  std::vector<double> korva_s, plain_s, ratios;
  uint64_t peak_kb = 0, faults = 0;
  for (auto _ : state) {
    const auto k = run(KORVA_BINARY, {word, archive});
    const auto p = run(KORVA_PLAIN_LISTER, {word, archive});
    if (k.exit_code != 0 || p.exit_code != 0 || k.out != p.out) {
      state.SkipWithError("korva and the plain program printed different listings");
      return;
    }
    korva_s.push_back(k.seconds);
    plain_s.push_back(p.seconds);
    ratios.push_back(k.seconds / p.seconds);
    peak_kb = std::max(peak_kb, k.peak_rss_kb);
    faults = k.minor_faults;
    state.SetIterationTime(k.seconds);
  }
  const double n = static_cast<double>(count);
  state.counters["korva_s"] = median(korva_s);
  state.counters["plain_s"] = median(plain_s);
  state.counters["time_vs_plain"] = median(ratios);
  state.counters["ns_per_member"] = median(korva_s) * 1e9 / n;
  state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["bytes_per_entry"] = static_cast<double>(peak_kb - std::min(peak_kb, empty_run_peak_kb())) * 1024.0 /
                                      n;
  state.counters["minor_faults"] = static_cast<double>(faults);
}

void BM_ListProcess_names(benchmark::State& state) { list_against_plain(state, "-L"); }
void BM_ListProcess_detailed(benchmark::State& state) { list_against_plain(state, "-l"); }

// +v converts to the aligned form and -v back: each run rewrites every member.
void BM_ListProcess_convert(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const std::string source = one_byte_archive(count);
  const std::string archive = numbered("convert-", count, ".viv");
  fs::copy_file(scratch() / source, scratch() / archive, fs::copy_options::overwrite_existing);
  std::vector<double> seconds;
  uint64_t peak_kb = 0, faults = 0;
  bool aligned = false;
  for (auto _ : state) {
    fs::remove(scratch() / (archive + ".bak"));
    const auto r = run(KORVA_BINARY, {aligned ? "-v" : "+v", archive});
    aligned = !aligned;
    if (r.exit_code != 0) {
      state.SkipWithError("the conversion failed");
      return;
    }
    seconds.push_back(r.seconds);
    peak_kb = std::max(peak_kb, r.peak_rss_kb);
    faults = r.minor_faults;
    state.SetIterationTime(r.seconds);
  }
  fs::remove(scratch() / archive);
  fs::remove(scratch() / (archive + ".bak"));
  state.counters["ns_per_member"] = median(seconds) * 1e9 / static_cast<double>(count);
  state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["minor_faults"] = static_cast<double>(faults);
}

BENCHMARK(BM_ListProcess_names)
    ->Name("ListProcess/names")
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListProcess_detailed)
    ->Name("ListProcess/detailed")
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListProcess_convert)
    ->Name("ListProcess/convert")
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListProcess_names)
    ->Name("BigListProcess/names")
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListProcess_detailed)
    ->Name("BigListProcess/detailed")
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListProcess_convert)
    ->Name("BigListProcess/convert")
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// `-e @list` or `-d @list` naming every member of an archive of as many, for
// `names` and for four times as many in the same iteration: linear batches
// take about four times as long.
void list_batch(benchmark::State& state, const char* word) {
  const size_t small = static_cast<size_t>(state.range(0));
  std::vector<double> small_s, large_s, ratios;
  for (auto _ : state) {
    double took[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
      const size_t count = which == 0 ? small : 4 * small;
      const fs::path dir = scratch() / numbered("batch-", count);
      fs::remove_all(dir);
      fs::create_directories(dir);
      fs::copy_file(scratch() / one_byte_archive(count), dir / "a.viv");
      std::ofstream list(dir / "names.lst", std::ios::binary);
      for (size_t i = 0; i < count; ++i) list << "m" << i << ".fsh\n";
      list.close();
      const auto r = run(KORVA_BINARY, {word, "a.viv", "@names.lst"}, dir);
      if (r.exit_code != 0) {
        state.SkipWithError("the batch failed");
        return;
      }
      took[which] = r.seconds;
      fs::remove_all(dir);
    }
    small_s.push_back(took[0]);
    large_s.push_back(took[1]);
    ratios.push_back(took[1] / took[0]);
    state.SetIterationTime(took[0] + took[1]);
  }
  state.counters["names_s"] = median(small_s);
  state.counters["names_x4_s"] = median(large_s);
  state.counters["x4_time_ratio"] = median(ratios);
}

void BM_ListBatch_extract(benchmark::State& state) { list_batch(state, "-e"); }
void BM_ListBatch_delete(benchmark::State& state) { list_batch(state, "-d"); }

BENCHMARK(BM_ListBatch_extract)
    ->Name("ListBatch/extract")
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBatch_delete)
    ->Name("ListBatch/delete")
    ->Arg(2000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
