// Files and folders as the operating system keeps them: positioned reads
// and writes, length, truncation, sync, rename over an existing file, the
// lock, a file's last-write date and its identity.  Names are the bytes the
// program was given (the command line's, or its own ASCII names).  Every
// result is errno-style: 0 for success, otherwise an errno value (ENOENT,
// EACCES, EWOULDBLOCK for a lock another holds, ENOSPC ...), whatever the
// system, so that the callers tell causes apart in one way.
#ifndef VALKR_SYSTEM_FILE_H_
#define VALKR_SYSTEM_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "system/dates.h"

namespace os {

// What a name stands for, and what tells two names of one file apart from
// two files: the device and inode, or the volume serial number and file
// index.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class FileKind { kRegular, kFolder, kOther };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;  // of a regular file
  FileIdentity identity;
  // The last write in nanoseconds since 1970 (UTC); the last change of the
  // file's data or its entry (POSIX ctime; on Windows the last write).
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  [[nodiscard]] int OpenRead(const std::string& path);
  // OpenRead that does not wait for the writer of a named pipe.
  [[nodiscard]] int OpenReadWithoutWaiting(const std::string& path);
  [[nodiscard]] int OpenReadWrite(const std::string& path);
  // A new, empty file under path, in place of whatever had that name: a
  // symbolic link there is replaced, not followed, and a folder is an error.
  [[nodiscard]] int Create(const std::string& path);
  // A folder itself, for its lock only; ENOTSUP where folders take no lock.
  [[nodiscard]] int OpenFolder(const std::string& path);

  // The next bytes after those read before; *done is 0 at the end.
  [[nodiscard]] int Read(void* data, std::size_t size, std::size_t* done);
  // Reads up to size bytes from offset; *done tells how many came (short
  // at the end).
  [[nodiscard]] int ReadAt(std::uint64_t offset, void* data, std::size_t size,
                           std::size_t* done) const;
  // Writes up to size bytes at offset; *done tells how many went.
  [[nodiscard]] int WriteAt(std::uint64_t offset, const void* data, std::size_t size,
                            std::size_t* done);
  [[nodiscard]] int Size(std::uint64_t* size) const;
  [[nodiscard]] int Truncate(std::uint64_t size);
  // The data (and the length) reach the disk.
  [[nodiscard]] int Sync();
  [[nodiscard]] int Info(FileInfo* info) const;
  // The local date of the last write.
  [[nodiscard]] int LastWriteDate(LocalDate* date) const;
  // An exclusive lock on the whole file that other open files of it
  // (in this process or another) cannot take; EWOULDBLOCK while another
  // holds it.  Closing the file lets it go.
  [[nodiscard]] int TryLock();
  void Unlock();
  void Close();
  bool IsOpen() const;

 private:
  [[nodiscard]] int Open(const std::string& path, int how);
#ifdef _WIN32
  void* handle_ = nullptr;
  std::uint64_t position_ = 0;
  bool locked_ = false;
#else
  int fd_ = -1;
#endif
};

// The identity of what path names (a link's target); errno-style.
[[nodiscard]] int InfoOf(const std::string& path, FileInfo* info);
bool Exists(const std::string& path);
// Whether Rename replaces a file that is still open.  POSIX does; Windows
// refuses it, so there the caller closes its own handle of the old file
// first.
#ifdef _WIN32
inline constexpr bool kRenameReplacesOpenFiles = false;
#else
inline constexpr bool kRenameReplacesOpenFiles = true;
#endif

// Puts from in the place of to, which may exist: another program sees the
// old file or the new one, whole.  On POSIX the new file first takes the
// permissions of the old one (and its owner and group where the system
// allows), so that a private table stays private and a shared one
// writable for the others.
[[nodiscard]] int Rename(const std::string& from, const std::string& to);
[[nodiscard]] int Remove(const std::string& path);
// Makes the renames inside the folder of path durable (nothing to do where
// the system's rename itself is written through).
[[nodiscard]] int SyncFolderOf(const std::string& path);
// The target of a symbolic link (of a chain of them), also one that does
// not exist yet; path itself when it is no link.
std::string WrittenPath(const std::string& path);
// The names in a folder, without "." and "..", in the system's order.
[[nodiscard]] int ListFolder(const std::string& folder, std::vector<std::string>* names);
// The folder the program runs in; empty when it cannot be told.
std::string CurrentFolder();
// Waits about that many milliseconds.
void Sleep(int milliseconds);

}  // namespace os

#endif  // VALKR_SYSTEM_FILE_H_
