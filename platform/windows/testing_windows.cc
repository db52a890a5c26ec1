// The Windows side of what only the tests and the benchmarks need.
#define PSAPI_VERSION 2
#include "platform/windows/windows_api.h"
// After the Windows types it uses.
#include <psapi.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "base/ascii.h"
#include "platform/testing.h"
#include "platform/windows/wide_paths.h"

namespace korva::platform {

std::string current_directory() { return working_directory(); }

bool change_directory(const std::string& dir) { return SetCurrentDirectoryW(system_path(dir).c_str()) != 0; }

namespace {

/// One argument as the C runtime's command-line parser reads it back.
void append_quoted(std::string* line, const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    *line += arg;
    return;
  }
  *line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line->append(backslashes * 2 + 1, '\\');
    } else {
      line->append(backslashes, '\\');
    }
    backslashes = 0;
    line->push_back(c);
  }
  line->append(backslashes * 2, '\\');
  *line += '"';
}

bool same_name(const std::string& a, const std::string& b) { return equal_ignoring_ascii_case(a, b); }

std::string variable_name(const std::string& entry) {
  // Hidden per-drive entries such as "=C:=C:\x" begin with "=".
  const size_t eq = entry.find('=', 1);
  return entry.substr(0, eq);
}

/// This process's environment with `extra` added; names compare without case.
std::string environment_block(const std::vector<std::string>& extra) {
  std::string block;
  char* strings = GetEnvironmentStringsA();
  if (strings) {
    for (const char* p = strings; *p; p += std::strlen(p) + 1) {
      const std::string entry = p;
      bool replaced = false;
      for (const std::string& e : extra) {
        if (same_name(variable_name(e), variable_name(entry))) replaced = true;
      }
      if (!replaced) {
        block += entry;
        block.push_back('\0');
      }
    }
    FreeEnvironmentStringsA(strings);
  }
  for (const std::string& e : extra) {
    block += e;
    block.push_back('\0');
  }
  block.push_back('\0');
  return block;
}

void drain(HANDLE pipe, std::string* into) {
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into->append(buffer, n);
}

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  if (!CreatePipe(&out_read, &out_write, &inheritable, 0) || !CreatePipe(&err_read, &err_write, &inheritable, 0)) {
    result.err = "CreatePipe failed with error " + std::to_string(GetLastError());
    if (out_read) CloseHandle(out_read);
    if (out_write) CloseHandle(out_write);
    return result;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);

  std::string command_line;
  append_quoted(&command_line, options.program);
  for (const std::string& arg : options.args) {
    command_line.push_back(' ');
    append_quoted(&command_line, arg);
  }
  std::string environment = environment_block(options.env);

  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);

  auto began = std::chrono::steady_clock::now();
  BOOL created = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    began = std::chrono::steady_clock::now();
    created = CreateProcessA(options.program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                             environment.data(), options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup,
                             &process);
    error = created ? 0 : GetLastError();
    // Now and then Wine cannot set up a new process (its start-up on the host
    // side fails) and says only ERROR_INTERNAL_ERROR. The program never reached
    // its own code then, so starting it again is safe.
    if (created || error != ERROR_INTERNAL_ERROR) break;
    Sleep(20 * (attempt + 1));
  }
  CloseHandle(out_write);
  CloseHandle(err_write);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!created) {
    // Said where a caller's failure message will show it.
    result.err = "CreateProcess failed with error " + std::to_string(error);
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
  }
  result.started = true;
  CloseHandle(process.hThread);

  // Both streams are read at once: a child that fills one pipe while its
  // parent waits on the other would never end.
  std::thread err_reader(drain, err_read, &result.err);
  std::thread out_reader(drain, out_read, &result.out);
  if (options.kill_when) {
    while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT) {
      if (options.kill_when()) {
        TerminateProcess(process.hProcess, 1);
        result.killed = true;
        break;
      }
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  out_reader.join();
  err_reader.join();
  CloseHandle(out_read);
  CloseHandle(err_read);

  DWORD code = 0;
  if (GetExitCodeProcess(process.hProcess, &code)) {
    result.exit_code = static_cast<int>(code);
  } else {
    result.err += "GetExitCodeProcess failed with error " + std::to_string(GetLastError());
  }
  PROCESS_MEMORY_COUNTERS memory;
  std::memset(&memory, 0, sizeof memory);
  if (GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
    result.peak_rss_kb = static_cast<uint64_t>(memory.PeakWorkingSetSize) / 1024;
    result.minor_faults = memory.PageFaultCount;
  }
  FILETIME began_at, exited, kernel, user;
  if (GetProcessTimes(process.hProcess, &began_at, &exited, &kernel, &user)) {
    auto ticks = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    result.cpu_seconds = static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
  }
  CloseHandle(process.hProcess);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return result;
}

bool start_of_a_non_program_fails(const std::string& path) {
  std::wstring command = L"\"" + system_path(path) + L"\"";
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return true;
  }
  TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return false;
}

// Windows has no call that swaps two names in one step.
struct EntrySwapper::Running {};

EntrySwapper::~EntrySwapper() { stop(); }

bool EntrySwapper::start(const std::string&, const std::string&) { return false; }

uint64_t EntrySwapper::stop() { return 0; }

}  // namespace korva::platform
