// The POSIX calls behind system/console.h.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <string>

#include "system/console.h"
#include "system/process.h"

namespace os {

namespace {

// Fills the lowest free descriptor, which is the missing standard one
// when those below it are open.
void ReserveStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

// A non-blocking pipe or terminal that is full refuses for a while; wait
// until it takes bytes again instead of dropping them.
bool WaitUntilWritable(int fd) {
  pollfd request = {fd, POLLOUT, 0};
  return ::poll(&request, 1, -1) >= 0 || errno == EINTR;
}

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char upper_a = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    if (upper_a != *b) return false;
  }
  return *a == *b;
}

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

// The signals that end a run from the keyboard or the session.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
bool signals_caught = false;
void (*write_out_at_end)() = nullptr;
volatile sig_atomic_t cursor_hidden = 0;
volatile sig_atomic_t deferring_depth = 0;
volatile sig_atomic_t pending_signal = 0;

// A run broken off writes out what its streams hold, gives a terminal its
// cursor back if it was hidden, then ends as the signal would have ended it.
void EndOnSignal(int signal_number) {
  pending_signal = 0;
  if (write_out_at_end != nullptr) write_out_at_end();
  if (cursor_hidden != 0) WriteStreamAtEnd(kStandardOutput, kShowCursor, sizeof kShowCursor - 1);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// While the program is changing a buffer, the end waits until it is done.
void OnEndingSignal(int signal_number) {
  if (deferring_depth > 0) {
    pending_signal = signal_number;
    return;
  }
  EndOnSignal(signal_number);
}

// Ctrl-Z: the shell that takes the terminal while the run waits gets the
// cursor back, and the run hides it again when it goes on.  The run stops
// as the signal would have stopped it, right here.
void StopOnSignal(int signal_number) {
  const int saved_errno = errno;
  if (cursor_hidden != 0) WriteStreamAtEnd(kStandardOutput, kShowCursor, sizeof kShowCursor - 1);
  struct sigaction stop = {};
  struct sigaction ours = {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(signal_number, &stop, &ours);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, signal_number);
  sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
  ::raise(signal_number);
  ::sigaction(signal_number, &ours, nullptr);
  if (cursor_hidden != 0) WriteStreamAtEnd(kStandardOutput, kHideCursor, sizeof kHideCursor - 1);
  errno = saved_errno;
}

// An ignored signal (nohup) stays ignored.
void CatchUnlessIgnored(int signal_number, void (*handler)(int)) {
  struct sigaction saved = {};
  ::sigaction(signal_number, nullptr, &saved);
  if (saved.sa_handler == SIG_IGN) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  // The system calls it breaks into carry on afterwards.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void PrepareProcess() { ::signal(SIGXFSZ, SIG_IGN); }

void PrepareStandardStreams() {
  ReserveStandardDescriptors();
  // A reader that goes away (valkr ... | head) must not end the run
  // halfway through its work: what it would have read is dropped, as on
  // a console that is gone, and the run goes on to its end.
  ::signal(SIGPIPE, SIG_IGN);
}

bool IsTerminal(int stream) { return isatty(stream) == 1; }

bool SameDestination() {
  struct stat out, err;
  if (fstat(kStandardOutput, &out) != 0 || fstat(kStandardError, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool WriteStream(int stream, const char* data, std::size_t size, long* calls) {
  while (size > 0) {
    ++*calls;
    const ssize_t written = ::write(stream, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable(stream)) continue;
      return false;
    }
    if (written == 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

void WriteStreamAtEnd(int stream, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(stream, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The program's own locale stays "C": the lists are read and the table is
// written in code page 437 whatever the user's locale says about letters.
bool TerminalShowsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr &&
                    (EqualsIgnoringCase(codeset, "UTF-8") || EqualsIgnoringCase(codeset, "UTF8"));
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

void UseConsoleCharacterSet(bool) {}
void RestoreConsole() {}

void HideCursor() {
  if (cursor_hidden != 0) return;
  cursor_hidden = 1;
  long calls = 0;
  WriteStream(kStandardOutput, kHideCursor, sizeof kHideCursor - 1, &calls);
}

void ShowCursor() {
  if (cursor_hidden == 0) return;
  long calls = 0;
  WriteStream(kStandardOutput, kShowCursor, sizeof kShowCursor - 1, &calls);
  cursor_hidden = 0;
}

bool CursorHidden() { return cursor_hidden != 0; }

void CatchEndingSignals(void (*write_out)()) {
  write_out_at_end = write_out;
  if (signals_caught) return;
  signals_caught = true;
  for (int signal_number : kEndingSignals) CatchUnlessIgnored(signal_number, OnEndingSignal);
  CatchUnlessIgnored(SIGTSTP, StopOnSignal);
}

EndingDeferred::EndingDeferred() { deferring_depth = deferring_depth + 1; }

EndingDeferred::~EndingDeferred() {
  deferring_depth = deferring_depth - 1;
  if (deferring_depth == 0 && pending_signal != 0) EndOnSignal(pending_signal);
}

}  // namespace os
