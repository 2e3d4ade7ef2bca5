/*
 * Builds a throwaway directory tree laid out like a BBS installation and runs the program against
 * it, collecting its output, exit status and start and end times. The constructor creates the
 * directories, a MAKEWILD.DAT record, a config file and empty activity logs for nodes 1 to 10; the
 * Write helpers replace those files between runs. Run and RunOnTerminal both fork and exec the
 * program in the work directory, with an environment built from the caller's in which the tree
 * sets the C drive root. Run connects the program through pipes and RunOnTerminal through a
 * pseudo-terminal; both can send one space once a given text appears in the output, and both kill
 * a run after sixty seconds. ErrorLogEntry and ErrorLogMatches rebuild the expected error-log
 * entries using the run's start or end time.
 */
#include "tests/e2e/bbs_tree.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

// The parent's environment, which ChildEnvironment copies.
extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

BbsTree::BbsTree() {
  std::string templ = (fs::temp_directory_path() / "kestrel-bbs-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = templ;
  for (const char* dir : {"WC30", "WC30/DISP", "WC30/BULL", "WC30/KESTREL", "KESTREL"}) {
    fs::create_directories(root_ / dir);
  }
  WriteMakewild();
  // Three CR LF-terminated directory lines as the default config.
  WriteConfig("C:\\WC30\\\r\nC:\\WC30\\DISP\\\r\nC:\\WC30\\BULL\\\r\n");
  // Every node's activity log exists from the start, empty.
  for (int node = 1; node <= 10; ++node) WriteActivityLog(node, "");
}

// The error code is swallowed so the destructor never throws; a failed removal only leaves the
// directory behind.
BbsTree::~BbsTree() {
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void BbsTree::WriteMakewild(const std::string& bbsName, const std::string& databaseDir,
                            std::uint8_t networkKind, std::size_t size) {
  // A 5379-byte record of zeros, holding length-prefixed strings and a kind byte at fixed offsets.
  // size then cuts or pads it, so a test can write a short or a long record.
  std::string record(5379, '\0');
  record[64] = static_cast<char>(bbsName.size());
  record.replace(65, bbsName.size(), bbsName);
  record[163] = static_cast<char>(databaseDir.size());
  record.replace(164, databaseDir.size(), databaseDir);
  record[380] = static_cast<char>(networkKind);
  record.resize(size, '\0');
  WriteFile(Master() / "MAKEWILD.DAT", record);
}

void BbsTree::WriteConfig(const std::string& text) {
  WriteFile(WorkDir() / "KESTREL.CFG", text);
}

void BbsTree::WriteActivityLog(int node, const std::string& text) {
  char name[16];
  // %03d gives names ACTIVITY.001 to ACTIVITY.010 for the constructor's nodes.
  std::snprintf(name, sizeof name, "ACTIVITY.%03d", node);
  WriteFile(Master() / name, text);
}

void BbsTree::WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string BbsTree::ReadFile(const fs::path& path) {
  // A missing file gives an empty string, because the stream's state is never checked.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

namespace {

// Copies the caller's environment except the drive and node settings, then points KESTREL_DRIVE_C
// at the tree root. spec.env comes last: a value sets a variable, an empty optional removes it.
// The result is sorted by name, coming from a std::map.
std::vector<std::string> ChildEnvironment(const fs::path& root, const RunSpec& spec) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    // The tree decides the drives and the node; nothing of the caller's setting leaks in.
    if (name.rfind("KESTREL_DRIVE_", 0) == 0 || name == "WCNODEID") continue;
    env[name] = entry.substr(eq + 1);
  }
  env["KESTREL_DRIVE_C"] = root.string();
  for (const auto& [name, value] : spec.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> list;
  for (const auto& [name, value] : env) list.push_back(name + "=" + value);
  return list;
}

// The child's argument and environment vectors, owning their texts.
struct ChildVectors {
  // The strings own the text that argv and envp point into, so the pointers stay valid only while
  // this object lives.
  std::vector<std::string> argText, envText;
  std::vector<char*> argv, envp;

  ChildVectors(const fs::path& root, const RunSpec& spec, std::vector<std::string> moreEnv = {})
      : envText(ChildEnvironment(root, spec)) {
    envText.insert(envText.end(), moreEnv.begin(), moreEnv.end());
    // An empty binary falls back to the build-time KESTREL_BINARY path, which also serves as
    // argv[0] and as the execve path.
    argText.push_back(spec.binary.empty() ? std::string(KESTREL_BINARY) : spec.binary);
    argText.insert(argText.end(), spec.args.begin(), spec.args.end());
    // Pointers are taken only after every string is in place, since later insertions could move
    // the strings.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argText) argv.push_back(a.data());
    argv.push_back(nullptr);
  }
};

}  // namespace

RunResult BbsTree::Run(const RunSpec& spec) const {
  // A key for a run that has already ended must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  ChildVectors child(root_, spec);
  char** argv = child.argv.data();
  char** envp = child.envp.data();
  // Built before fork so the child only has to call chdir.
  std::string workDir = WorkDir().string();

  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the original pipe ends out of the executed program; the dup2 copies onto 0, 1
  // and 2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  RunResult result;
  result.started = std::chrono::system_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    // A stdin file replaces the pipe only when no key is to be sent, because the key travels
    // through the pipe.
    if (!spec.stdinPath.empty() && spec.keyAfter.empty()) {
      const int fd = open(spec.stdinPath.c_str(), O_RDONLY);
      if (fd < 0) _exit(127);
      dup2(fd, 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(workDir.c_str()) != 0) _exit(127);
    execve(argv[0], argv, envp);
    // Exit code 127 means chdir or execve failed.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  int keyFd = in[1];
  if (spec.keyAfter.empty()) {
    close(keyFd);  // end of file: no key pending, ever
    keyFd = -1;
  }

  // Reads until both pipes close; a run that hangs is killed after a minute.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    // poll skips an entry whose fd is negative, so a closed pipe is no longer watched.
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    // The 200 ms timeout lets the deadline be checked even when there is no output.
    int ready = poll(fds, 2, 200);
    if (ready < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // POLLHUP on its own still leads to a read, which returns 0 and marks that pipe closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
    }
    // Searching the whole output on each round also finds text that arrived split across reads;
    // the key is sent once, then the pipe is closed.
    if (keyFd >= 0 && result.out.find(spec.keyAfter) != std::string::npos) {
      // With SIGPIPE ignored, writing to a run that has ended fails with an error instead of
      // killing the test; the result is deliberately dropped.
      ssize_t n = write(keyFd, " ", 1);
      (void)n;
      close(keyFd);
      keyFd = -1;
    }
  }
  if (keyFd >= 0) close(keyFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.ended = std::chrono::system_clock::now();
  // A signal ending maps to 128 plus the signal number, so the SIGKILL after the deadline gives
  // 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult BbsTree::RunOnTerminal(const RunSpec& spec, int columns, int rows) const {
  // TERM is appended after the copied environment.
  ChildVectors child(root_, spec, {"TERM=xterm"});
  char** argv = child.argv.data();
  char** envp = child.envp.data();
  std::string workDir = WorkDir().string();

  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int terminal = -1;
  RunResult result;
  result.started = std::chrono::system_clock::now();
  // forkpty gives the child the terminal as its standard streams, sized columns by rows.
  pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(127);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // With no keyAfter text there is nothing to send, so the key counts as sent from the start.
  bool keySent = spec.keyAfter.empty();
  for (;;) {
    pollfd fd{terminal, POLLIN, 0};
    int ready = poll(&fd, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (ready > 0) {
      char buf[4096];
      ssize_t n = read(terminal, buf, sizeof buf);
      if (n <= 0) break;  // EIO once the program has closed the terminal
      result.out.append(buf, static_cast<std::size_t>(n));
    }
    // The key is written into the terminal once, after the text has appeared.
    if (!keySent && result.out.find(spec.keyAfter) != std::string::npos) {
      ssize_t n = write(terminal, " ", 1);
      (void)n;
      keySent = true;
    }
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  result.ended = std::chrono::system_clock::now();
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// One entry as the error log holds it: hyphen line, message, and a local-time stamp with the node
// right-aligned in two columns.
std::string ErrorLogEntry(const std::string& message, int node,
                          std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "Date : %m/%d/%y  Time : %H:%M", &local);
  char nodeText[16];
  std::snprintf(nodeText, sizeof nodeText, "%2d", node);
  return std::string(79, '-') + "\r\n" + message + "\r\n" + stamp + "  Node : " + nodeText + "\r\n";
}

// Each message must appear in order, stamped with either the start or the end time of the run,
// since the minute may turn during a run.
bool ErrorLogMatches(const std::string& log, const std::vector<std::string>& messages, int node,
                     const RunResult& run) {
  std::size_t at = 0;
  for (const std::string& message : messages) {
    std::string early = ErrorLogEntry(message, node, run.started);
    std::string late = ErrorLogEntry(message, node, run.ended);
    if (log.compare(at, early.size(), early) == 0) {
      at += early.size();
    } else if (log.compare(at, late.size(), late) == 0) {
      at += late.size();
    } else {
      return false;
    }
  }
  // The log must hold nothing after the expected entries.
  return at == log.size();
}

std::string TranscriptBanner() {
  return "Kestrel? \u2022 Version 3.50 \u2022 Compile date (08/01/91)";
}

// The date daysBack days before now, in mm/dd/yy as log-on lines show it; Call's date defaults to
// DayText(0), today.
std::string DayText(int daysBack) {
  std::time_t when = std::time(nullptr) - static_cast<std::time_t>(daysBack) * 24 * 3600;
  std::tm local{};
  localtime_r(&when, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m/%d/%y", &local);
  return text;
}

}  // namespace e2e
