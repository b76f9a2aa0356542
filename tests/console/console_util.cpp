/*
 * Supplies a temporary directory, a raw pseudo-terminal and a forked run with its own wiring of
 * descriptors. In RunInChild the child wires, reinitialises the console, runs the body and sends
 * its count of write calls back through a pipe, while the exit status comes from waitpid. With a
 * Terminal as the target, the child runs first and Drain reads what the master end holds
 * afterwards.
 */
#include "console/console_util.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "console/console.h"

namespace console_test {

ScratchDir::ScratchDir() {
  char name[] = "/tmp/valkr-console-XXXXXX";
  if (mkdtemp(name) != nullptr) path_ = name;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

int OpenForWriting(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// A failed step returns early with slave_ still -1, so ok() is false and the destructor closes
// just what was opened.
Terminal::Terminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
  const char* name = ptsname(master_);
  if (name == nullptr) return;
  slave_ = ::open(name, O_RDWR | O_NOCTTY);
  if (slave_ < 0) return;
  termios settings;
  if (tcgetattr(slave_, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(slave_, TCSANOW, &settings);
  }
}

Terminal::~Terminal() {
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

std::string Terminal::Drain() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
  std::string text;
  char block[4096];
  pollfd request = {master_, POLLIN, 0};
  // Once the last slave end is closed the master reports an error after
  // the bytes still held; the timeout only guards against a stuck test.
  while (::poll(&request, 1, 2000) > 0) {
    ssize_t got = ::read(master_, block, sizeof block);
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  return text;
}

ChildResult RunInChild(const std::function<void()>& wire, const std::function<void()>& body,
                       bool exit_from_body) {
  ChildResult result;
  int report[2];
  if (::pipe(report) != 0) return result;
  // Nothing of the test program may be left in a buffer that the child
  // would write out into the wired descriptors.
  std::fflush(nullptr);
  console::FlushAll();
  pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    // wire() must move the descriptors before Reinitialise looks at them, and the count starts
    // after both so that it covers the body and the flush alone.
    wire();
    console::Reinitialise();
    long before = console::WriteCalls();
    body();
    if (exit_from_body) _exit(99);
    console::FlushAll();
    long calls = console::WriteCalls() - before;
    (void)!::write(report[1], &calls, sizeof calls);
    _exit(0);
  }
  ::close(report[1]);
  // Stays -1 when the body ends the process itself or fork fails: the pipe then closes with
  // nothing written and read returns 0.
  long calls = -1;
  if (::read(report[0], &calls, sizeof calls) == static_cast<ssize_t>(sizeof calls)) {
    result.write_calls = calls;
  }
  ::close(report[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.exited_normally = true;
    result.exit_code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace console_test
