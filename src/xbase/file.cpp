#include "xbase/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace xbase {

namespace {

FaultPlan fault_plan;
long fault_count = 0;
bool fault_triggered = false;

// Counts one fault-capable operation; returns the kind of fault to apply.
FaultPlan::Kind NextFault() {
  if (fault_plan.kind == FaultPlan::kNone) return FaultPlan::kNone;
  ++fault_count;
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
    fd_ = other.fd_;
    open_flags_ = other.open_flags_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

static int OpenWith(const std::string& path, int flags, int* fd) {
  int result;
  do {
    result = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return errno;
  struct stat st;
  if (fstat(result, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(result);
    return EISDIR;
  }
  *fd = result;
  return 0;
}

int File::OpenRead(const std::string& path) {
  Close();
  path_ = path;
  open_flags_ = O_RDONLY;
  return OpenWith(path, O_RDONLY, &fd_);
}

int File::OpenReadWrite(const std::string& path) {
  Close();
  path_ = path;
  open_flags_ = O_RDWR;
  return OpenWith(path, O_RDWR, &fd_);
}

int File::Create(const std::string& path) {
  Close();
  path_ = path;
  open_flags_ = O_RDWR;
  if (NextFault() != FaultPlan::kNone) return EIO;
  return OpenWith(path, O_RDWR | O_CREAT | O_TRUNC, &fd_);
}

int File::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t* done) const {
  *done = 0;
  if (fd_ < 0) return EBADF;
  char* out = static_cast<char*>(data);
  while (*done < size) {
    ssize_t got = ::pread(fd_, out + *done, size - *done, static_cast<off_t>(offset + *done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) break;
    *done += static_cast<std::size_t>(got);
  }
  return 0;
}

int File::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (fd_ < 0) return EBADF;
  switch (NextFault()) {
    case FaultPlan::kShortWrite:
      // Part of the bytes reach the file, as when the process dies mid-write.
      if (size > 1) (void)!::pwrite(fd_, data, size / 2, static_cast<off_t>(offset));
      return EIO;
    case FaultPlan::kWriteError:
      return EIO;
    case FaultPlan::kDiskFull:
      return ENOSPC;
    default:
      break;
  }
  const char* in = static_cast<const char*>(data);
  std::size_t written = 0;
  while (written < size) {
    ssize_t put = ::pwrite(fd_, in + written, size - written, static_cast<off_t>(offset + written));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    written += static_cast<std::size_t>(put);
  }
  return 0;
}

int File::Size(std::uint64_t* size) const {
  struct stat st;
  if (fd_ < 0) return EBADF;
  if (fstat(fd_, &st) != 0) return errno;
  *size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int File::Truncate(std::uint64_t size) {
  if (fd_ < 0) return EBADF;
  if (NextFault() != FaultPlan::kNone) return EIO;
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int File::Sync() {
  if (fd_ < 0) return EBADF;
  if (NextFault() != FaultPlan::kNone) return EIO;
  if (::fdatasync(fd_) != 0) return errno;
  return 0;
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

int File::TryLock() {
  if (fd_ < 0) return EBADF;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

namespace {

// A held lock is tried again this often, for at most this long.
constexpr useconds_t kLockPollMicroseconds = 50000;
constexpr int kLockPolls = 40;

// Replacements followed before giving up: each is another process's whole
// pack, so more than a few while one run waits means it never gets a turn.
constexpr int kMostReplacements = 8;

}  // namespace

int File::LockWithRetries(int attempts) {
  for (int replaced = 0;; ++replaced) {
    int error = EWOULDBLOCK;
    for (int attempt = 1;; ++attempt) {
      error = TryLock();
      if (error != EWOULDBLOCK && error != EAGAIN) break;
      if (attempt >= (attempts > 1 ? kLockPolls : 1)) return EWOULDBLOCK;
      ::usleep(kLockPollMicroseconds);
    }
    if (error != 0) return error;
    if (StillAtPath()) return 0;
    Close();  // and with it the lock on the file that lost its name
    if (replaced >= kMostReplacements) return EWOULDBLOCK;
    if ((error = OpenWith(path_, open_flags_, &fd_)) != 0) return error;
  }
}

void File::Unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

bool File::StillAtPath() const {
  struct stat open_file;
  struct stat named;
  if (fd_ < 0 || ::fstat(fd_, &open_file) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

FolderLock::FolderLock(const std::string& folder) {
  do {
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return;
  for (int tries = 0; tries < 500; ++tries) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    ::usleep(10000);
  }
  ::close(fd_);
  fd_ = -1;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
}

bool File::Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int File::Rename(const std::string& from, const std::string& to) {
  FaultPlan::Kind fault = NextFault();
  if (fault != FaultPlan::kNone) return EIO;
  if (std::rename(from.c_str(), to.c_str()) != 0) return errno;
  return 0;
}

int File::Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errno;
  return 0;
}

int File::SyncDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

std::string File::WrittenPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // not there yet: written where named
  struct stat st;
  std::string result = path;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) result = resolved;
  std::free(resolved);
  return result;
}

int File::State(FileState* state) const {
  struct stat st;
  if (fd_ < 0) return EBADF;
  if (fstat(fd_, &st) != 0) return errno;
  constexpr std::int64_t kSecond = 1000000000;
  state->size = static_cast<std::uint64_t>(st.st_size);
  state->modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec;
  state->changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kSecond + st.st_ctim.tv_nsec;
  return 0;
}

}  // namespace xbase
