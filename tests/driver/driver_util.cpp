/*
 * Forks and executes the binary named by VALKR_BINARY with a scratch folder as its working
 * directory, and returns its exit status and output bytes. Start does the fork and the descriptor
 * wiring, Run adds the wait, and the RunValkr functions differ in what they connect to descriptors
 * 1 and 2: temporary files, nothing, a broken pipe or a pseudo-terminal. Output is read back only
 * after the child has ended, so no reader has to run beside it. RunValkrStoppedWhileReading calls
 * Start itself, since it must act while the child is still running.
 */
#include "driver/driver_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace driver_test {

ScratchDir::ScratchDir() {
  char name[] = "/tmp/valkr-driver-XXXXXX";
  // mkdtemp replaces the X's in name with the unique part. On failure path_ stays empty, which the
  // destructor takes as nothing to remove.
  if (mkdtemp(name) != nullptr) path_ = name;
}

ScratchDir::~ScratchDir() {
  // With an error_code remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool ScratchDir::Has(const std::string& name) const { return std::filesystem::exists(Path(name)); }

std::vector<std::string> ScratchDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no particular order; sorted names can be compared directly.
  std::sort(names.begin(), names.end());
  return names;
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(Path(name), std::ios::binary);
  out << bytes;
}

namespace {

// The two descriptors the program gets as standard output and error; -1
// starts it without that descriptor.
struct Wiring {
  int out = -1;
  int err = -1;
};

pid_t Start(const ScratchDir& dir, const std::vector<std::string>& arguments, Wiring wiring) {
  std::vector<char*> argv;
  std::string program = VALKR_BINARY;
  argv.push_back(program.data());
  // argv holds pointers into these strings, so program and copies must outlive the execv below,
  // and the loop must take references, not temporaries.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // fork duplicates unwritten stdio buffers, so they are emptied first.
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int nothing = open("/dev/null", O_RDONLY);
    // A failed setup ends the child with 126 and a failed execv with 127, as in a shell. Run
    // returns these as ordinary exit codes, not as -1. Because of the chdir, a relative
    // VALKR_BINARY would be looked up from the scratch folder.
    if (nothing < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
    dup2(nothing, 0);
    wiring.out < 0 ? close(1) : dup2(wiring.out, 1);
    wiring.err < 0 ? close(2) : dup2(wiring.err, 2);
    // As a shell starts it, whatever this test program does with the signal.
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

int Run(const ScratchDir& dir, const std::vector<std::string>& arguments, Wiring wiring) {
  const pid_t child = Start(dir, arguments, wiring);
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child ended by a signal; a program that exits
  // with 3 gives 3.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Outside the scratch folder, so that the program's folder holds only what
// it made itself.
class OutputFile {
 public:
  OutputFile() {
    char name[] = "/tmp/valkr-driver-output-XXXXXX";
    fd_ = mkstemp(name);
    path_ = name;
  }
  ~OutputFile() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  // Reads by path, not through fd_: the child shares that descriptor's offset, which stands behind
  // the last byte written.
  std::string Text() const { return ReadFile(path_); }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace

RunResult RunValkr(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  OutputFile out, err;
  RunResult result;
  result.exit_code = Run(dir, arguments, {out.fd(), err.fd()});
  result.out = out.Text();
  result.err = err.Text();
  return result;
}

RunResult RunValkrCombined(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  OutputFile both;
  RunResult result;
  // One descriptor used twice means one shared file offset, so each write lands behind the
  // previous one whichever stream it came from. Two separate opens would overwrite each other.
  result.exit_code = Run(dir, arguments, {both.fd(), both.fd()});
  result.out = both.Text();
  return result;
}

RunResult RunValkrWithoutOutput(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  OutputFile err;
  RunResult result;
  result.exit_code = Run(dir, arguments, {-1, err.fd()});
  result.err = err.Text();
  return result;
}

RunResult RunValkrIntoClosedPipe(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  RunResult result;
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return result;
  // Closed before the fork, so the child inherits no read end either and its first write already
  // meets a broken pipe.
  close(pipe_ends[0]);
  result.exit_code = Run(dir, arguments, {pipe_ends[1], pipe_ends[1]});
  close(pipe_ends[1]);
  return result;
}

RunResult RunValkrStoppedWhileReading(const ScratchDir& dir, const std::string& pipe_name,
                                      const std::string& lines,
                                      const std::vector<std::string>& arguments) {
  RunResult result;
  if (mkfifo(dir.Path(pipe_name).c_str(), 0600) != 0) return result;
  OutputFile both;
  const pid_t child = Start(dir, arguments, {both.fd(), both.fd()});
  if (child < 0) return result;
  // The pipe takes a writer once the program has opened it to read.
  int writer = -1;
  // A non-blocking open for writing fails as long as nobody reads the pipe, hence the retries:
  // 1000 times 10 ms, about ten seconds. A blocking open would hang if the program never opened
  // it.
  for (int tries = 0; writer < 0 && tries < 1000; ++tries) {
    writer = open(dir.Path(pipe_name).c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) usleep(10000);
  }
  if (writer >= 0) {
    (void)!write(writer, lines.data(), lines.size());
    // Until the program has taken them all from the pipe (a slow build on a
    // busy machine may need seconds), then time to handle them and wait.
    int unread = 1;
    for (int tries = 0; unread > 0 && tries < 2000; ++tries) {
      if (ioctl(writer, FIONREAD, &unread) != 0) break;
      if (unread > 0) usleep(10000);
    }
    usleep(300000);
  }
  // The writer is still open here. Closing it first would show the program an end of file, and it
  // could finish normally before the signal came.
  kill(child, SIGTERM);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFSIGNALED(status)) {
    // SIGTERM is 15 on Linux, so the expected end gives 143. A normal exit leaves -1.
    result.exit_code = 128 + WTERMSIG(status);
  }
  if (writer >= 0) close(writer);
  result.out = both.Text();
  return result;
}

RunResult RunValkrOnTerminal(const ScratchDir& dir, const std::vector<std::string>& arguments) {
  RunResult result;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    close(master);
    return result;
  }
  termios settings;
  if (tcgetattr(slave, &settings) == 0) {
    // Raw mode turns off output processing; otherwise each "\n" would arrive as "\r\n" and byte
    // comparisons would fail.
    cfmakeraw(&settings);
    tcsetattr(slave, TCSANOW, &settings);
  }
  // The little these runs write fits in the terminal's buffer, so it is
  // read after the program has ended.
  result.exit_code = Run(dir, arguments, {slave, slave});
  // With the last slave descriptor closed, reading the drained master fails on Linux and ends the
  // loop below at once, instead of after the two-second poll timeout.
  close(slave);
  char block[4096];
  pollfd request = {master, POLLIN, 0};
  while (poll(&request, 1, 2000) > 0) {
    ssize_t got = read(master, block, sizeof block);
    if (got <= 0) break;
    result.out.append(block, static_cast<std::size_t>(got));
  }
  close(master);
  return result;
}

std::string TodayAsListed() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[48];
  // tm_mon counts from 0 and tm_year from 1900: 0 prints as 01, 97 as 1997.
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900);
  return text;
}

}  // namespace driver_test
