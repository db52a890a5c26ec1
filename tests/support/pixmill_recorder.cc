// A stand-in for the image tool on Windows, where WinExec needs a real program:
// appends its arguments as one line to "<its own path without .exe>.txt".
// Runs started at once take turns through a lock folder, so that their lines
// never mix.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

int _dowildcard = 0;

int main(int argc, char** argv) {
  if (argc < 1) return 2;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line.push_back(' ');
    line += argv[i];
  }
  line.push_back('\n');

  std::string self = argv[0];
  if (self.size() > 4) {
    std::string tail = self.substr(self.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (tail == ".exe") self.resize(self.size() - 4);
  }
  const std::string record = self + ".txt";
  const std::filesystem::path lock = self + ".lock";

  std::error_code ec;
  for (int wait = 0; wait < 5000 && !std::filesystem::create_directory(lock, ec); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FILE* out = std::fopen(record.c_str(), "ab");
  bool written = out && std::fwrite(line.data(), 1, line.size(), out) == line.size();
  if (out && std::fclose(out) != 0) written = false;
  std::filesystem::remove(lock, ec);
  return written ? 0 : 1;
}
