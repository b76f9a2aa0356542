#include "console/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace console {

namespace {

// Buffers are written out once they hold this much.
constexpr std::size_t kFlushThreshold = 64 * 1024;

long write_calls = 0;

// A non-blocking pipe or terminal that is full refuses for a while; wait
// until it takes bytes again instead of dropping them.
bool WaitUntilWritable(int fd) {
  pollfd request = {fd, POLLOUT, 0};
  return ::poll(&request, 1, -1) >= 0 || errno == EINTR;
}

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

bool SameFile(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

struct Streams {
  Stream out;
  Stream err;
  std::string shared;
  bool initialised = false;

  void Init() {
    ReserveStandardDescriptors();
    // A reader that goes away (valkr ... | head) must not end the run
    // halfway through its work: what it would have read is dropped, as on
    // a console that is gone, and the run goes on to its end.
    ::signal(SIGPIPE, SIG_IGN);
    out.fd_ = STDOUT_FILENO;
    err.fd_ = STDERR_FILENO;
    out.terminal_ = isatty(STDOUT_FILENO) == 1;
    err.terminal_ = isatty(STDERR_FILENO) == 1;
    out.unit_buffered_ = false;
    err.unit_buffered_ = true;
    out.partner_ = &err;
    err.partner_ = &out;
    bool same = SameFile(STDOUT_FILENO, STDERR_FILENO);
    bool both_terminal = out.terminal_ && err.terminal_ && same;
    bool share = same && !out.terminal_ && !err.terminal_;
    out.shares_buffer_ = err.shares_buffer_ = share;
    out.partner_terminal_ = err.partner_terminal_ = both_terminal;
    out.buffer_ = share ? &shared : &out.own_buffer_;
    err.buffer_ = share ? &shared : &err.own_buffer_;
    if (!initialised) std::atexit(FlushAll);
    initialised = true;
  }
};

namespace {

Streams& TheStreams() {
  static Streams streams;
  if (!streams.initialised) streams.Init();
  return streams;
}

}  // namespace

void Stream::WriteNow(const char* data, std::size_t size) {
  while (size > 0) {
    ++write_calls;
    ssize_t written = ::write(fd_, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable(fd_)) continue;
      return;  // nowhere left to report a broken console
    }
    if (written == 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void Stream::Flush() {
  if (buffer_ == nullptr || buffer_->empty()) return;
  // The buffer keeps its room: a long run fills it again thousands of
  // times, two bytes of spinner at a time.
  WriteNow(buffer_->data(), buffer_->size());
  buffer_->clear();
}

void Stream::Insert(const char* data, std::size_t size) {
  if (terminal_) {
    // Keep the order on a shared terminal: what standard output holds goes
    // first.
    if (partner_terminal_ && partner_ != nullptr) partner_->Flush();
    if (unit_buffered_) {
      Flush();
      WriteNow(data, size);
      return;
    }
  }
  Buffer(data, size);
}

void Stream::Buffer(const char* data, std::size_t size) {
  if (buffer_->capacity() < kFlushThreshold) buffer_->reserve(2 * kFlushThreshold);
  buffer_->append(data, size);
  if (buffer_->size() >= kFlushThreshold) Flush();
}

void Stream::Write(const char* data, std::size_t size) { Insert(data, size); }

Stream& Stream::operator<<(const char* text) {
  Insert(text, std::strlen(text));
  return *this;
}

Stream& Stream::operator<<(const std::string& text) {
  Insert(text.data(), text.size());
  return *this;
}

Stream& Stream::operator<<(char c) {
  Insert(&c, 1);
  return *this;
}

Stream& Stream::operator<<(int number) { return *this << static_cast<long long>(number); }
Stream& Stream::operator<<(long number) { return *this << static_cast<long long>(number); }
Stream& Stream::operator<<(unsigned number) { return *this << static_cast<unsigned long>(number); }

Stream& Stream::operator<<(long long number) {
  char text[32];
  int length = std::snprintf(text, sizeof text, "%lld", number);
  Insert(text, static_cast<std::size_t>(length));
  return *this;
}

Stream& Stream::operator<<(unsigned long number) {
  char text[32];
  int length = std::snprintf(text, sizeof text, "%lu", number);
  Insert(text, static_cast<std::size_t>(length));
  return *this;
}

Stream& Stream::EndLine() {
  Insert("\n", 1);
  if (terminal_) Flush();
  return *this;
}

Stream& Out() { return TheStreams().out; }
Stream& Err() { return TheStreams().err; }

void Initialise() { TheStreams(); }

void FlushAll() {
  Streams& streams = TheStreams();
  // With a shared buffer one flush writes both, in their order.
  streams.out.Flush();
  streams.err.Flush();
}

void Reinitialise() {
  Streams& streams = TheStreams();
  FlushAll();
  streams.Init();
}

long WriteCalls() { return write_calls; }

namespace {

int spin_position = 0;

constexpr char kSpinner[] = {'/', '-', '\\', '|'};

}  // namespace

void Spin() {
  char text[2] = {kSpinner[spin_position], '\r'};
  Err().Write(text, 2);
  spin_position = (spin_position + 1) % 4;
}

void SpinWithLines(const char* lines, const std::size_t* ends, std::size_t count) {
  Streams& streams = TheStreams();
  Stream& out = streams.out;
  Stream& err = streams.err;
  std::size_t begin = 0;
  if (out.terminal_ || err.terminal_) {
    for (std::size_t i = 0; i < count; begin = ends[i++]) {
      Spin();
      if (ends[i] == begin) continue;
      out.Write(lines + begin, ends[i] - begin - 1);
      out.EndLine();
    }
    return;
  }
  if (out.shares_buffer_) {
    // One buffer keeps the bytes of both in call order.
    for (std::size_t i = 0; i < count; begin = ends[i++]) {
      const char turn[2] = {kSpinner[spin_position], '\r'};
      spin_position = (spin_position + 1) % 4;
      err.Buffer(turn, 2);
      if (ends[i] > begin) out.Buffer(lines + begin, ends[i] - begin);
    }
    return;
  }
  // Two files: each takes its own bytes in one piece; which of them is
  // written first cannot be told from either.
  char turns[512];
  for (std::size_t done = 0; done < count;) {
    const std::size_t now = std::min(count - done, sizeof turns / 2);
    for (std::size_t i = 0; i < now; ++i) {
      turns[2 * i] = kSpinner[spin_position];
      turns[2 * i + 1] = '\r';
      spin_position = (spin_position + 1) % 4;
    }
    err.Buffer(turns, 2 * now);
    done += now;
  }
  if (count > 0 && ends[count - 1] > 0) out.Buffer(lines, ends[count - 1]);
}

int SpinPosition() { return spin_position; }
void ResetSpin() { spin_position = 0; }

namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

// The signals that end a run from the keyboard or the session.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction saved_actions[std::size(kEndingSignals)];
bool cursor_hidden = false;

// A run broken off while the cursor is hidden gives the terminal its cursor
// back, then ends as the signal would have ended it.
void ShowCursorAndEnd(int signal_number) {
  (void)!::write(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void CatchEndingSignals() {
  struct sigaction action = {};
  action.sa_handler = ShowCursorAndEnd;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &saved_actions[i]);
    // An ignored signal (nohup) stays ignored.
    if (saved_actions[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kEndingSignals[i], &action, nullptr);
  }
}

void RestoreEndingSignals() {
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &saved_actions[i], nullptr);
  }
}

void WriteToTerminal(Stream& out, const char* sequence) {
  out.Flush();
  out.Write(sequence, std::strlen(sequence));
  out.Flush();
}

}  // namespace

void HideCursor() {
  Stream& out = Out();
  if (cursor_hidden || out.fd() < 0 || isatty(out.fd()) != 1) return;
  CatchEndingSignals();
  cursor_hidden = true;
  WriteToTerminal(out, kHideCursor);
}

void ShowCursor() {
  if (!cursor_hidden) return;
  WriteToTerminal(Out(), kShowCursor);
  cursor_hidden = false;
  RestoreEndingSignals();
}

}  // namespace console
