// The file layer under the table library: positioned reads and writes,
// length, truncation, sync, rename and locks on POSIX files.  Every
// operation goes through here so that tests can make the n-th one fail
// (a short write, a write error as on a full disk, a failed rename) and
// check what the library leaves behind.
#ifndef VALKR_XBASE_FILE_H_
#define VALKR_XBASE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace xbase {

class PagePreparer;
struct PagePreparerDeleter {
  void operator()(PagePreparer* preparer) const;
};

// A file's length and its last-write and last-change times, in nanoseconds
// since the epoch.
struct FileState {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileState&) const = default;
  // As a file system that keeps times to the second gives them.
  bool InWholeSeconds() const {
    return modified_ns % kNanosecondsPerSecond == 0 && changed_ns % kNanosecondsPerSecond == 0;
  }
  static constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
};

class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  // errno-style results: 0 success, otherwise the errno value (or EIO for an
  // injected fault, ENOSPC for an injected full disk).
  int OpenRead(const std::string& path);
  int OpenReadWrite(const std::string& path);
  int Create(const std::string& path);  // truncates an existing file

  // Reads up to size bytes; *done tells how many came (short at the end).
  int ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t* done) const;
  // Writes all bytes or fails.
  int WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Pieces of memory written one after another from offset, as one WriteAt
  // would write them joined: a caller need not copy them together first.
  struct Piece {
    const char* data;
    std::size_t size;
  };
  int WritePiecesAt(std::uint64_t offset, const Piece* pieces, std::size_t count);
  int Size(std::uint64_t* size) const;
  int Truncate(std::uint64_t size);
  // Allocates the file's blocks up to size without changing its length;
  // false when the system cannot (nothing is lost: writes allocate later).
  bool Reserve(std::uint64_t size);
  int Sync();
  // A shared mapping of the file, so that single reads scattered over the
  // file (a walk in the order of an index over records in another order)
  // cost a copy instead of a system call, and with writable so that single
  // writes do too.  Bytes stored through the mapping are in the system's
  // page cache at once, as after a write, so a killed process loses none;
  // reads and writes of either kind see each other.  The mapping reserves
  // room beyond the end; WriteMapped extends the file in steps (allocating
  // its blocks first, so a full disk is an error and never a fault), which
  // leaves zero bytes after the last written byte until the caller cuts
  // them off with Truncate.  No byte beyond the file's end is ever touched.
  // false when the system refuses the mapping, which only means that reads
  // and writes go on by system call.
  bool Map(bool writable);
  // Bytes of the file the mapping covers (the file's length as last known).
  std::uint64_t mapped_length() const { return map_valid_; }
  // The mapped bytes themselves, valid until the mapping changes; null when
  // they do not lie wholly inside it.
  const char* Mapped(std::uint64_t offset, std::size_t size) const;
  // Lets go of the pages of a range that was read through the mapping (they
  // stay in the page cache), so that a pass over a large file does not hold
  // all of it in the process's memory.
  void ReleaseMapped(std::uint64_t offset, std::size_t size) const;
  // Maps the pages of a range at once (instead of one fault after another)
  // before a pass over it.
  void PopulateMapped(std::uint64_t offset, std::size_t size) const;
  // Stores bytes through a writable mapping, extending the file when they
  // reach past its end; false (nothing stored) when that cannot be done
  // (also where the file system cannot allocate blocks ahead), and while
  // faults are armed for a test, so that WriteAt is used instead.
  // The first byte is stored last: a process killed part-way leaves the
  // byte that was there before.  Unlike WriteAt, a kill can otherwise leave
  // any part of the bytes, so this suits bytes that count only once their
  // first byte is there (an appended record behind its deletion flag).
  bool WriteMapped(std::uint64_t offset, const void* data, std::size_t size);
  // Asks for mapped bytes to be brought into the processor's cache early.
  void PrefetchMapped(std::uint64_t offset, std::size_t size, bool whole) const;
  // Asks the system to start writing the range to disk without waiting, so
  // that a later Sync has little left to do.
  void StartWriteback(std::uint64_t offset, std::uint64_t size);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // An exclusive advisory lock on the whole file (flock); EWOULDBLOCK when
  // another open file description holds it.
  int TryLock();
  // TryLock up to attempts times, waiting between two tries until the
  // clock's second changes (the pause dBASE takes).  A lock won on a file
  // that its path no longer names is let go: another process put a new
  // file in its place while this one waited (a pack does), and the new one
  // is opened as this one was and locked in its turn.  0, EWOULDBLOCK when
  // another holds the lock to the end, or the error of opening the new one.
  int LockWithRetries(int attempts);
  void Unlock();
  // True while the path still names this open file.
  bool StillAtPath() const;

  static bool Exists(const std::string& path);
  static int Rename(const std::string& from, const std::string& to);
  static int Remove(const std::string& path);
  // Makes the renames inside the folder of path durable.
  static int SyncDirectory(const std::string& path);
  int State(FileState* state) const;

 private:
  void Unmap();
  void NoteWritten(std::uint64_t offset, std::uint64_t size);
  void PrepareSingleWrites(std::uint64_t offset);
  // Extends the file and the writable mapping to cover end.
  bool ExtendMapping(std::uint64_t end);

  int fd_ = -1;
  int open_flags_ = 0;  // how it was opened, for opening it again
  std::string path_;
  char* map_ = nullptr;
  std::uint64_t map_reserved_ = 0;  // length of the mapping
  std::uint64_t map_valid_ = 0;     // bytes of the file under it
  bool map_writable_ = false;
  // The system would not map this file so (a file system without shared
  // mappings, or without writable ones): not asked again until the file is
  // opened again, since every read would otherwise ask first.
  bool map_refused_ = false;
  bool writable_map_refused_ = false;
  std::uint64_t map_released_ = 0;  // pages before it were let go of after writing
  // Pages made writable ahead of single bytes stored going forward, and
  // where the last single byte went.
  std::uint64_t ready_from_ = 0;
  std::uint64_t ready_to_ = 0;
  std::uint64_t last_single_ = 0;
  // Makes the next run of pages writable on a thread of its own while the
  // single bytes go into the run before it.
  std::unique_ptr<PagePreparer, PagePreparerDeleter> preparer_;
};

// The room a writable mapping of a file of size bytes reserves past its end,
// so that appends seldom map the file again: as much as the file holds, and
// at least 256 MB; under a limit of the process's address space (ulimit -v)
// no more than an eighth of it, which the index and the buffers need.
std::uint64_t MappingRoomPastEnd(std::uint64_t size);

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
  int fd_ = -1;
};

// Fault injection for tests: the n-th counted operation (writes, truncates,
// syncs and renames, counted from 1 after Arm) fails in the chosen way; with
// persistent set, every later one fails too.  Counting costs one increment
// when disarmed.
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
