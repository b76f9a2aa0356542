// The file layer under the table library: positioned reads and writes,
// length, truncation, sync, rename and locks, through the system layer.  Every byte
// of a table goes through here, so that tests can make the n-th write,
// truncation, sync or rename fail (a short write, a write error, a full
// disk, a failed rename) and check what the library leaves behind; the
// calls are the same with and without armed faults.
#ifndef VALKR_XBASE_FILE_H_
#define VALKR_XBASE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/file.h"

namespace xbase {

// A file's length and its last-write and last-change times, in nanoseconds
// since the epoch.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileState&) const = default;
};

// Every result is errno-style: 0 success, otherwise the errno value (EIO
// for an injected fault, ENOSPC for an injected full disk).
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  [[nodiscard]] int OpenRead(const std::string& path);
  [[nodiscard]] int OpenReadWrite(const std::string& path);
  // A new, empty file under path, in place of whatever had that name: a
  // symbolic link there is replaced, not followed, and a folder is an error.
  [[nodiscard]] int Create(const std::string& path);

  // Reads up to size bytes; *done tells how many came (short at the end).
  [[nodiscard]] int ReadAt(std::uint64_t offset, void* data, std::size_t size,
                           std::size_t* done) const;
  // Writes all bytes or fails.
  [[nodiscard]] int WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  [[nodiscard]] int Size(std::uint64_t* size) const;
  [[nodiscard]] int Truncate(std::uint64_t size);
  [[nodiscard]] int Sync();
  void Close();
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& path() const { return path_; }

  // An exclusive advisory lock on the whole file (flock); EWOULDBLOCK when
  // another open file description holds it.
  [[nodiscard]] int TryLock();
  // TryLock, and while another holds the lock, again every 50 ms for about
  // two seconds when attempts is above 1: the kernel keeps a killed
  // process's lock for a while after it is gone, and a run started right
  // after it must not be refused for that.  A lock won on a file that its
  // path no longer names is let go: another process put a new file in its
  // place while this one waited (a pack does), and the new one is opened as
  // this one was and locked in its turn.  0, EWOULDBLOCK when another holds
  // the lock to the end, or the error of opening the new one.
  [[nodiscard]] int LockWithRetries(int attempts);
  void Unlock();
  // True while the path still names this open file.
  bool StillAtPath() const;
  [[nodiscard]] int State(FileState* state) const;

  static bool Exists(const std::string& path);
  [[nodiscard]] static int Rename(const std::string& from, const std::string& to);
  [[nodiscard]] static int Remove(const std::string& path);
  // Makes the renames inside the folder of path durable.
  [[nodiscard]] static int SyncDirectory(const std::string& path);
  // Where a write of path lands: the target of a symbolic link (of a chain
  // of them), so that a file replaced by rename stays where the link points
  // and the link stays a link.  path itself when it is no link.
  static std::string WrittenPath(const std::string& path);

 private:
  [[nodiscard]] int Open(bool writable);

  os::File file_;
  bool writable_ = false;  // how it was opened, for opening it again
  std::string path_;
};

// An exclusive lock on a folder itself (flock), held for the lock's
// lifetime, for work that another process must not do in that folder at the
// same time (two runs that each found no table making one).  It waits up
// to a few seconds; a folder that cannot be locked is worked in without.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  os::File folder_;
};

// Fault injection for tests: the n-th counted operation (writes, truncates,
// syncs and renames, counted from 1 after Arm) fails in the chosen way; with
// persistent set, every later one fails too.  Counting costs one test when
// disarmed.
struct FaultPlan {
  enum Kind { kNone, kShortWrite, kWriteError, kDiskFull, kRenameError };
  Kind kind = kNone;
  long fail_at = 0;  // 1-based operation number
  bool persistent = false;
};
void ArmFaults(const FaultPlan& plan);
void DisarmFaults();
long FaultOperationCount();  // operations counted since the last Arm
bool FaultsArmed();
bool FaultTriggered();

}  // namespace xbase

#endif  // VALKR_XBASE_FILE_H_
