#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.h"
#include "platform/testing.h"

extern char** environ;

namespace korva::platform {

std::string current_directory() {
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) return std::string();
  std::string path = cwd;
  std::free(cwd);
  return path;
}

bool change_directory(const std::string& dir) { return chdir(native_path(dir).c_str()) == 0; }

ProcessResult run_process(const ProcessOptions& options) {
  ProcessResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : options.env) {
      if (extra.substr(0, extra.find('=')) == key) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const std::string& extra : options.env) env_strings.push_back(extra);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings;
  arg_strings.push_back(options.program);
  for (const std::string& a : options.args) arg_strings.push_back(a);
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // A pipe whose reading end is closed before the child starts: every write
  // to it fails at once.
  int gone_pipe[2] = {-1, -1};
  if (options.reader_gone && pipe2(gone_pipe, O_CLOEXEC) == 0) {
    close(gone_pipe[0]);
    gone_pipe[0] = -1;
  }
  struct timespec began, stopped;
  clock_gettime(CLOCK_MONOTONIC, &began);
  pid_t pid = fork();
  if (pid < 0) {
    if (gone_pipe[1] >= 0) close(gone_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    return result;
  }
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd >= 0) dup2(null_fd, 0);
    if (options.reader_gone) {
      signal(SIGPIPE, SIG_DFL);
      dup2(gone_pipe[1], 1);
      dup2(gone_pipe[1], 2);
    } else {
      dup2(out_pipe[1], 1);
      dup2(err_pipe[1], 2);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    signal(SIGCHLD, SIG_DFL);
    // A child stopped by a signal that dumps core leaves no core file behind.
    struct rlimit no_core;
    no_core.rlim_cur = no_core.rlim_max = 0;
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit) {
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.address_space_limit);
      setrlimit(RLIMIT_AS, &limit);
    }
    execve(options.program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  result.started = true;
  if (gone_pipe[1] >= 0) close(gone_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  bool kill_sent = false;
  char buffer[65536];
  while (open_count > 0) {
    int timeout = options.kill_when ? 1 : -1;
    int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        if (i == 1 && options.on_error_output) options.on_error_output(result.err);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
    if (options.kill_when && !kill_sent && options.kill_when()) {
      using Stop = ProcessOptions::Stop;
      const int signal_number = options.stop_signal != 0          ? options.stop_signal
                                : options.stop == Stop::Interrupt ? SIGINT
                                : options.stop == Stop::Terminate ? SIGTERM
                                : options.stop == Stop::HangUp    ? SIGHUP
                                                                  : SIGKILL;
      kill(pid, signal_number);
      kill_sent = true;
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peak_rss_kb = static_cast<uint64_t>(usage.ru_maxrss);
  result.minor_faults = static_cast<uint64_t>(usage.ru_minflt);
  result.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  clock_gettime(CLOCK_MONOTONIC, &stopped);
  result.seconds = static_cast<double>(stopped.tv_sec - began.tv_sec) + (stopped.tv_nsec - began.tv_nsec) / 1e9;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.killed = true;
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

bool start_of_a_non_program_fails(const std::string& path) {
  const std::string native = native_path(path);
  char* argv[] = {const_cast<char*>(native.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, native.c_str(), nullptr, nullptr, argv, environ) != 0) return true;
  // Started after all (the exec failed in the child, unseen): reap it.
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return false;
}

struct EntrySwapper::Running {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> swaps{0};
  std::thread thread;
};

EntrySwapper::~EntrySwapper() { stop(); }

bool EntrySwapper::start(const std::string& a, const std::string& b) {
#if defined(SYS_renameat2)
  stop();
  constexpr unsigned kExchange = 1u << 1;  // RENAME_EXCHANGE
  const std::string from = native_path(a), to = native_path(b);
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kExchange) != 0) return false;
  running_ = new Running;
  running_->swaps = 1;
  Running* running = running_;
  running_->thread = std::thread([running, from, to] {
    while (!running->stop.load(std::memory_order_relaxed)) {
      if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kExchange) == 0) ++running->swaps;
    }
  });
  return true;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

uint64_t EntrySwapper::stop() {
  if (!running_) return 0;
  running_->stop = true;
  running_->thread.join();
  const uint64_t swaps = running_->swaps;
  delete running_;
  running_ = nullptr;
  return swaps;
}

}  // namespace korva::platform
