#include "xbase/file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "xbase/side_by_side.h"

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

// A thread that makes one run of a writable mapping's pages writable at a
// time (MADV_POPULATE_WRITE), the run asked for last.  The caller takes
// care that the mapping outlives every run it asks for: it waits (Quiet)
// before the mapping goes.
class PagePreparer {
 public:
  PagePreparer() = default;
  PagePreparer(const PagePreparer&) = delete;
  PagePreparer& operator=(const PagePreparer&) = delete;
  ~PagePreparer() {
    if (started_) StopWorker(&mutex_, &wake_, &stopping_, thread_);
    pthread_cond_destroy(&wake_);
    pthread_mutex_destroy(&mutex_);
  }

  bool Start() {
    started_ = pthread_create(&thread_, nullptr, Main, this) == 0;
    return started_;
  }

  // The run replaces one asked for before that the thread has not begun.
  void Ask(char* start, std::size_t size) {
    pthread_mutex_lock(&mutex_);
    asked_ = start;
    asked_size_ = size;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&mutex_);
  }

  // True when the thread has made exactly this run writable.
  bool Prepared(const char* start, std::size_t size) {
    pthread_mutex_lock(&mutex_);
    const bool prepared = done_ == start && done_size_ == size;
    pthread_mutex_unlock(&mutex_);
    return prepared;
  }

  // Nothing asked for any more, and the run in hand finished.
  void Quiet() {
    pthread_mutex_lock(&mutex_);
    asked_ = nullptr;
    while (working_) pthread_cond_wait(&wake_, &mutex_);
    done_ = nullptr;
    pthread_mutex_unlock(&mutex_);
  }

 private:
  static void* Main(void* self) {
    static_cast<PagePreparer*>(self)->Run();
    return nullptr;
  }

  void Run() {
    pthread_mutex_lock(&mutex_);
    for (;;) {
      while (asked_ == nullptr && !stopping_) pthread_cond_wait(&wake_, &mutex_);
      if (stopping_) break;
      char* start = asked_;
      const std::size_t size = asked_size_;
      asked_ = nullptr;
      working_ = true;
      pthread_mutex_unlock(&mutex_);
#ifdef MADV_POPULATE_WRITE
      const bool made = ::madvise(start, size, MADV_POPULATE_WRITE) == 0;
#else
      const bool made = false;
#endif
      pthread_mutex_lock(&mutex_);
      working_ = false;
      done_ = made ? start : nullptr;
      done_size_ = size;
      pthread_cond_broadcast(&wake_);
    }
    pthread_mutex_unlock(&mutex_);
  }

  pthread_t thread_{};
  bool started_ = false;
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  char* asked_ = nullptr;
  std::size_t asked_size_ = 0;
  bool working_ = false;
  const char* done_ = nullptr;
  std::size_t done_size_ = 0;
  bool stopping_ = false;
};

void PagePreparerDeleter::operator()(PagePreparer* preparer) const { delete preparer; }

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
    map_ = other.map_;
    map_reserved_ = other.map_reserved_;
    map_valid_ = other.map_valid_;
    map_writable_ = other.map_writable_;
    map_refused_ = other.map_refused_;
    writable_map_refused_ = other.writable_map_refused_;
    map_released_ = other.map_released_;
    ready_from_ = other.ready_from_;
    ready_to_ = other.ready_to_;
    last_single_ = other.last_single_;
    preparer_ = std::move(other.preparer_);
    other.fd_ = -1;
    other.map_ = nullptr;
    other.map_reserved_ = other.map_valid_ = 0;
    other.map_writable_ = false;
    other.map_released_ = 0;
    other.ready_from_ = other.ready_to_ = other.last_single_ = 0;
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
  NoteWritten(offset, size);
  return 0;
}

int File::WritePiecesAt(std::uint64_t offset, const Piece* pieces, std::size_t count) {
  if (fd_ < 0) return EBADF;
  const std::uint64_t start = offset;
  if (fault_plan.kind != FaultPlan::kNone) {
    // Faults count whole writes: the pieces go out as the one write they
    // stand for.
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) joined.append(pieces[i].data, pieces[i].size);
    return WriteAt(offset, joined.data(), joined.size());
  }
  constexpr std::size_t kPiecesPerCall = 1024;  // IOV_MAX on Linux
  iovec vectors[kPiecesPerCall];
  std::size_t next = 0;       // first piece not yet handed to the system
  std::size_t next_done = 0;  // bytes of it already written
  while (next < count) {
    std::size_t used = 0;
    for (std::size_t i = next; i < count && used < kPiecesPerCall; ++i, ++used) {
      const std::size_t skip = i == next ? next_done : 0;
      vectors[used].iov_base = const_cast<char*>(pieces[i].data + skip);
      vectors[used].iov_len = pieces[i].size - skip;
    }
    ssize_t put = ::pwritev(fd_, vectors, static_cast<int>(used), static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    offset += static_cast<std::uint64_t>(put);
    auto left = static_cast<std::size_t>(put);
    while (left > 0 && next < count) {
      const std::size_t rest = pieces[next].size - next_done;
      if (left < rest) {
        next_done += left;
        left = 0;
      } else {
        left -= rest;
        ++next;
        next_done = 0;
      }
    }
    while (next < count && pieces[next].size == 0) ++next;
  }
  NoteWritten(start, offset - start);
  return 0;
}

void File::NoteWritten(std::uint64_t offset, std::uint64_t size) {
  // Bytes written just past the mapped end, inside the room the mapping
  // keeps, are shown by the mapping from now on: the file reaches them.
  const std::uint64_t end = offset + size;
  if (map_ != nullptr && offset <= map_valid_ && end > map_valid_ && end <= map_reserved_)
    map_valid_ = end;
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
  // A mapped page past the new end would fault when touched.
  if (size < map_valid_) map_valid_ = size;
  if (NextFault() != FaultPlan::kNone) return EIO;
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

namespace {

// The system's own allocation, or none: where a file system has no
// fallocate (exFAT, some FUSE ones), glibc's posix_fallocate stands in by
// writing a zero byte into each block that reads as empty, and such a block
// past the mapping may be one the append journal's thread is writing that
// very moment.  Without an allocation the caller writes its bytes instead.
bool AllocateBlocks(int fd, std::uint64_t offset, std::uint64_t size, bool keep_size) {
#ifdef __linux__
  const int mode = keep_size ? FALLOC_FL_KEEP_SIZE : 0;
  while (::fallocate(fd, mode, static_cast<off_t>(offset), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
#else
  (void)fd;
  (void)offset;
  (void)size;
  (void)keep_size;
  return false;
#endif
}

}  // namespace

bool File::Reserve(std::uint64_t size) { return fd_ >= 0 && AllocateBlocks(fd_, 0, size, true); }

int File::Sync() {
  if (fd_ < 0) return EBADF;
  if (NextFault() != FaultPlan::kNone) return EIO;
  if (::fdatasync(fd_) != 0) return errno;
  return 0;
}

namespace {

// Room a writable mapping keeps beyond the file's end, and the step in
// which writes through it extend the file.
constexpr std::uint64_t kMinimumReserve = 256u << 20;
constexpr std::uint64_t kExtendStep = 4u << 20;

std::uint64_t PageSize() {
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t step) {
  return (value + step - 1) / step * step;
}

}  // namespace

std::uint64_t MappingRoomPastEnd(std::uint64_t size) {
  std::uint64_t room = std::max(size, kMinimumReserve);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min<std::uint64_t>(room, std::max<std::uint64_t>(limit.rlim_cur / 8, kExtendStep));
  return room;
}

bool File::Map(bool writable) {
  Unmap();
  std::uint64_t size = 0;
  if (fd_ < 0 || (writable ? writable_map_refused_ : map_refused_)) return false;
  if (Size(&size) != 0 || (size == 0 && !writable)) return false;
  const std::uint64_t reserve =
      writable ? RoundUp(size + MappingRoomPastEnd(size), kExtendStep) : size;
  if (reserve > SIZE_MAX / 2) return false;
  void* map = ::mmap(nullptr, static_cast<std::size_t>(reserve),
                     writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) {
    // Running out of address space may pass; a file system's refusal does not.
    if (errno != ENOMEM && errno != EAGAIN)
      (writable ? writable_map_refused_ : map_refused_) = true;
    return false;
  }
  map_ = static_cast<char*>(map);
  map_reserved_ = reserve;
  map_valid_ = size;
  map_released_ = 0;
  map_writable_ = writable;
  return true;
}

void File::Unmap() {
  if (preparer_ != nullptr) preparer_->Quiet();
  if (map_ != nullptr) ::munmap(map_, static_cast<std::size_t>(map_reserved_));
  map_ = nullptr;
  map_reserved_ = map_valid_ = map_released_ = 0;
  ready_from_ = ready_to_ = last_single_ = 0;
  map_writable_ = false;
}

const char* File::Mapped(std::uint64_t offset, std::size_t size) const {
  if (offset > map_valid_ || size > map_valid_ - offset) return nullptr;
  return map_ + offset;
}

void File::ReleaseMapped(std::uint64_t offset, std::size_t size) const {
  const std::uint64_t page = PageSize();
  // Whole pages inside the range only: a page shared with bytes outside it
  // may still be in use.
  const std::uint64_t start = RoundUp(offset, page);
  const std::uint64_t end = std::min<std::uint64_t>(offset + size, map_valid_) / page * page;
  if (map_ == nullptr || end <= start) return;
  ::madvise(map_ + start, static_cast<std::size_t>(end - start), MADV_DONTNEED);
}

void File::PopulateMapped(std::uint64_t offset, std::size_t size) const {
#ifdef MADV_POPULATE_READ
  const std::uint64_t page = PageSize();
  const std::uint64_t start = offset / page * page;
  const std::uint64_t end = std::min<std::uint64_t>(offset + size, map_valid_);
  if (map_ == nullptr || end <= start) return;
  ::madvise(map_ + start, static_cast<std::size_t>(end - start), MADV_POPULATE_READ);
#else
  (void)offset;
  (void)size;
#endif
}

bool File::ExtendMapping(std::uint64_t end) {
  if (end > map_reserved_ && !Map(true)) return false;
  if (end > map_reserved_) return false;
  const std::uint64_t new_end = std::min(RoundUp(end, kExtendStep), map_reserved_);
  if (!AllocateBlocks(fd_, map_valid_, new_end - map_valid_, false)) return false;
  const std::uint64_t page = PageSize();
  const std::uint64_t page_start = map_valid_ / page * page;
  // The pages written a step ago leave the process's memory (they stay in
  // the page cache, with their changes): appending a large table through
  // the mapping then holds a few steps of it, not the whole file.
  if (page_start > kExtendStep) {
    const std::uint64_t release_end = page_start - kExtendStep;
    if (release_end > map_released_)
      ::madvise(map_ + map_released_, static_cast<std::size_t>(release_end - map_released_),
                MADV_DONTNEED);
    map_released_ = release_end;
  }
#ifdef MADV_POPULATE_WRITE
  // One call makes the new pages writable instead of one fault per page;
  // where the system cannot, the faults do the same work.
  ::madvise(map_ + page_start, static_cast<std::size_t>(new_end - page_start), MADV_POPULATE_WRITE);
#endif
  map_valid_ = new_end;
  return true;
}

void File::PrepareSingleWrites(std::uint64_t offset) {
#ifdef MADV_POPULATE_WRITE
  // Single bytes stored going forward through the file a little apart
  // (deletion marks in a walk in record order) cost a write fault for
  // nearly every page; the pages ahead are made writable in one call
  // instead.  Bytes stored here and there keep their one fault each.
  constexpr std::uint64_t kNear = 64u << 10;
  constexpr std::uint64_t kReadyRun = 1u << 20;
  const bool forward = offset >= last_single_ && offset - last_single_ < kNear;
  last_single_ = offset;
  if (!forward || (offset >= ready_from_ && offset < ready_to_)) return;
  const std::uint64_t page = PageSize();
  const std::uint64_t end = map_valid_ / page * page;
  ready_from_ = offset / page * page;
  ready_to_ = std::min(ready_from_ + kReadyRun, end);
  const auto size = static_cast<std::size_t>(ready_to_ - ready_from_);
  if (ready_to_ > ready_from_ &&
      (preparer_ == nullptr || !preparer_->Prepared(map_ + ready_from_, size)))
    ::madvise(map_ + ready_from_, size, MADV_POPULATE_WRITE);
  // The run after this one is made writable meanwhile, where a thread can
  // be had for it.
  const std::uint64_t next_to = std::min(ready_to_ + kReadyRun, end);
  if (next_to <= ready_to_) return;
  if (preparer_ == nullptr) {
    std::unique_ptr<PagePreparer, PagePreparerDeleter> preparer(new PagePreparer);
    if (!preparer->Start()) return;
    preparer_ = std::move(preparer);
  }
  preparer_->Ask(map_ + ready_to_, static_cast<std::size_t>(next_to - ready_to_));
#else
  (void)offset;
#endif
}

bool File::WriteMapped(std::uint64_t offset, const void* data, std::size_t size) {
  if (!map_writable_ || fault_plan.kind != FaultPlan::kNone) return false;
  if (offset + size > map_valid_ && !ExtendMapping(offset + size)) return false;
  if (size == 1) PrepareSingleWrites(offset);
  // A process stopped part-way must leave the first byte as it was: it
  // tells whether the rest is there.
  const char* bytes = static_cast<const char*>(data);
  if (size > 1) std::memcpy(map_ + offset + 1, bytes + 1, size - 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (size > 0) map_[offset] = bytes[0];
  return true;
}

void File::PrefetchMapped(std::uint64_t offset, std::size_t size, bool whole) const {
  if (offset > map_valid_ || size > map_valid_ - offset) return;
  // Far ahead only the first line: it is the one that waits for the page
  // walk, and asking for every line of many records fills the queue of
  // pending loads.  Close ahead the first lines, where the fields a walk
  // reads mostly are; a record is read where it is mapped, so lines never
  // looked at are never fetched.
  if (!whole) {
    __builtin_prefetch(map_ + offset);
    return;
  }
  constexpr std::size_t kLine = 64;
  constexpr std::size_t kCloseLines = 4;
  const std::size_t upto = std::min(size, kCloseLines * kLine);
  for (std::size_t at = 0; at < upto; at += kLine) __builtin_prefetch(map_ + offset + at);
}

void File::StartWriteback(std::uint64_t offset, std::uint64_t size) {
#ifdef __linux__
  if (fd_ >= 0)
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)size;
#endif
}

void File::Close() {
  Unmap();
  map_refused_ = writable_map_refused_ = false;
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

void WaitForNextSecond() {
  const std::time_t start = std::time(nullptr);
  while (std::time(nullptr) == start) ::usleep(10000);
}

// Replacements followed before giving up: each is another process's whole
// pack, so more than a few while one run waits means it never gets a turn.
constexpr int kMostReplacements = 8;

}  // namespace

int File::LockWithRetries(int attempts) {
  attempts = std::max(attempts, 1);
  for (int replaced = 0;; ++replaced) {
    int error = EWOULDBLOCK;
    for (int attempt = 1;; ++attempt) {
      error = TryLock();
      if (error != EWOULDBLOCK && error != EAGAIN) break;
      if (attempt >= attempts) return EWOULDBLOCK;
      WaitForNextSecond();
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

int File::State(FileState* state) const {
  struct stat st;
  if (fd_ < 0) return EBADF;
  if (fstat(fd_, &st) != 0) return errno;
  constexpr std::int64_t kSecond = FileState::kNanosecondsPerSecond;
  state->size = static_cast<std::uint64_t>(st.st_size);
  state->modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec;
  state->changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kSecond + st.st_ctim.tv_nsec;
  return 0;
}

}  // namespace xbase
