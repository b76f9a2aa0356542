#include "console/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/cp437.h"

namespace console {

namespace {

// Buffers are written out once they hold this much.
constexpr std::size_t kFlushThreshold = 64 * 1024;

// A signal that ends the run (Ctrl-C, SIGTERM ...) first writes out what
// the buffers hold, so that a redirected run broken off leaves the bytes an
// unbuffered one would have written.  While this thread changes or writes
// a buffer, the signal waits for it to finish (buffer_depth > 0).
volatile sig_atomic_t buffer_depth = 0;
volatile sig_atomic_t pending_signal = 0;
void EndOnSignal(int signal_number);
void CatchEndingSignals();

class ChangingBuffers {
 public:
  ChangingBuffers() { buffer_depth = buffer_depth + 1; }
  ~ChangingBuffers() {
    buffer_depth = buffer_depth - 1;
    if (buffer_depth == 0 && pending_signal != 0) EndOnSignal(pending_signal);
  }
  ChangingBuffers(const ChangingBuffers&) = delete;
  ChangingBuffers& operator=(const ChangingBuffers&) = delete;
};

long write_calls = 0;

constexpr char kSpinner[] = {'/', '-', '\\', '|'};
// The position of the next turn that goes into a buffer.
int spin_position = 0;
// Turns of the spinner on a standard error that is no terminal, counted
// rather than put into its buffer one by one: they go there, from
// spin_position on, before any other byte goes into a buffer or out.  Only
// Spin changes the count outside a buffer change, with one store, so a
// signal's handler always sees a count that fits spin_position.
std::atomic<long> pending_turns{0};
constexpr long kMostPendingTurns = 4096;

// Writes count turns from position on into bytes (two per turn); the
// position after them.
int FormatTurns(int position, std::size_t count, char* bytes) {
  for (std::size_t i = 0; i < count; ++i) {
    bytes[2 * i] = kSpinner[position];
    bytes[2 * i + 1] = '\r';
    position = (position + 1) % 4;
  }
  return position;
}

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

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char upper_a = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    if (upper_a != *b) return false;
  }
  return *a == *b;
}

// Whether the user's locale writes its characters in UTF-8.  The program's
// own locale stays "C": the lists are read and the table is written in code
// page 437 whatever the user's locale says about letters.
bool LocaleIsUtf8() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr &&
                    (EqualsIgnoringCase(codeset, "UTF-8") || EqualsIgnoringCase(codeset, "UTF8"));
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

// Whether text for a terminal is turned into UTF-8: VALKR_CHARSET=CP437 or
// VALKR_CHARSET=UTF-8 says so, else the locale does.
bool TerminalTakesUtf8() {
  const char* chosen = std::getenv("VALKR_CHARSET");
  if (chosen != nullptr) {
    if (EqualsIgnoringCase(chosen, "CP437")) return false;
    if (EqualsIgnoringCase(chosen, "UTF-8") || EqualsIgnoringCase(chosen, "UTF8")) return true;
  }
  return LocaleIsUtf8();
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

  // For the signal handler: only
  // plain writes of what the buffers hold, which nothing changes meanwhile.
  void WriteOutForSignal() const {
    if (out.shares_buffer_) {
      WriteAllForSignal(out.fd_, shared.data(), shared.size());
    } else {
      WriteAllForSignal(out.fd_, out.own_buffer_.data(), out.own_buffer_.size());
      WriteAllForSignal(err.fd_, err.own_buffer_.data(), err.own_buffer_.size());
    }
    // The turns counted last come after everything buffered.
    char turns[512];
    int position = spin_position;
    for (long left = pending_turns.load(std::memory_order_relaxed); left > 0;) {
      const std::size_t now = static_cast<std::size_t>(std::min<long>(left, sizeof turns / 2));
      position = FormatTurns(position, now, turns);
      WriteAllForSignal(err.fd_, turns, 2 * now);
      left -= static_cast<long>(now);
    }
  }
  static void WriteAllForSignal(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t written = ::write(fd, data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  void Init() {
    ChangingBuffers changing;
    ReserveStandardDescriptors();
    // A reader that goes away (valkr ... | head) must not end the run
    // halfway through its work: what it would have read is dropped, as on
    // a console that is gone, and the run goes on to its end.
    ::signal(SIGPIPE, SIG_IGN);
    out.fd_ = STDOUT_FILENO;
    err.fd_ = STDERR_FILENO;
    out.terminal_ = isatty(STDOUT_FILENO) == 1;
    err.terminal_ = isatty(STDERR_FILENO) == 1;
    const bool utf8 = (out.terminal_ || err.terminal_) && TerminalTakesUtf8();
    out.utf8_ = out.terminal_ && utf8;
    err.utf8_ = err.terminal_ && utf8;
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
    if (!out.terminal_ || !err.terminal_) CatchEndingSignals();
  }
};

namespace {

Streams* the_streams = nullptr;

Streams& TheStreams() {
  static Streams streams;
  if (!streams.initialised) {
    the_streams = &streams;
    streams.Init();
  }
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

void Stream::TakePendingTurns() {
  const long count = pending_turns.load(std::memory_order_relaxed);
  if (count == 0) return;
  ChangingBuffers changing;
  char turns[512];
  for (long left = count; left > 0;) {
    const std::size_t now = static_cast<std::size_t>(std::min<long>(left, sizeof turns / 2));
    spin_position = FormatTurns(spin_position, now, turns);
    buffer_->append(turns, 2 * now);
    left -= static_cast<long>(now);
  }
  pending_turns.store(0, std::memory_order_relaxed);
  if (buffer_->size() >= kFlushThreshold) Flush();
}

void Stream::Flush() {
  if (pending_turns.load(std::memory_order_relaxed) != 0) the_streams->err.TakePendingTurns();
  if (buffer_ == nullptr || buffer_->empty()) return;
  ChangingBuffers changing;
  // The buffer keeps its room: a long run fills it again thousands of
  // times, two bytes of spinner at a time.
  WriteNow(buffer_->data(), buffer_->size());
  buffer_->clear();
}

void Stream::Insert(const char* data, std::size_t size) {
  if (utf8_ && std::any_of(data, data + size, [](char c) { return (c & 0x80) != 0; })) {
    std::string utf8;
    AppendCp437AsUtf8(data, size, &utf8);
    InsertAsIs(utf8.data(), utf8.size());
    return;
  }
  InsertAsIs(data, size);
}

void Stream::InsertAsIs(const char* data, std::size_t size) {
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
  ChangingBuffers changing;
  if (buffer_->capacity() < kFlushThreshold) buffer_->reserve(2 * kFlushThreshold);
  if (pending_turns.load(std::memory_order_relaxed) != 0) the_streams->err.TakePendingTurns();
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

void Spin() {
  Stream& err = Err();
  if (err.terminal_) {
    char text[2] = {kSpinner[spin_position], '\r'};
    err.Write(text, 2);
    spin_position = (spin_position + 1) % 4;
    return;
  }
  const long count = pending_turns.load(std::memory_order_relaxed) + 1;
  pending_turns.store(count, std::memory_order_relaxed);
  if (count >= kMostPendingTurns) err.TakePendingTurns();
}

void SpinWithLines(const char* lines, const std::size_t* ends, std::size_t count) {
  Streams& streams = TheStreams();
  Stream& out = streams.out;
  Stream& err = streams.err;
  err.TakePendingTurns();  // they come first, from spin_position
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
  SpinTurns(count);
  if (count > 0 && ends[count - 1] > 0) out.Buffer(lines, ends[count - 1]);
}

void SpinTurns(std::size_t count) {
  Stream& err = TheStreams().err;
  if (err.terminal_) {
    for (std::size_t i = 0; i < count; ++i) Spin();
    return;
  }
  const long counted = pending_turns.load(std::memory_order_relaxed) + static_cast<long>(count);
  pending_turns.store(counted, std::memory_order_relaxed);
  if (counted >= kMostPendingTurns) err.TakePendingTurns();
}

int SpinPosition() {
  return static_cast<int>((spin_position + pending_turns.load(std::memory_order_relaxed)) % 4);
}

void ResetSpin() {
  Err().TakePendingTurns();
  spin_position = 0;
}

namespace {
bool run_failed = false;
}  // namespace

void MarkRunFailed() { run_failed = true; }
bool RunFailed() { return run_failed; }
void ClearRunFailed() { run_failed = false; }

namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

// The signals that end a run from the keyboard or the session.
constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
bool signals_caught = false;
volatile sig_atomic_t cursor_hidden = 0;

// A run broken off writes out what its streams hold, gives a terminal its
// cursor back if it was hidden, then ends as the signal would have ended it.
void EndOnSignal(int signal_number) {
  pending_signal = 0;
  if (the_streams != nullptr) the_streams->WriteOutForSignal();
  if (cursor_hidden != 0) (void)!::write(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// While the program is changing a buffer, the end waits until it is done.
void OnEndingSignal(int signal_number) {
  if (buffer_depth > 0) {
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
  if (cursor_hidden != 0) (void)!::write(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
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
  if (cursor_hidden != 0) (void)!::write(STDOUT_FILENO, kHideCursor, sizeof kHideCursor - 1);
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

void CatchEndingSignals() {
  if (signals_caught) return;
  signals_caught = true;
  for (int signal_number : kEndingSignals) CatchUnlessIgnored(signal_number, OnEndingSignal);
  CatchUnlessIgnored(SIGTSTP, StopOnSignal);
}

void WriteToTerminal(Stream& out, const char* sequence) {
  out.Flush();
  out.Write(sequence, std::strlen(sequence));
  out.Flush();
}

}  // namespace

void HideCursor() {
  Stream& out = Out();
  if (cursor_hidden != 0 || out.fd() < 0 || isatty(out.fd()) != 1) return;
  CatchEndingSignals();
  cursor_hidden = 1;
  WriteToTerminal(out, kHideCursor);
}

void ShowCursor() {
  if (cursor_hidden == 0) return;
  WriteToTerminal(Out(), kShowCursor);
  cursor_hidden = 0;
}

}  // namespace console
