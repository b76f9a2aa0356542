#include "console/console.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/cp437.h"
#include "system/console.h"

namespace console {

namespace {

// Buffers are written out once they hold this much.
constexpr std::size_t kFlushThreshold = 64 * 1024;

// An end from the keyboard (Ctrl-C, SIGTERM ...) first writes out what the
// buffers hold, so that a redirected run broken off leaves the bytes an
// unbuffered one would have written.  While a buffer is changed or written,
// the end waits for it to finish.
using ChangingBuffers = os::EndingDeferred;
void WriteOutAtEnd();
void CatchEndingSignals();
void EndOfRun();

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

bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    const char upper_a = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    if (upper_a != *b) return false;
  }
  return *a == *b;
}

// Whether text for a terminal is turned into UTF-8: VALKR_CHARSET=CP437 or
// VALKR_CHARSET=UTF-8 says so, else the locale does.
bool TerminalTakesUtf8() {
  const char* chosen = std::getenv("VALKR_CHARSET");
  if (chosen != nullptr) {
    if (EqualsIgnoringCase(chosen, "CP437")) return false;
    if (EqualsIgnoringCase(chosen, "UTF-8") || EqualsIgnoringCase(chosen, "UTF8")) return true;
  }
  return os::TerminalShowsUtf8();
}

}  // namespace

struct Streams {
  Stream out;
  Stream err;
  std::string shared;
  bool initialised = false;

  // For an end from the keyboard: only plain writes of what the buffers
  // hold, which nothing changes meanwhile.
  void WriteOutAtEnd() const {
    if (out.shares_buffer_) {
      os::WriteStreamAtEnd(out.fd_, shared.data(), shared.size());
    } else {
      os::WriteStreamAtEnd(out.fd_, out.own_buffer_.data(), out.own_buffer_.size());
      os::WriteStreamAtEnd(err.fd_, err.own_buffer_.data(), err.own_buffer_.size());
    }
    // The turns counted last come after everything buffered.
    char turns[512];
    int position = spin_position;
    for (long left = pending_turns.load(std::memory_order_relaxed); left > 0;) {
      const std::size_t now = static_cast<std::size_t>(std::min<long>(left, sizeof turns / 2));
      position = FormatTurns(position, now, turns);
      os::WriteStreamAtEnd(err.fd_, turns, 2 * now);
      left -= static_cast<long>(now);
    }
  }
  void Init() {
    ChangingBuffers changing;
    os::PrepareStandardStreams();
    out.fd_ = os::kStandardOutput;
    err.fd_ = os::kStandardError;
    out.terminal_ = os::IsTerminal(os::kStandardOutput);
    err.terminal_ = os::IsTerminal(os::kStandardError);
    const bool utf8 = (out.terminal_ || err.terminal_) && TerminalTakesUtf8();
    if (out.terminal_ || err.terminal_) os::UseConsoleCharacterSet(utf8);
    out.utf8_ = out.terminal_ && utf8;
    err.utf8_ = err.terminal_ && utf8;
    out.unit_buffered_ = false;
    err.unit_buffered_ = true;
    out.partner_ = &err;
    err.partner_ = &out;
    bool same = os::SameDestination();
    bool both_terminal = out.terminal_ && err.terminal_ && same;
    bool share = same && !out.terminal_ && !err.terminal_;
    out.shares_buffer_ = err.shares_buffer_ = share;
    out.partner_terminal_ = err.partner_terminal_ = both_terminal;
    out.buffer_ = share ? &shared : &out.own_buffer_;
    err.buffer_ = share ? &shared : &err.own_buffer_;
    if (!initialised) std::atexit(EndOfRun);
    initialised = true;
    if (!out.terminal_ || !err.terminal_) CatchEndingSignals();
  }
};

namespace {

Streams* the_streams = nullptr;

void WriteOutAtEnd() {
  if (the_streams != nullptr) the_streams->WriteOutAtEnd();
}

// At exit: the last bytes, then the console as the run found it.
void EndOfRun() {
  FlushAll();
  os::RestoreConsole();
}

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
  // A broken console leaves nowhere to report it.
  (void)os::WriteStream(fd_, data, size, &write_calls);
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

void CatchEndingSignals() { os::CatchEndingSignals(WriteOutAtEnd); }

}  // namespace

void HideCursor() {
  Stream& out = Out();
  if (os::CursorHidden() || out.fd() < 0 || !os::IsTerminal(out.fd())) return;
  CatchEndingSignals();
  out.Flush();
  os::HideCursor();
}

void ShowCursor() {
  if (!os::CursorHidden()) return;
  Out().Flush();
  os::ShowCursor();
}

}  // namespace console
