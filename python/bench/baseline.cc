// The C++ side of python_bench.py: the calls that the Python module makes,
// through the C++ API, timed around the calls alone as the Python side is.
//
//   korva_python_bench_baseline codec FILE...   encode every file, then decode every stream
//   korva_python_bench_baseline list ARCHIVE    open the archive and list its members
//
// Prints the seconds of each step on one line ("encode 0.123 decode 0.045").
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <korva/archive.h>
#include <korva/refpack.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!korva::refpack_encode(inputs[i].data(), inputs[i].size(), &streams[i])) return 1;
  }
  const double encode = seconds_since(start);
  std::vector<uint8_t> decoded;
  start = std::chrono::steady_clock::now();
  for (const std::vector<uint8_t>& stream : streams) {
    if (!korva::refpack_decode(stream.data(), stream.size(), &decoded)) return 1;
  }
  const double decode = seconds_since(start);
  std::printf("encode %.6f decode %.6f\n", encode, decode);
  return 0;
}

int list(const char* path) {
  const auto start = std::chrono::steady_clock::now();
  korva::Archive archive;
  if (archive.open(path) != korva::Error::Ok) return 1;
  const std::vector<korva::ArchiveMember> members = archive.members();
  const double took = seconds_since(start);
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
