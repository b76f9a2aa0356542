/*
 * Passes positioned reads, writes, truncation, syncs, renames and locks on to the system layer as
 * errno-style results, and can make the changing ones fail on demand. The fault plan and its
 * counter are shared by the whole process, so operations on different files count in one sequence.
 * A File remembers its path and mode across Close, which lets the lock loop reopen a file that was
 * replaced while it waited.
 */
#include "xbase/file.h"

#include <cerrno>
#include <cstdint>
#include <utility>

namespace xbase {

namespace {

FaultPlan fault_plan;
long fault_count = 0;
bool fault_triggered = false;

// Counts one fault-capable operation; returns the kind of fault to apply.
FaultPlan::Kind NextFault() {
  // Nothing is counted without a plan, so the count starts at the first operation after arming.
  if (fault_plan.kind == FaultPlan::kNone) return FaultPlan::kNone;
  ++fault_count;
  // With fail_at 3, operation 3 alone fails; with persistent also 4, 5 and on. A fail_at of 0
  // without persistent fails nothing but still counts.
  if (fault_count == fault_plan.fail_at ||
      (fault_plan.persistent && fault_count > fault_plan.fail_at)) {
    fault_triggered = true;
    return fault_plan.kind;
  }
  return FaultPlan::kNone;
}

}  // namespace

void ArmFaults(const FaultPlan& plan) {
  fault_plan = plan;
  fault_count = 0;
  fault_triggered = false;
}

void DisarmFaults() {
  fault_plan = FaultPlan{};
  // fault_triggered is left as it was, so it can still be asked after disarming; the next
  // ArmFaults resets it.
  fault_count = 0;
}

long FaultOperationCount() { return fault_count; }
bool FaultsArmed() { return fault_plan.kind != FaultPlan::kNone; }
bool FaultTriggered() { return fault_triggered; }

File::~File() { Close(); }

File::File(File&& other) noexcept { *this = std::move(other); }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = std::move(other.file_);
    writable_ = other.writable_;
    path_ = std::move(other.path_);
  }
  return *this;
}

// A folder is no file to read or write.
int File::Open(bool writable) {
  writable_ = writable;
  int error = writable ? file_.OpenReadWrite(path_) : file_.OpenRead(path_);
  os::FileInfo info;
  // A folder can be opened for reading without an error, so the kind is checked on the open file.
  if (error == 0 && file_.Info(&info) == 0 && info.kind == os::FileKind::kFolder) {
    file_.Close();
    error = EISDIR;
  }
  return error;
}

int File::OpenRead(const std::string& path) {
  Close();
  path_ = path;
  return Open(false);
}

int File::OpenReadWrite(const std::string& path) {
  Close();
  path_ = path;
  return Open(true);
}

int File::Create(const std::string& path) {
  Close();
  path_ = path;
  writable_ = true;
  // The fault comes before the system call, so a file already under that name is untouched.
  if (NextFault() != FaultPlan::kNone) return EIO;
  return file_.Create(path);
}

int File::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t* done) const {
  *done = 0;
  if (!file_.IsOpen()) return EBADF;
  return file_.ReadAt(offset, data, size, done);
}

int File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  // Tested before NextFault: a call on a closed file uses up no operation number.
  if (!file_.IsOpen()) return EBADF;
  std::size_t done = 0;
  switch (NextFault()) {
    // Of 7 bytes 3 are written, of a single byte none; EIO is returned either way.
    case FaultPlan::kShortWrite:
      // Part of the bytes reach the file, as when the process dies mid-write.
      if (size > 1) (void)file_.WriteAt(offset, data, size / 2, &done);
      return EIO;
    case FaultPlan::kWriteError:
      return EIO;
    case FaultPlan::kDiskFull:
      return ENOSPC;
    default:
      break;
  }
  return file_.WriteAt(offset, data, size, &done);
}

int File::Size(std::uint64_t* size) const {
  if (!file_.IsOpen()) return EBADF;
  return file_.Size(size);
}

int File::Truncate(std::uint64_t size) {
  if (!file_.IsOpen()) return EBADF;
  if (NextFault() != FaultPlan::kNone) return EIO;
  return file_.Truncate(size);
}

int File::Sync() {
  if (!file_.IsOpen()) return EBADF;
  if (NextFault() != FaultPlan::kNone) return EIO;
  return file_.Sync();
}

void File::Close() { file_.Close(); }

int File::TryLock() {
  if (!file_.IsOpen()) return EBADF;
  return file_.TryLock();
}

namespace {

// A held lock is tried again this often, for at most this long.
constexpr int kLockPollMilliseconds = 50;
constexpr int kLockPolls = 40;

// Replacements followed before giving up: each is another process's whole
// pack, so more than a few while one run waits means it never gets a turn.
constexpr int kMostReplacements = 8;

}  // namespace

// The value of attempts sets no number of tries: above 1 it means 40 polls, with 39 sleeps of 50
// ms between them (1.95 s), started afresh for each replacement file.
int File::LockWithRetries(int attempts) {
  for (int replaced = 0;; ++replaced) {
    int error = EWOULDBLOCK;
    for (int attempt = 1;; ++attempt) {
      error = TryLock();
      if (error != EWOULDBLOCK && error != EAGAIN) break;
      if (attempt >= (attempts > 1 ? kLockPolls : 1)) return EWOULDBLOCK;
      os::Sleep(kLockPollMilliseconds);
    }
    if (error != 0) return error;
    if (StillAtPath()) return 0;
    Close();  // and with it the lock on the file that lost its name
    // Eight reopenings are allowed; when the ninth file is also replaced, the File is left closed.
    if (replaced >= kMostReplacements) return EWOULDBLOCK;
    if ((error = Open(writable_)) != 0) return error;
  }
}

void File::Unlock() { file_.Unlock(); }

bool File::StillAtPath() const {
  os::FileInfo open_file;
  os::FileInfo named;
  if (!file_.IsOpen() || file_.Info(&open_file) != 0 || os::InfoOf(path_, &named) != 0) {
    return false;
  }
  // Identity is compared because a replacement has the same path but is another file.
  return open_file.identity == named.identity;
}

// Up to 500 tries 10 ms apart, about five seconds. Failure is not reported: the folder is just
// closed.
FolderLock::FolderLock(const std::string& folder) {
  if (folder_.OpenFolder(folder.empty() ? "." : folder) != 0) return;
  for (int tries = 0; tries < 500; ++tries) {
    const int error = folder_.TryLock();
    if (error == 0) return;
    if (error != EWOULDBLOCK) break;
    os::Sleep(10);
  }
  folder_.Close();
}

FolderLock::~FolderLock() = default;  // closing lets go of the lock

bool File::Exists(const std::string& path) { return os::Exists(path); }

int File::Rename(const std::string& from, const std::string& to) {
  FaultPlan::Kind fault = NextFault();
  if (fault != FaultPlan::kNone) return EIO;
  return os::Rename(from, to);
}

int File::Remove(const std::string& path) { return os::Remove(path); }

int File::SyncDirectory(const std::string& path) { return os::SyncFolderOf(path); }

std::string File::WrittenPath(const std::string& path) { return os::WrittenPath(path); }

int File::State(FileState* state) const {
  if (!file_.IsOpen()) return EBADF;
  os::FileInfo info;
  // Both queries must succeed before *state is touched, so an error leaves the caller's old values
  // whole.
  if (const int error = file_.Info(&info); error != 0) return error;
  std::uint64_t size = 0;
  if (const int error = file_.Size(&size); error != 0) return error;
  state->size = size;
  state->modified_ns = info.modified_ns;
  state->changed_ns = info.changed_ns;
  return 0;
}

}  // namespace xbase
