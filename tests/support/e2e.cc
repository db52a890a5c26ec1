/*
 * Gives the end-to-end tests a scratch directory, a way to start korva in it, and helpers that
 * build the files and text to compare with. A test fills a TempDir and calls run_korva, which
 * passes the directory's path to run_korva_in; that one turns the RunOptions into a
 * platform::ProcessOptions, runs the process and moves its output into a RunResult. Expected text
 * goes through nl before it is compared, since the output keeps the platform's line ends. Windows
 * and POSIX differ in line ends, exit codes and search paths; the _WIN32 branches settle that.
 */
#include "support/e2e.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

#include "app/command_line.h"
#include "platform/platform.h"
#include "platform/testing.h"

namespace fs = std::filesystem;

#ifdef _WIN32
// Test filters such as "Extract.*" must reach the tests as typed.
int _dowildcard = 0;
#endif

namespace korva::test {

TempDir::TempDir() {
  // The counter tells apart the directories of one process, from several threads too; the random
  // number tells apart test processes running at once.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("korva-test-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1)));
    std::error_code ec;
    // create_directory returns false for a name that is already there, so an existing directory is
    // never taken over and the loop tries another name.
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
    // permissions follows links, so a link to a folder is passed over, or its target outside the
    // directory would change. The rights are added before the iterator steps into the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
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
  // symlink_status does not follow a link, so one whose target is gone still counts as existing.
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
  // A value above 127 keeps its eight bits: 0xFB becomes -5 where char is signed.
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

std::string korva_binary() { return KORVA_BINARY; }
std::string fixtures_dir() { return KORVA_FIXTURES; }
// The banner as the user sees it, written out here rather than taken from
// the program: code page 437 box lines of 69 bytes each.
std::string expected_banner() {
  static const char kBanner[] =
      "\xC9"
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
      "\xBB\n"
      "\xBA              KORVA BIGF/RefPack tool (c) 2026 the KORVA developers\xBA\n"
      "\xC8"
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
      "\xBC\n";
  return nl(kBanner);
}

#ifdef _WIN32
int shown_exit(int code) { return code; }

// Takes text with bare "\n" and must be applied once: a second pass would make "\r\r\n" of each
// line end.
std::string nl(const std::string& text) {
  std::string converted;
  converted.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    if (c == '\n') converted.push_back('\r');
    converted.push_back(c);
  }
  return converted;
}
#else
// POSIX passes a parent only the low eight bits, so 256 shows as 0.
int shown_exit(int code) { return code & 0xFF; }

std::string nl(const std::string& text) { return text; }
#endif

std::string sep() { return std::string(1, platform::path_separator()); }

std::string search_path(const std::vector<std::string>& folders) {
#ifdef _WIN32
  const char between = ';';
#else
  const char between = ':';
#endif
  std::string list;
  for (const std::string& folder : folders) {
    // No separator goes before the first folder: an empty entry in a POSIX search path means the
    // current folder.
    if (!list.empty()) list.push_back(between);
    list += folder;
  }
  return list;
}

// Both recorders drop ".exe" from their own path and add ".txt", so this name must follow the
// tool's.
fs::path pixmill_record(const fs::path& folder) { return folder / "pixmill.txt"; }

void install_pixmill_recorder(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path tool = folder / "pixmill.exe";
#ifdef _WIN32
  fs::copy_file(KORVA_PIXMILL_RECORDER, tool, fs::copy_options::overwrite_existing);
#else
  // The record sits next to the script: "${0%.exe}" is the tool's own path
  // without its extension.
  write_file(tool, "#!/bin/sh\necho \"$@\" >> \"${0%.exe}.txt\"\n");
  // write_file makes a plain file; without the execute bit the script could not be started.
  fs::permissions(tool, fs::perms::owner_all);
#endif
}

RunResult run_korva(const TempDir& dir, const std::vector<std::string>& args, const RunOptions& options) {
  return run_korva_in(dir.path(), args, options);
}

RunResult run_korva_in(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                       const RunOptions& options) {
  platform::ProcessOptions process;
  process.program = korva_binary();
  process.args = args;
  process.cwd = cwd.string();
  process.env = options.env;
  process.file_size_limit = options.file_size_limit;
  process.address_space_limit = options.address_space_limit;
  process.kill_when = options.kill_when;
  process.stop = options.stop;
  process.stop_signal = options.stop_signal;
  process.on_error_output = options.on_error_output;
  process.reader_gone = options.reader_gone;
  platform::ProcessResult r = platform::run_process(process);
  RunResult result;
  result.out = std::move(r.out);
  result.err = std::move(r.err);
  result.code = r.exit_code;
  result.killed = r.killed;
  return result;
}

}  // namespace korva::test
