// The console as the operating system gives it to the program: the two
// standard output streams (1 and 2), whether each is a terminal, writing
// bytes to them, the character set a terminal shows, the text cursor, and
// the end of a run from the keyboard (Ctrl-C, and on POSIX SIGQUIT,
// SIGTERM, SIGHUP; Ctrl-Z stops and goes on).
#ifndef VALKR_SYSTEM_CONSOLE_H_
#define VALKR_SYSTEM_CONSOLE_H_

#include <cstddef>

namespace os {

constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// Makes the standard streams safe to write before any file is opened: on
// POSIX a missing standard descriptor (valkr >&-) is pointed at /dev/null,
// so that the next file opened does not take its number, and a reader that
// goes away (valkr | head) no longer ends the run.
void PrepareStandardStreams();
bool IsTerminal(int stream);
// Whether both streams reach the same file (2>&1), or the same terminal.
bool SameDestination();
// Writes all bytes, waiting while a pipe or terminal is full; false when
// the stream takes no more (nowhere is left to report it).  *calls counts
// the system's write calls.
bool WriteStream(int stream, const char* data, std::size_t size, long* calls);
// For the end of a run from the keyboard only: plain writes, no waiting.
void WriteStreamAtEnd(int stream, const char* data, std::size_t size);

// Whether the user's terminal shows UTF-8 (the locale says so on POSIX).
bool TerminalShowsUtf8();
// Makes a terminal show the program's bytes as code page 437 (or UTF-8
// when utf8 is set) for the rest of the run; the console's own setting
// comes back at the end of the run, also when it is broken off.  Nothing to
// do on POSIX, where the text is turned into UTF-8 instead.
void UseConsoleCharacterSet(bool utf8);
// Puts back what UseConsoleCharacterSet changed.
void RestoreConsole();

// The text cursor of the terminal on standard output: hidden during the
// work, shown again at the end, also at an end from the keyboard, and
// while a run stopped by Ctrl-Z waits.
void HideCursor();
void ShowCursor();
bool CursorHidden();

// An end from the keyboard: write_out writes what the console still holds
// (with WriteStreamAtEnd), the cursor and the console's character set come
// back, and the run ends as the signal or Ctrl-C would have ended it.  A
// signal the program was started ignoring (nohup) stays ignored.
void CatchEndingSignals(void (*write_out)());

// While one lives, an end from the keyboard waits: the console's buffers
// are being changed, and write_out must find them whole.
class EndingDeferred {
 public:
  EndingDeferred();
  ~EndingDeferred();
  EndingDeferred(const EndingDeferred&) = delete;
  EndingDeferred& operator=(const EndingDeferred&) = delete;
};

}  // namespace os

#endif  // VALKR_SYSTEM_CONSOLE_H_
