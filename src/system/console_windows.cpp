// The Win32 calls behind system/console.h.  The program's bytes are code
// page 437: a console shows them as such once its output code page is 437
// for the run (65001 when VALKR_CHARSET=UTF-8 has them turned into UTF-8);
// the code page it had comes back at the end of the run, also after
// Ctrl-C.  Bytes are written with WriteFile as they are, so that redirected
// output is byte for byte what the POSIX build writes (line ends included).
#include <windows.h>

#include <cstring>

#include "system/console.h"
#include "system/process.h"

namespace os {

namespace {

constexpr UINT kCodePage437 = 437;
constexpr UINT kCodePageUtf8 = 65001;
// The exit status of a process ended by Ctrl-C (STATUS_CONTROL_C_EXIT).
constexpr UINT kControlCExit = 0xC000013A;

HANDLE HandleOf(int stream) {
  return GetStdHandle(stream == kStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The handler of Ctrl-C runs on a thread of its own: it takes this
// section, which the console's thread holds while it changes a buffer.
CRITICAL_SECTION& Deferring() {
  struct Section {
    Section() { InitializeCriticalSection(&section); }
    CRITICAL_SECTION section;
  };
  static Section deferring;
  return deferring.section;
}

UINT saved_code_page = 0;  // 0: the code page was not changed
bool cursor_hidden = false;
bool handler_installed = false;
void (*write_out_at_end)() = nullptr;

void SetCursorVisible(bool visible) {
  HANDLE out = HandleOf(kStandardOutput);
  CONSOLE_CURSOR_INFO cursor{};
  if (!GetConsoleCursorInfo(out, &cursor)) return;
  cursor.bVisible = visible ? TRUE : FALSE;
  SetConsoleCursorInfo(out, &cursor);
}

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  EnterCriticalSection(&Deferring());  // held until the end
  if (write_out_at_end != nullptr) write_out_at_end();
  if (cursor_hidden) SetCursorVisible(true);
  RestoreConsole();
  // No exit handlers: they would write the buffers a second time.
  TerminateProcess(GetCurrentProcess(), kControlCExit);
  return TRUE;
}

void InstallHandler() {
  if (handler_installed) return;
  handler_installed = true;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace

void PrepareProcess() {}

void PrepareStandardStreams() {}

bool IsTerminal(int stream) { return IsConsole(HandleOf(stream)); }

bool SameDestination() {
  HANDLE out = HandleOf(kStandardOutput);
  HANDLE err = HandleOf(kStandardError);
  if (IsConsole(out) || IsConsole(err)) return IsConsole(out) && IsConsole(err);
  // The file identity that a handle opened for writing only also gives
  // (and a pipe, on some systems); the older call where it is unknown.
  FILE_ID_INFO out_id{};
  FILE_ID_INFO err_id{};
  if (GetFileInformationByHandleEx(out, FileIdInfo, &out_id, sizeof out_id) &&
      GetFileInformationByHandleEx(err, FileIdInfo, &err_id, sizeof err_id)) {
    return out_id.VolumeSerialNumber == err_id.VolumeSerialNumber &&
           std::memcmp(&out_id.FileId, &err_id.FileId, sizeof out_id.FileId) == 0;
  }
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  if (!GetFileInformationByHandle(out, &a) || !GetFileInformationByHandle(err, &b)) {
    return out == err;
  }
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool WriteStream(int stream, const char* data, std::size_t size, long* calls) {
  HANDLE handle = HandleOf(stream);
  while (size > 0) {
    ++*calls;
    DWORD written = 0;
    const DWORD now = static_cast<DWORD>(size < 0x40000000 ? size : 0x40000000);
    if (!WriteFile(handle, data, now, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

void WriteStreamAtEnd(int stream, const char* data, std::size_t size) {
  long calls = 0;
  WriteStream(stream, data, size, &calls);
}

bool TerminalShowsUtf8() { return false; }

void UseConsoleCharacterSet(bool utf8) {
  const UINT wanted = utf8 ? kCodePageUtf8 : kCodePage437;
  const UINT current = GetConsoleOutputCP();
  if (current == 0 || current == wanted) return;
  if (saved_code_page == 0) saved_code_page = current;
  InstallHandler();
  SetConsoleOutputCP(wanted);
}

void RestoreConsole() {
  if (saved_code_page == 0) return;
  SetConsoleOutputCP(saved_code_page);
  saved_code_page = 0;
}

void HideCursor() {
  if (cursor_hidden) return;
  InstallHandler();
  cursor_hidden = true;
  SetCursorVisible(false);
}

void ShowCursor() {
  if (!cursor_hidden) return;
  SetCursorVisible(true);
  cursor_hidden = false;
}

bool CursorHidden() { return cursor_hidden; }

void CatchEndingSignals(void (*write_out)()) {
  write_out_at_end = write_out;
  InstallHandler();
}

EndingDeferred::EndingDeferred() { EnterCriticalSection(&Deferring()); }
EndingDeferred::~EndingDeferred() { LeaveCriticalSection(&Deferring()); }

}  // namespace os
