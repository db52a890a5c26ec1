#include "support/e2e.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "app/command_line.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace korva::test {

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate =
        base / ("korva-test-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders made read-only by a test must not keep their files.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& data) const {
  fs::path target = path_ / name;
  fs::create_directories(target.parent_path());
  write_file(target, data);
}

std::string TempDir::read(const std::string& name) const { return read_file(path_ / name); }

bool TempDir::exists(const std::string& name) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path_ / name, ec));
}

std::vector<std::string> TempDir::files() const {
  std::vector<std::string> found;
  for (auto& entry : fs::recursive_directory_iterator(path_)) {
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), path_).generic_string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

std::string korva_binary() { return KORVA_BINARY; }
std::string fixtures_dir() { return KORVA_FIXTURES; }
std::string expected_banner() { return banner_text(); }

int shown_exit(int code) { return code & 0xFF; }

RunResult run_korva(const TempDir& dir, const std::vector<std::string>& args, const RunOptions& options) {
  platform::ProcessOptions process;
  process.program = korva_binary();
  process.args = args;
  process.cwd = dir.str();
  process.env = options.env;
  process.file_size_limit = options.file_size_limit;
  process.kill_when = options.kill_when;
  platform::ProcessResult r = platform::run_process(process);
  RunResult result;
  result.out = std::move(r.out);
  result.err = std::move(r.err);
  result.code = r.exit_code;
  result.killed = r.killed;
  return result;
}

}  // namespace korva::test
