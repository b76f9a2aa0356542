// The POSIX calls behind system/file.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "system/file.h"

namespace os {

namespace {

enum How { kRead, kReadWithoutWaiting, kReadWrite, kCreate, kFolder };

int FlagsOf(int how) {
  switch (how) {
    case kReadWithoutWaiting:
      return O_RDONLY | O_NONBLOCK;
    case kReadWrite:
      return O_RDWR;
    case kCreate:
      return O_RDWR | O_CREAT | O_EXCL;
    case kFolder:
      return O_RDONLY | O_DIRECTORY;
    default:
      return O_RDONLY;
  }
}

std::int64_t Nanoseconds(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void FillInfo(const struct stat& status, FileInfo* info) {
  info->kind = S_ISREG(status.st_mode)   ? FileKind::kRegular
               : S_ISDIR(status.st_mode) ? FileKind::kFolder
                                         : FileKind::kOther;
  info->size = S_ISREG(status.st_mode) && status.st_size > 0
                   ? static_cast<std::uint64_t>(status.st_size)
                   : 0;
  info->identity.device = static_cast<std::uint64_t>(status.st_dev);
  info->identity.file = static_cast<std::uint64_t>(status.st_ino);
  info->modified_ns = Nanoseconds(status.st_mtim);
  info->changed_ns = Nanoseconds(status.st_ctim);
}

}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int File::Open(const std::string& path, int how) {
  Close();
  int fd;
  do {
    fd = ::open(path.c_str(), FlagsOf(how) | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  fd_ = fd;
  return 0;
}

int File::OpenRead(const std::string& path) { return Open(path, kRead); }
int File::OpenReadWithoutWaiting(const std::string& path) {
  return Open(path, kReadWithoutWaiting);
}
int File::OpenReadWrite(const std::string& path) { return Open(path, kReadWrite); }
// The library creates only files it writes whole beside the one they
// replace.  A link found under that name (put there by mistake, or by
// another user of a shared folder) would make the write land in the file it
// points to; the name is freed first, and O_EXCL refuses a link that
// appears in between.
int File::Create(const std::string& path) {
  Close();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  return Open(path, kCreate);
}
int File::OpenFolder(const std::string& path) { return Open(path, kFolder); }

int File::Read(void* data, std::size_t size, std::size_t* done) {
  *done = 0;
  ssize_t got;
  do {
    got = ::read(fd_, data, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno;
  *done = static_cast<std::size_t>(got);
  return 0;
}

int File::ReadAt(std::uint64_t offset, void* data, std::size_t size, std::size_t* done) const {
  *done = 0;
  char* into = static_cast<char*>(data);
  while (*done < size) {
    const ssize_t got =
        ::pread(fd_, into + *done, size - *done, static_cast<off_t>(offset + *done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    *done += static_cast<std::size_t>(got);
  }
  return 0;
}

int File::WriteAt(std::uint64_t offset, const void* data, std::size_t size, std::size_t* done) {
  *done = 0;
  const char* from = static_cast<const char*>(data);
  while (*done < size) {
    const ssize_t put =
        ::pwrite(fd_, from + *done, size - *done, static_cast<off_t>(offset + *done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;  // a write that takes nothing: the disk is full
    *done += static_cast<std::size_t>(put);
  }
  return 0;
}

int File::Size(std::uint64_t* size) const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return errno;
  *size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  return 0;
}

int File::Truncate(std::uint64_t size) {
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int File::Sync() { return ::fdatasync(fd_) == 0 ? 0 : errno; }

int File::Info(FileInfo* info) const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return errno;
  FillInfo(status, info);
  return 0;
}

int File::LastWriteDate(LocalDate* date) const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return errno;
  return LocalDateOf(static_cast<std::int64_t>(status.st_mtime), date) ? 0 : EOVERFLOW;
}

int File::TryLock() {
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  return 0;
}

void File::Unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool File::IsOpen() const { return fd_ >= 0; }

int InfoOf(const std::string& path, FileInfo* info) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return errno;
  FillInfo(status, info);
  return 0;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

namespace {

// A new file is made with the runner's umask and owner; the one it replaces
// may have been made private or shared on purpose.
int TakePermissionsOf(const std::string& old_file, const std::string& path) {
  struct stat old {};
  if (::stat(old_file.c_str(), &old) != 0) return errno == ENOENT ? 0 : errno;
  struct stat made {};
  if (::stat(path.c_str(), &made) != 0) return errno;
  // Only root may give a file away, and a user only to a group of his: a
  // refused change of owner leaves the runner's, as copying a file does.
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      ::chown(path.c_str(), old.st_uid, old.st_gid) != 0 &&
      ::chown(path.c_str(), static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM)
    return errno;
  return ::chmod(path.c_str(), old.st_mode & 07777) == 0 ? 0 : errno;
}

}  // namespace

int Rename(const std::string& from, const std::string& to) {
  if (const int error = TakePermissionsOf(to, from); error != 0) return error;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int Remove(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

namespace {

// Links followed before a chain counts as a loop, as the kernel does.
constexpr int kMostLinks = 40;

std::string FolderOfPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// A link whose target does not exist yet (a table kept elsewhere, before its
// first run) is followed too: the file made there keeps the link a link.
std::string WrittenPath(const std::string& path) {
  std::string at = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    if (links == kMostLinks) return path;  // a loop: opening it fails anyway
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 0) + 256,
                       '\0');
    const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    at = target.front() == '/' ? target : FolderOfPath(at) + target;
  }
  if (at == path) return path;
  char* resolved = ::realpath(at.c_str(), nullptr);
  if (resolved == nullptr) return at;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

int ListFolder(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return errno;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  ::closedir(listing);
  return 0;
}

std::string CurrentFolder() {
  char* folder = ::getcwd(nullptr, 0);
  if (folder == nullptr) return std::string();
  std::string result = folder;
  std::free(folder);
  return result;
}

void Sleep(int milliseconds) { ::usleep(static_cast<useconds_t>(milliseconds) * 1000); }

bool LocalDateOf(std::int64_t seconds, LocalDate* date) {
  const time_t moment = static_cast<time_t>(seconds);
  struct tm local {};
  if (::localtime_r(&moment, &local) == nullptr) return false;
  date->year = local.tm_year + 1900;
  date->month = local.tm_mon + 1;
  date->day = local.tm_mday;
  return true;
}

bool Today(LocalDate* date) {
  if (LocalDateOf(static_cast<std::int64_t>(::time(nullptr)), date)) return true;
  *date = LocalDate{1900, 1, 0};
  return false;
}

}  // namespace os
