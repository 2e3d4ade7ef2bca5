#pragma once
// One run of the Kestrel program, started without a shell: in its working directory, with
// WCNODEID and the drive variables, standard input empty, standard output and standard error
// collected line by line and read to their end. The run gets a process group of its own, so
// that a Ctrl-C meant for the watcher never stops Kestrel in the middle of a change, and starts
// with SIGPIPE ignored.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace watch {

struct RunSetup {
  std::string program;
  std::string workdir;
  int node = 0;
  std::vector<std::string> args;
  std::vector<std::string> errorLogs;  // the KESTREL.ERR files a failing run may write
};

class KestrelRun {
 public:
  KestrelRun() = default;
  ~KestrelRun();
  KestrelRun(const KestrelRun&) = delete;
  KestrelRun& operator=(const KestrelRun&) = delete;

  // False with a message when the program could not be started.
  bool Start(const RunSetup& setup, std::string& message);

  int OutputFd() const { return outFd_; }
  pid_t Pid() const { return pid_; }
  // Reads what the run wrote; each complete line goes to `line`. False at end of output.
  bool ReadOutput(const std::function<void(const std::string&)>& line);
  // Ends the run at once (its deadline has passed).
  void Kill();
  // Collects the exit status if the process has ended; true once it has.
  bool Reap();
  bool Done() const { return outFd_ < 0 && exited_; }

  int ExitCode() const { return exitCode_; }
  double Seconds() const;
  // What the run added to the error logs, one message per line (the dashes left out).
  std::vector<std::string> ErrorLogLines() const;

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  bool exited_ = false;
  bool killed_ = false;
  int exitCode_ = -1;
  std::string pending_;
  std::chrono::steady_clock::time_point started_, ended_;
  std::vector<std::pair<std::string, off_t>> errorLogs_;  // path, size before the run
};

// The child's environment: the watcher's own (which holds the drive variables) with
// WCNODEID set to the node (left out for a negative one: a run for no node).
std::vector<std::string> RunEnvironment(char** base, int node);

}  // namespace watch
