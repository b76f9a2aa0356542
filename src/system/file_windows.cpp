// The Win32 calls behind system/file.h.  Names are the bytes of the
// command line, which the C runtime gives in the ANSI code page, and the
// program's own ASCII names: both are turned into UTF-16 through that code
// page.
#include <windows.h>

#include <cerrno>
#include <utility>

#include "system/file.h"

namespace os {

namespace {

enum How { kRead, kReadWithoutWaiting, kReadWrite, kCreate };

// One byte far past any table's end: locking it keeps the file's own bytes
// readable by other programs (a lock of the data would make their reads
// fail), while two runs still exclude each other.
constexpr DWORD kLockOffsetHigh = 0x40000000;

// Windows' error codes as the errno values that the callers tell apart.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
      return ENODEV;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
      return EIO;
    default:
      return EINVAL;
  }
}

int LastErrno() { return ErrnoOf(GetLastError()); }

std::wstring Wide(const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return wide;
}

std::string Bytes(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return std::string();
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, bytes.data(), length, nullptr, nullptr);
  bytes.resize(static_cast<std::size_t>(length - 1));
  return bytes;
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows tells a name with a part that is a file, and a part longer than
// any file system's names, as a name not found; told apart as POSIX tells
// them, so that the messages name the same cause on both systems.
int CauseOfNotFound(const std::string& path) {
  std::size_t part_begin = 0;
  for (std::size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/' && path[at] != '\\') continue;
    if (at - part_begin > 255) return ENAMETOOLONG;
    part_begin = at + 1;
  }
  for (std::size_t at = 0; at < path.size(); ++at) {
    if (path[at] != '/' && path[at] != '\\') continue;
    const std::string part = path.substr(0, at);
    const DWORD attributes = GetFileAttributesW(Wide(part).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ENOTDIR;
  }
  return ENOENT;
}

// 100-nanosecond steps since 1601 to nanoseconds since 1970.
std::int64_t Nanoseconds(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) * 100;
}

void FillInfo(const BY_HANDLE_FILE_INFORMATION& status, DWORD type, FileInfo* info) {
  const bool folder = (status.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info->kind = folder                   ? FileKind::kFolder
               : type == FILE_TYPE_DISK ? FileKind::kRegular
                                        : FileKind::kOther;
  info->size = info->kind == FileKind::kRegular
                   ? (static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow
                   : 0;
  info->identity.device = status.dwVolumeSerialNumber;
  info->identity.file =
      (static_cast<std::uint64_t>(status.nFileIndexHigh) << 32) | status.nFileIndexLow;
  info->modified_ns = Nanoseconds(status.ftLastWriteTime);
  info->changed_ns = info->modified_ns;
}

int InfoOfHandle(HANDLE handle, FileInfo* info) {
  const DWORD type = GetFileType(handle);
  BY_HANDLE_FILE_INFORMATION status{};
  if (!GetFileInformationByHandle(handle, &status)) {
    // A pipe or a device has no such information.
    if (type == FILE_TYPE_DISK) return LastErrno();
    *info = FileInfo();
    return 0;
  }
  FillInfo(status, type, info);
  return 0;
}

// The local date of a moment as the time zone's rules give it for that
// date (summer time or not), as POSIX localtime does.
bool LocalDateOfFileTime(const FILETIME& moment, LocalDate* date) {
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&moment, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
    return false;
  }
  date->year = local.wYear;
  date->month = local.wMonth;
  date->day = local.wDay;
  return true;
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      position_(std::exchange(other.position_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    position_ = std::exchange(other.position_, 0);
    locked_ = std::exchange(other.locked_, false);
  }
  return *this;
}

int File::Open(const std::string& path, int how) {
  Close();
  const bool writes = how == kReadWrite || how == kCreate;
  // Other programs may read, write, rename and delete the file while it is
  // open, as on POSIX; the lock is what keeps two runs apart.
  HANDLE handle =
      CreateFileW(Wide(path).c_str(), GENERIC_READ | (writes ? GENERIC_WRITE : 0),
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  how == kCreate ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const int error = LastErrno();
    // A folder cannot be opened as a file.
    if (error == EACCES && IsFolder(path)) return EISDIR;
    return error == ENOENT ? CauseOfNotFound(path) : error;
  }
  handle_ = handle;
  position_ = 0;
  return 0;
}

int File::OpenRead(const std::string& path) { return Open(path, kRead); }
int File::OpenReadWithoutWaiting(const std::string& path) {
  return Open(path, kReadWithoutWaiting);
}
int File::OpenReadWrite(const std::string& path) { return Open(path, kReadWrite); }
int File::Create(const std::string& path) { return Open(path, kCreate); }
// LockFileEx takes no lock on a folder.
int File::OpenFolder(const std::string&) { return ENOTSUP; }

int File::Read(void* data, std::size_t size, std::size_t* done) {
  *done = 0;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(size < 0x40000000 ? size : 0x40000000);
  if (GetFileType(handle_) == FILE_TYPE_DISK) {
    const int error = ReadAt(position_, data, want, done);
    position_ += *done;
    return error;
  }
  if (!ReadFile(handle_, data, want, &got, nullptr)) {
    // The writer of a pipe has gone: its end.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return LastErrno();
  }
  *done = got;
  return 0;
}

int File::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t* done) const {
  *done = 0;
  char* into = static_cast<char*>(data);
  while (*done < size) {
    const std::uint64_t at = offset + *done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = size - *done;
    DWORD got = 0;
    if (!ReadFile(handle_, into + *done, static_cast<DWORD>(left < 0x40000000 ? left : 0x40000000),
                  &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastErrno();
    }
    if (got == 0) break;
    *done += got;
  }
  return 0;
}

int File::WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::size_t* done) {
  *done = 0;
  const char* from = static_cast<const char*>(data);
  while (*done < size) {
    const std::uint64_t at = offset + *done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = size - *done;
    DWORD put = 0;
    if (!WriteFile(handle_, from + *done, static_cast<DWORD>(left < 0x40000000 ? left : 0x40000000),
                   &put, &where)) {
      return LastErrno();
    }
    if (put == 0) return ENOSPC;  // a write that takes nothing: the disk is full
    *done += put;
  }
  return 0;
}

int File::Size(std::uint64_t* size) const {
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(handle_, &length)) return LastErrno();
  *size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

int File::Truncate(std::uint64_t size) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_)) {
    return LastErrno();
  }
  return 0;
}

int File::Sync() { return FlushFileBuffers(handle_) ? 0 : LastErrno(); }

int File::Info(FileInfo* info) const { return InfoOfHandle(handle_, info); }

int File::LastWriteDate(LocalDate* date) const {
  FILETIME written{};
  if (!GetFileTime(handle_, nullptr, nullptr, &written)) return LastErrno();
  return LocalDateOfFileTime(written, date) ? 0 : EOVERFLOW;
}

int File::TryLock() {
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    const DWORD error = GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK
                                                                      : ErrnoOf(error);
  }
  locked_ = true;
  return 0;
}

void File::Unlock() {
  if (!locked_) return;
  OVERLAPPED where{};
  where.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(handle_, 0, 1, 0, &where);
  locked_ = false;
}

void File::Close() {
  if (handle_ == nullptr) return;
  Unlock();
  CloseHandle(handle_);
  handle_ = nullptr;
}

bool File::IsOpen() const { return handle_ != nullptr; }

int InfoOf(const std::string& path, FileInfo* info) {
  // No access asked: a file that another program holds open is still
  // looked at; the backup flag lets a folder be opened too.
  HANDLE handle =
      CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrno();
  const int result = InfoOfHandle(handle, info);
  CloseHandle(handle);
  return result;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int Rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return LastErrno();
  }
  return 0;
}

int Remove(const std::string& path) { return DeleteFileW(Wide(path).c_str()) ? 0 : LastErrno(); }

// The rename is written through (MOVEFILE_WRITE_THROUGH): nothing is left
// to make durable.
int SyncFolderOf(const std::string&) { return 0; }

// Symbolic links are rare on Windows and not followed by the program: a
// file is written where its name is.
std::string WrittenPath(const std::string& path) { return path; }

int ListFolder(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(Wide(folder + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : LastErrno();
  }
  do {
    const std::string name = Bytes(entry.cFileName);
    if (!name.empty() && name != "." && name != "..") names->push_back(name);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return 0;
}

std::string CurrentFolder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return std::string();
  std::wstring folder(length, L'\0');
  if (GetCurrentDirectoryW(length, folder.data()) == 0) return std::string();
  return Bytes(folder.c_str());
}

void Sleep(int milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

bool LocalDateOf(std::int64_t seconds, LocalDate* date) {
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(seconds) * 10000000ULL + 116444736000000000ULL;
  FILETIME moment{};
  moment.dwLowDateTime = static_cast<DWORD>(ticks);
  moment.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return LocalDateOfFileTime(moment, date);
}

bool Today(LocalDate* date) {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  date->year = local.wYear;
  date->month = local.wMonth;
  date->day = local.wDay;
  return true;
}

}  // namespace os
