// The two output streams of the program, written as the DOS original wrote
// them: code page 437 bytes exactly as given, standard error unit-buffered,
// a line end that flushes.  On Linux the streams are often redirected to files
// or pipes, so the bytes are gathered in memory there and written in large
// blocks, while keeping exactly the bytes, and the order between the two
// streams, that unbuffered writing would have produced:
//   - a stream on a terminal is written at once (standard error after every
//     insertion, standard output at every line end), and standard output is
//     flushed before standard error writes to the same terminal;
//   - two streams that reach the same file (2>&1) share one buffer, so their
//     bytes stay interleaved as written;
//   - everything still buffered is written by FlushAll, which runs at exit.
// A terminal of today shows UTF-8, not code page 437: text for a stream on a
// terminal is turned into UTF-8 as it is written when the user's locale uses
// UTF-8, or when VALKR_CHARSET=UTF-8 says so (VALKR_CHARSET=CP437 keeps the
// bytes as they are).  A stream that is no terminal always gets the code
// page 437 bytes as given.
#ifndef VALKR_CONSOLE_CONSOLE_H_
#define VALKR_CONSOLE_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace console {

class Stream {
 public:
  Stream& operator<<(const char* text);
  Stream& operator<<(const std::string& text);
  Stream& operator<<(char c);
  Stream& operator<<(int number);
  Stream& operator<<(long number);
  Stream& operator<<(long long number);
  Stream& operator<<(unsigned number);
  Stream& operator<<(unsigned long number);

  void Write(const char* data, std::size_t size);
  // A line feed, then a flush as far as this stream's destination needs one.
  Stream& EndLine();
  // Writes out what this stream holds (and, when the two streams share a
  // destination, what the other one holds before it).
  void Flush();

  int fd() const { return fd_; }
  // Whether this stream's text is turned into UTF-8 on its way out.
  bool utf8() const { return utf8_; }

 private:
  friend struct Streams;
  friend void SpinWithLines(const char* lines, const std::size_t* ends, std::size_t count);
  friend void SpinTurns(std::size_t count);
  friend void Spin();
  friend void ResetSpin();
  void Insert(const char* data, std::size_t size);
  // Insert of bytes that are already in the terminal's character set.
  void InsertAsIs(const char* data, std::size_t size);
  // Insert for a stream that is no terminal.
  void Buffer(const char* data, std::size_t size);
  void WriteNow(const char* data, std::size_t size);
  // Puts the spinner turns only counted so far into this (standard
  // error's) buffer.
  void TakePendingTurns();

  int fd_ = -1;
  bool terminal_ = false;
  bool unit_buffered_ = false;
  bool utf8_ = false;              // a terminal that shows UTF-8
  Stream* partner_ = nullptr;      // the other stream
  bool shares_buffer_ = false;     // both reach the same file
  bool partner_terminal_ = false;  // both are the same terminal
  std::string* buffer_ = nullptr;  // own or shared
  std::string own_buffer_;
};

Stream& Out();
Stream& Err();

// Sets up the two streams; the program does this before it opens any file.
// A standard descriptor that the program was started without (valkr >&-)
// is pointed at /dev/null first: otherwise the next file opened, BBS.DBF
// say, would get its number and the console text would be written into it.
void Initialise();

// Writes every buffered byte of both streams.  Registered to run at exit.
void FlushAll();

// Re-reads where the streams go (tests redirect file descriptors 1 and 2).
void Reinitialise();

// The number of write system calls made so far by both streams, so that a
// test can see that a redirected run does not pay one per spinner turn.
long WriteCalls();

// The progress spinner: "/", "-", "\", "|" in turn on standard error, each
// followed by a carriage return; the position is shared by the whole run.
void Spin();
// count turns of the spinner, each followed on standard output by the line
// of its item, if it has one: item i is lines[ends[i - 1]] up to ends[i]
// (from 0 for the first), a line with its line end, or empty.  The same
// bytes in the same order as Spin(), Out().Write(line) and Out().EndLine()
// item by item, with less work per item when no stream is a terminal.
void SpinWithLines(const char* lines, const std::size_t* ends, std::size_t count);
// count turns of the spinner: the bytes of count calls of Spin().
void SpinTurns(std::size_t count);
int SpinPosition();
void ResetSpin();

// The text cursor is hidden during the work; the escape sequences are only
// sent to a terminal, never into a redirected stream.  A run ended by
// Ctrl-C (or SIGQUIT, SIGTERM, SIGHUP) first writes out what the streams
// hold and, while the cursor is hidden, shows it again; a run stopped by
// Ctrl-Z shows it while it waits and hides it again when it goes on.
void HideCursor();
void ShowCursor();

// Whether any step of the run failed to do its work (a table that could not
// be opened or written, a list file that could not be read, ...).  The step
// that fails marks it where it reports the failure; the program's exit
// status is 1 when it is set.
void MarkRunFailed();
bool RunFailed();
void ClearRunFailed();  // for tests that run several steps in one process

}  // namespace console

#endif  // VALKR_CONSOLE_CONSOLE_H_
