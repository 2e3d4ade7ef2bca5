/*
 * Starts Kestrel with posix_spawn and follows it. Start records each error log's size, puts both
 * output streams into one non-blocking pipe and spawns the program in a process group of its own.
 * The caller then polls OutputFd, calls ReadOutput until it returns false and calls Reap until it
 * returns true; Done holds once both have happened. Kill ends the whole group, and ErrorLogLines
 * reads back only what the logs gained since Start.
 */
#include "tools/watch/kestrel_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/watch/regular_file.h"

extern char** environ;

namespace watch {
namespace {

constexpr std::size_t kErrorLogReadMax = 64 * 1024;
constexpr std::size_t kLineMax = 4096;

// A missing log counts as size 0, so a log the run creates is read from its start.
off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

std::vector<std::string> RunEnvironment(char** base, int node) {
  std::vector<std::string> env;
  for (char** e = base; e != nullptr && *e != nullptr; ++e) {
    // Any inherited WCNODEID is dropped, so the one added below is the only one.
    if (std::strncmp(*e, "WCNODEID=", 9) == 0) continue;
    env.emplace_back(*e);
  }
  // A run for no node (kestrel-web) gets no node number.
  if (node >= 0) env.push_back("WCNODEID=" + std::to_string(node));
  return env;
}

KestrelRun::~KestrelRun() {
  if (outFd_ >= 0) close(outFd_);
  // The watcher waits for every run before it ends; a run left here is only reaped. One that
  // was killed and still has not ended (stuck in the kernel on a stalled share) is left.
  if (pid_ > 0 && !exited_) waitpid(pid_, nullptr, killed_ ? WNOHANG : 0);
}

bool KestrelRun::Start(const RunSetup& setup, std::string& message) {
  // Sizes are taken before the spawn, so nothing the run writes is missed.
  for (const std::string& path : setup.errorLogs) errorLogs_.emplace_back(path, SizeOf(path));
  int out[2];
  // O_CLOEXEC keeps both ends out of the child; the dup2 actions below put the write end on 1 and
  // 2 without the flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    message = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, setup.workdir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // SIGPIPE stays ignored as in the watcher: a transcript line the watcher can no longer take
  // must never end a run in the middle of a change.
  for (int sig : {SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child lead a new group whose id is its pid, which Kill relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argText{setup.program};
  argText.insert(argText.end(), setup.args.begin(), setup.args.end());
  std::vector<char*> argv;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = RunEnvironment(environ, setup.node);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  started_ = std::chrono::steady_clock::now();
  const int rc =
      posix_spawn(&pid_, setup.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's copy of the write end is closed so that read sees end of file once the child and
  // anything it started have closed theirs.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    pid_ = -1;
    message = "cannot start " + setup.program + ": " + std::strerror(rc);
    return false;
  }
  outFd_ = out[0];
  // The pipe is made non-blocking, so ReadOutput returns on EAGAIN instead of waiting for more.
  fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool KestrelRun::ReadOutput(const std::function<void(const std::string&)>& line) {
  if (outFd_ < 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(outFd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      const char c = buffer[i];
      // A line that reaches kLineMax bytes is passed on as it stands, and the current byte starts
      // the next piece; trailing carriage returns are stripped either way.
      if (c == '\n' || pending_.size() >= kLineMax) {
        while (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        line(pending_);
        pending_.clear();
        if (c == '\n') continue;
      }
      pending_ += c;
    }
  }
  // At end of file or on a read error, an unfinished last line is still delivered and the pipe is
  // closed.
  if (!pending_.empty()) line(pending_);
  pending_.clear();
  close(outFd_);
  outFd_ = -1;
  return false;
}

void KestrelRun::Kill() {
  // The run leads a process group of its own.
  if (pid_ > 0 && !exited_) {
    kill(-pid_, SIGKILL);
    killed_ = true;
  }
}

bool KestrelRun::Reap() {
  if (exited_) return true;
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t got = waitpid(pid_, &status, WNOHANG);
  if (got != pid_) return false;
  exited_ = true;
  ended_ = std::chrono::steady_clock::now();
  // A death by signal maps to 128 plus the signal, e.g. SIGKILL (9) gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return true;
}

// ended_ is set only by Reap, so this value is meaningful only once Reap has returned true.
double KestrelRun::Seconds() const {
  return std::chrono::duration<double>(ended_ - started_).count();
}

std::vector<std::string> KestrelRun::ErrorLogLines() const {
  std::vector<std::string> lines;
  for (const auto& [path, before] : errorLogs_) {
    const int fd = OpenRegularFile(path);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= before) {
      close(fd);
      continue;
    }
    // At most 64 KiB of what was added is read; a log that did not grow or that shrank gives
    // nothing.
    const std::size_t want =
        std::min(static_cast<std::size_t>(st.st_size - before), kErrorLogReadMax);
    std::string text(want, '\0');
    const ssize_t got = pread(fd, text.data(), want, before);
    close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      // Blank lines and lines made only of dashes are skipped.
      if (line.empty() || line.find_first_not_of('-') == std::string::npos) continue;
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace watch
