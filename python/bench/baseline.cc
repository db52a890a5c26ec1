// The C++ side of python_bench.py: the calls that the Python module makes,
// through the C++ API, timed around the calls alone as the Python side is.
//
//   korva_python_bench_baseline codec FILE...   encode every file, then decode every stream
//   korva_python_bench_baseline list ARCHIVE    open the archive and list its members
//
// Prints the CPU seconds of the calling thread in each step on one line
// ("encode 0.123 decode 0.045"): on a machine that others share, the time
// the thread ran, not the time it waited, is what the two sides can compare.
#include <time.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <korva/archive.h>
#include <korva/refpack.h>

namespace {

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int codec(int count, char** paths) {
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 0; i < count; ++i) {
    std::ifstream in(paths[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", paths[i]);
      return 1;
    }
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::vector<uint8_t>> streams(inputs.size());
  // One untimed pass first: the encoder keeps tables per thread, sized for
  // the largest input so far, which the Python side has warm by then too.
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!korva::refpack_encode(inputs[i].data(), inputs[i].size(), &streams[i])) return 1;
  }
  // Each result is dropped before the next call, as on the Python side.
  double start = thread_seconds();
  for (const std::vector<uint8_t>& input : inputs) {
    std::vector<uint8_t> stream;
    if (!korva::refpack_encode(input.data(), input.size(), &stream)) return 1;
  }
  const double encode = thread_seconds() - start;
  // A new vector for each stream, as each call of korva.decompress has, and
  // again one untimed pass first.
  for (const std::vector<uint8_t>& stream : streams) {
    std::vector<uint8_t> decoded;
    if (!korva::refpack_decode(stream.data(), stream.size(), &decoded)) return 1;
  }
  start = thread_seconds();
  for (const std::vector<uint8_t>& stream : streams) {
    std::vector<uint8_t> decoded;
    if (!korva::refpack_decode(stream.data(), stream.size(), &decoded)) return 1;
  }
  const double decode = thread_seconds() - start;
  std::printf("encode %.6f decode %.6f\n", encode, decode);
  return 0;
}

int list(const char* path) {
  // Untimed once, as the Python side has its heap and the file's pages warm.
  {
    korva::Archive warm;
    if (warm.open(path) != korva::Error::Ok) return 1;
    if (warm.members().empty()) return 1;
  }
  const double start = thread_seconds();
  korva::Archive archive;
  if (archive.open(path) != korva::Error::Ok) return 1;
  const std::vector<korva::ArchiveMember> members = archive.members();
  const double took = thread_seconds() - start;
  std::printf("list %.6f members %zu\n", took, members.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "codec" && argc > 2) return codec(argc - 2, argv + 2);
  if (mode == "list" && argc == 3) return list(argv[2]);
  std::fprintf(stderr, "usage: %s codec FILE... | list ARCHIVE\n", argv[0]);
  return 2;
}
