// Archive scaling: open-and-list time by member count, rebuild time and peak
// memory by archive size (against a plain file copy of the same archive), and
// adding and deleting many loose files.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/listings.h"
#include "base/console_log.h"
#include "bench_support.h"
#include "korva/archive.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "support/archive_builder.h"

namespace fs = std::filesystem;

namespace {

using korva::bench::numbered;

fs::path scratch() {
  static const fs::path dir = korva::bench::scratch_dir("korva-bench");
  return dir;
}

/// A plain archive of `count` members of `member_size` bytes each (name "m<i>.fsh").
fs::path make_archive(const std::string& file, size_t count, size_t member_size) {
  fs::path path = scratch() / file;
  if (fs::exists(path)) return path;
  std::string head = "BIGF";
  korva::test::put_be32(&head, 0);
  korva::test::put_be32(&head, static_cast<uint32_t>(count));
  korva::test::put_be32(&head, 0);
  std::vector<std::string> names;
  size_t dir_size = 16;
  for (size_t i = 0; i < count; ++i) {
    names.push_back(numbered("m", i, ".fsh"));
    dir_size += 9 + names.back().size();
  }
  uint64_t offset = dir_size;
  for (size_t i = 0; i < count; ++i) {
    korva::test::put_be32(&head, static_cast<uint32_t>(offset));
    korva::test::put_be32(&head, static_cast<uint32_t>(member_size));
    head += names[i];
    head.push_back('\0');
    offset += member_size;
  }
  korva::test::set_be32(&head, 4, static_cast<uint32_t>(offset));
  korva::test::set_be32(&head, 12, static_cast<uint32_t>(dir_size));
  std::ofstream out(path, std::ios::binary);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  std::string member(member_size, '\0');
  uint32_t x = 1;
  for (size_t i = 0; i < count; ++i) {
    for (char& c : member) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    out.write(member.data(), static_cast<std::streamsize>(member.size()));
  }
  return path;
}

void BM_OpenAndList(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const fs::path path = make_archive(numbered("list-", count, ".viv"), count, 16);
  std::string sink;
  korva::ConsoleLog log([&sink](std::string_view text) { sink.append(text); });
  for (auto _ : state) {
    sink.clear();
    korva::Archive archive(&log);
    archive.open(path.string());
    korva::list_contents(archive, path.string(), log, false);
    archive.close();
    benchmark::DoNotOptimize(sink.size());
  }
  state.counters["ns_per_member"] =
      benchmark::Counter(static_cast<double>(count),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenAndList)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

korva::platform::ProcessResult run(const std::vector<std::string>& args, const std::string& program = KORVA_BINARY) {
  korva::platform::ProcessOptions options;
  options.program = program;
  options.args = args;
  options.cwd = scratch().string();
  return korva::platform::run_process(options);
}

// Converting between the plain and aligned forms rewrites every byte of the
// archive; members are stored as they are, so the rebuild is a copy.
void BM_RebuildStored(benchmark::State& state) {
  const size_t megabytes = static_cast<size_t>(state.range(0));
  const std::string name = numbered("rebuild-", megabytes, ".viv");
  const fs::path path = make_archive(name, megabytes, 1 << 20);
  double korva_seconds = 0, copy_seconds = 0, synced_seconds = 0;
  uint64_t peak_kb = 0;
  bool aligned = false;
  for (auto _ : state) {
    auto r = run({aligned ? "-v" : "+v", name});
    aligned = !aligned;
    korva_seconds += r.seconds;
    peak_kb = std::max(peak_kb, r.peak_rss_kb);
    auto c = run({name, "copy.viv"}, "/bin/cp");
    copy_seconds += c.seconds;
    // The rebuild flushes its new file to the disk before it replaces anything;
    // a copy that does the same is the fair yardstick.
    auto s = run({"-c", "cp \"$0\" copy.viv && sync copy.viv", name}, "/bin/sh");
    synced_seconds += s.seconds;
    state.SetIterationTime(r.seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = static_cast<double>(megabytes) * n / korva_seconds;
  state.counters["cp_MB_per_s"] = static_cast<double>(megabytes) * n / copy_seconds;
  state.counters["time_vs_cp"] = korva_seconds / copy_seconds;
  state.counters["time_vs_cp_sync"] = korva_seconds / synced_seconds;
  state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1024.0;
  fs::remove(scratch() / "copy.viv");
  fs::remove(scratch() / (name + ".bak"));
}
BENCHMARK(BM_RebuildStored)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// Adds `count` small files with one "**" pattern to a new archive, then deletes
// half of them by mask.
void BM_AddAndDelete(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const fs::path tree = scratch() / numbered("tree-", count);
  if (!fs::exists(tree)) {
    for (size_t i = 0; i < count; ++i) {
      fs::path dir = tree / numbered("d", i / 500);
      fs::create_directories(dir);
      std::ofstream(dir / numbered(i % 2 ? "odd" : "even", i, ".txt")) << "member " << i << " bytes\n";
    }
  }
  double add_seconds = 0, delete_seconds = 0;
  for (auto _ : state) {
    fs::remove(scratch() / "many.viv");
    fs::remove(scratch() / "many.viv.bak");
    run({"-n", "many.viv"});
    auto added = run({"-s", "-a", "many.viv", tree.filename().string() + "/**"});
    auto deleted = run({"-s", "-d", "many.viv", "odd*"});
    add_seconds += added.seconds;
    delete_seconds += deleted.seconds;
    state.SetIterationTime(added.seconds + deleted.seconds);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["add_s"] = add_seconds / n;
  state.counters["delete_s"] = delete_seconds / n;
}
BENCHMARK(BM_AddAndDelete)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

/// An archive of the corpus in compressed members of 1 MiB of input each, made
/// once through the library; empty without a corpus.
fs::path corpus_archive() {
  static const fs::path path = [] {
    const std::vector<fs::path> files = korva::bench::corpus_paths();
    if (files.empty()) return fs::path();
    const fs::path made = scratch() / "corpus.big";
    fs::remove(made);
    korva::Archive archive;
    if (archive.create(made.string()) != korva::Error::Ok) return fs::path();
    constexpr size_t kPiece = size_t{1} << 20;
    for (const fs::path& file : files) {
      const std::string bytes = korva::bench::read_all(file);
      for (size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::string piece = bytes.substr(at, kPiece);
        archive.add(file.filename().string() + "/" + std::to_string(at / kPiece),
                    std::vector<uint8_t>(piece.begin(), piece.end()), korva::Storage::Compressed);
      }
    }
    return archive.save() == korva::Error::Ok ? made : fs::path();
  }();
  return path;
}

/// The whole check of an archive of the corpus (every stream decoded): on one
/// thread (Arg 1) and on every core (Arg 0), in the same process.
void BM_CheckCorpusArchive(benchmark::State& state) {
  const fs::path path = corpus_archive();
  if (path.empty()) {
    state.SkipWithError("no corpus: KORVA_BENCH_CORPUS is not set");
    return;
  }
  korva::CheckOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  uint64_t stored = 0;
  for (auto _ : state) {
    korva::Archive archive;
    archive.open(path.string());
    std::vector<korva::ArchiveProblem> problems;
    archive.check(&problems, options);
    if (!problems.empty()) state.SkipWithError("the corpus archive is not sound");
    stored = archive.header().file_length;
  }
  state.SetBytesProcessed(static_cast<int64_t>(stored) * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CheckCorpusArchive)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
