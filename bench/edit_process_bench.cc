// Whole runs of the edits that compress many members, and of a rebuild that
// copies one huge stored member: `+a` of the corpus files and of 2,000 small
// files with KORVA_THREADS=1 against the default thread count (the two runs
// interleaved, so that both see the same machine), the archives compared byte
// for byte; and the peak memory of rebuilding an archive whose one member is
// 3 GiB (a sparse file), which streams through a small buffer; and packing
// 2,000 small files as they are, then extracting them, with no codec at all.
//
// Each iteration runs both variants once; the counters are medians over the
// iterations (seconds, CPU seconds, minor faults, peak memory) and the ratio of
// the medians. The huge case is named so that CI's filter leaves it out; ask
// for it with --benchmark_filter=HugeStoredMember. The thread comparisons run
// in /dev/shm where there is one; the huge archive lies in the temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/testing.h"
#include "support/archive_builder.h"

namespace fs = std::filesystem;

namespace {

using korva::bench::median;
using korva::bench::numbered;
using korva::bench::read_all;
using korva::bench::write_all;

fs::path scratch() {
  static const fs::path dir = korva::bench::scratch_dir("korva-edit-bench");
  return dir;
}

/// Where the thread comparisons run: in memory where it can be, so that the
/// rebuild's flush to the disk does not hide the work.
fs::path memory_scratch() {
  static const fs::path dir = korva::bench::memory_scratch_dir("korva-edit-bench");
  return dir;
}

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  for (const fs::path& p : korva::bench::corpus_paths()) files.push_back(p.string());
  return files;
}

korva::platform::ProcessResult run_korva(const fs::path& cwd, const std::vector<std::string>& args,
                                         const std::vector<std::string>& env) {
  korva::platform::ProcessOptions options;
  options.program = KORVA_BINARY;
  options.args = args;
  options.cwd = cwd.string();
  options.env = env;
  return korva::platform::run_process(options);
}

struct Samples {
  std::vector<double> seconds, cpu, faults, rss_mb;
  void add(const korva::platform::ProcessResult& r) {
    seconds.push_back(r.seconds);
    cpu.push_back(r.cpu_seconds);
    faults.push_back(static_cast<double>(r.minor_faults));
    rss_mb.push_back(static_cast<double>(r.peak_rss_kb) / 1024.0);
  }
  void report(benchmark::State& state, const char* tag) const {
    const std::string t = tag;
    state.counters[t + "_s"] = median(seconds);
    state.counters[t + "_cpu_s"] = median(cpu);
    state.counters[t + "_faults"] = median(faults);
    state.counters[t + "_rss_MB"] = median(rss_mb);
  }
};

/// `+a` of `files` into a fresh empty archive, once with one thread and once
/// with the default, per iteration; the archives must be the same bytes.
void add_with_and_without_threads(benchmark::State& state, const std::vector<std::string>& files,
                                  const std::string& label) {
  const fs::path one_dir = memory_scratch() / (label + "-1");
  const fs::path all_dir = memory_scratch() / (label + "-all");
  const std::string empty = korva::test::build_archive(korva::test::Form::Plain, {});
  std::vector<std::string> args = {"+a", "p.viv"};
  args.insert(args.end(), files.begin(), files.end());
  Samples one, all;
  for (auto _ : state) {
    for (const fs::path& dir : {one_dir, all_dir}) {
      fs::create_directories(dir);
      fs::remove(dir / "p.viv.bak");
      write_all(dir / "p.viv", empty);
    }
    const auto r1 = run_korva(one_dir, args, {"KORVA_THREADS=1"});
    const auto rn = run_korva(all_dir, args, {});
    if (r1.exit_code != 0 || rn.exit_code != 0) {
      state.SkipWithError("korva +a failed");
      break;
    }
    // A file that was not found is no failure to korva: an archive that
    // stayed empty is one here.
    if (read_all(one_dir / "p.viv") == empty) {
      state.SkipWithError("nothing was added");
      break;
    }
    if (r1.out != rn.out || read_all(one_dir / "p.viv") != read_all(all_dir / "p.viv")) {
      state.SkipWithError("the archive or the output differs between thread counts");
      break;
    }
    one.add(r1);
    all.add(rn);
    state.SetIterationTime(rn.seconds);
  }
  one.report(state, "threads1");
  all.report(state, "default");
  const double base = median(one.seconds);
  state.counters["time_vs_threads1"] = base > 0 ? median(all.seconds) / base : 0;
  fs::remove_all(one_dir);
  fs::remove_all(all_dir);
}

void BM_CorpusAddThreads(benchmark::State& state) {
  const std::vector<std::string> files = corpus_files();
  if (files.empty()) {
    state.SkipWithError("no corpus: set KORVA_BENCH_CORPUS (make bench does)");
    return;
  }
  add_with_and_without_threads(state, files, "corpus");
}
BENCHMARK(BM_CorpusAddThreads)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Small text files, each of its own words, so that every one is compressed.
std::vector<std::string> small_files(size_t count) {
  const fs::path tree = memory_scratch() / numbered("small-", count);
  std::vector<std::string> paths;
  static const char* const kWords[] = {"member", "archive", "stream", "window", "table", "copy", "literal", "index"};
  std::mt19937 rng(7);
  const bool made = fs::exists(tree);
  fs::create_directories(tree);
  for (size_t i = 0; i < count; ++i) {
    const fs::path path = tree / numbered("f", i, ".txt");
    paths.push_back(path.string());
    if (made) continue;
    std::string text;
    const size_t size = 2000 + rng() % 14000;
    while (text.size() < size) text.append(kWords[rng() % 8]).append(rng() % 7 ? " " : "\n");
    write_all(path, text);
  }
  return paths;
}

void BM_AddSmallFilesThreads(benchmark::State& state) {
  add_with_and_without_threads(state, small_files(static_cast<size_t>(state.range(0))), "small");
}
BENCHMARK(BM_AddSmallFilesThreads)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Stored files of `size` bytes each, of noise, in a folder of their own.
fs::path stored_files(size_t count, size_t size) {
  const fs::path tree = memory_scratch() / numbered("stored-", count);
  if (fs::exists(tree)) return tree;
  fs::create_directories(tree);
  std::mt19937 rng(11);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < count; ++i) {
    for (char& c : bytes) c = static_cast<char>(rng());
    write_all(tree / numbered("f", i, ".dat"), bytes);
  }
  return tree;
}

/// Packing many small files as they are (`-n`, then `-a` of them all) and
/// extracting them again into an empty folder: what each loose file and each
/// member costs the file system, with no codec in the way.
void BM_PackAndExtractStoredFiles(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const fs::path tree = stored_files(count, 10000);
  const fs::path archive = memory_scratch() / "stored.viv";
  const fs::path out = memory_scratch() / "stored-out";
  Samples pack, extract;
  for (auto _ : state) {
    fs::remove(archive);
    fs::remove(archive.string() + ".bak");
    fs::remove_all(out);
    fs::create_directories(out);
    const auto made = run_korva(tree, {"-n", archive.string()}, {});
    const auto added = run_korva(tree, {"-a", archive.string(), "*"}, {});
    const auto taken = run_korva(out, {"-e", archive.string(), "*"}, {});
    if (made.exit_code != 0 || added.exit_code != 0 || taken.exit_code != 0) {
      state.SkipWithError("korva -n, -a or -e failed");
      break;
    }
    const std::string first = numbered("f", size_t{0}, ".dat");
    const std::string last = numbered("f", count - 1, ".dat");
    if (read_all(out / first) != read_all(tree / first) || read_all(out / last) != read_all(tree / last)) {
      state.SkipWithError("an extracted file differs from the one packed");
      break;
    }
    korva::platform::ProcessResult both = added;
    both.seconds += made.seconds;
    both.cpu_seconds += made.cpu_seconds;
    pack.add(both);
    extract.add(taken);
    state.SetIterationTime(both.seconds + taken.seconds);
  }
  pack.report(state, "pack");
  extract.report(state, "extract");
  fs::remove_all(out);
  fs::remove(archive);
  fs::remove(archive.string() + ".bak");
}
BENCHMARK(BM_PackAndExtractStoredFiles)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond);

/// An archive whose one stored member is `bytes` long: a sparse file, so that
/// making it costs nothing; the rebuild reads and writes every byte.
void BM_RebuildHugeStoredMember(benchmark::State& state) {
  const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
  const fs::path dir = scratch() / "huge";
  fs::create_directories(dir);
  std::string head = "BIGF";
  korva::test::put_be32(&head, 0);
  korva::test::put_be32(&head, 1);
  korva::test::put_be32(&head, 0);
  const std::string name = "huge.bin";
  const uint32_t dataoff = static_cast<uint32_t>(16 + 8 + name.size() + 1);
  korva::test::put_be32(&head, dataoff);
  korva::test::put_be32(&head, static_cast<uint32_t>(bytes));
  head += name;
  head.push_back('\0');
  korva::test::set_be32(&head, 4, static_cast<uint32_t>(dataoff + bytes));
  korva::test::set_be32(&head, 12, dataoff);
  Samples rebuild;
  for (auto _ : state) {
    fs::remove(dir / "h.viv.bak");
    write_all(dir / "h.viv", head);
    fs::resize_file(dir / "h.viv", dataoff + bytes);
    // To the plain form again: the same size, every byte copied.
    const auto r = run_korva(dir, {"-v", "h.viv"}, {});
    if (r.exit_code != 0 || fs::file_size(dir / "h.viv") != dataoff + bytes) {
      state.SkipWithError("the rebuild failed");
      break;
    }
    rebuild.add(r);
    state.SetIterationTime(r.seconds);
  }
  rebuild.report(state, "rebuild");
  state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / std::max(median(rebuild.seconds), 1e-9);
  fs::remove_all(dir);
}
BENCHMARK(BM_RebuildHugeStoredMember)->Arg(3072)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
