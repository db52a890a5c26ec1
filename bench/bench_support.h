#pragma once
// What the benchmark programs share: scratch folders, the corpus's files,
// whole-file reads and writes, and medians.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace korva::bench {

namespace fs = std::filesystem;

/// A folder of the benchmark's own in the system's temporary folder.
inline fs::path scratch_dir(const char* name) {
  fs::path d = fs::temp_directory_path() / name;
  fs::create_directories(d);
  return d;
}

/// The same in memory where it can be (KORVA_BENCH_SCRATCH when set, else
/// /dev/shm where it exists), so that the disk does not blur whole-process
/// figures; else in the temporary folder.
inline fs::path memory_scratch_dir(const char* name) {
  std::error_code ec;
  fs::path base;
  if (const char* chosen = std::getenv("KORVA_BENCH_SCRATCH")) {
    base = chosen;
  } else if (fs::is_directory("/dev/shm", ec)) {
    base = "/dev/shm";
  } else {
    return scratch_dir(name);
  }
  fs::path d = base / name;
  if (fs::create_directories(d, ec) || fs::is_directory(d, ec)) return d;
  return scratch_dir(name);
}

// Built by appending: GCC 12 misreads "text" + std::to_string(i) as an overlapping copy.
inline std::string numbered(const char* prefix, size_t i, const char* suffix = "") {
  std::string s = prefix;
  s.append(std::to_string(i)).append(suffix);
  return s;
}

inline std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The corpus files (the folder KORVA_BENCH_CORPUS names), sorted by name, as
/// absolute paths (korva may run in another folder); none when it is not set.
inline std::vector<fs::path> corpus_paths() {
  std::vector<fs::path> paths;
  const char* dir = std::getenv("KORVA_BENCH_CORPUS");
  if (dir == nullptr || !fs::is_directory(dir)) return paths;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename() != "MANIFEST.txt")
      paths.push_back(fs::absolute(entry.path()));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace korva::bench
