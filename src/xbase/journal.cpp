#include "xbase/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace xbase {

namespace {

constexpr char kMagic[8] = {'V', 'A', 'L', 'K', 'R', 'J', 'N', 'L'};
constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kHeaderLengthAt = 8;
constexpr std::size_t kRecordLengthAt = 12;
constexpr std::size_t kBeforeAt = 16;
constexpr std::size_t kWaitingAt = 24;
// Small enough to stay in the processor's cache between two flushes, large
// enough that a flush is one large write.
constexpr std::size_t kJournalBytes = 1u << 20;
constexpr char kEndMarker = 0x1A;

std::uint32_t Get32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint64_t Get64(const unsigned char* at) {
  return static_cast<std::uint64_t>(Get32(at)) | static_cast<std::uint64_t>(Get32(at + 4)) << 32;
}

void Put32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void Put64(unsigned char* at, std::uint64_t value) {
  Put32(at, static_cast<std::uint32_t>(value));
  Put32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

int OpenFile(const std::string& path, int flags, int* fd) {
  do {
    *fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (*fd < 0 && errno == EINTR);
  return *fd < 0 ? errno : 0;
}

int ReadWhole(int fd, std::uint64_t offset, void* data, std::size_t size) {
  char* out = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

// The number waiting, read and stored whole: a kill sees the old or the
// new value, and never before the record it counts.
std::atomic_ref<std::uint32_t> WaitingCount(char* map) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(map + kWaitingAt));
}

}  // namespace

long AppendJournal::waiting() const {
  if (map_ == nullptr) return 0;
  return static_cast<long>(WaitingCount(map_).load(std::memory_order_relaxed));
}

bool AppendJournal::Start(const std::string& path, int header_length, int record_length,
                          long records) {
  Close();
  if (record_length <= 0 || kHeaderBytes + static_cast<std::size_t>(record_length) > kJournalBytes)
    return false;
  if (OpenFile(path, O_RDWR | O_CREAT | O_TRUNC, &fd_) != 0) return false;
  path_ = path;
  int error;
  // The blocks are taken now, so that a full disk refuses the journal here
  // instead of failing a store into the mapping later.
  do {
    error = ::posix_fallocate(fd_, 0, static_cast<off_t>(kJournalBytes));
  } while (error == EINTR);
  void* map = error == 0
                  ? ::mmap(nullptr, kJournalBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0)
                  : MAP_FAILED;
  if (map == MAP_FAILED) {
    Remove();
    return false;
  }
  map_ = static_cast<char*>(map);
  map_size_ = kJournalBytes;
#ifdef MADV_POPULATE_WRITE
  ::madvise(map_, map_size_, MADV_POPULATE_WRITE);
#endif
  header_length_ = header_length;
  record_length_ = record_length;
  capacity_ =
      static_cast<long>((kJournalBytes - kHeaderBytes) / static_cast<std::size_t>(record_length));
  before_ = records;
  auto* header = reinterpret_cast<unsigned char*>(map_);
  std::memcpy(header, kMagic, sizeof kMagic);
  Put32(header + kHeaderLengthAt, static_cast<std::uint32_t>(header_length));
  Put32(header + kRecordLengthAt, static_cast<std::uint32_t>(record_length));
  Put64(header + kBeforeAt, static_cast<std::uint64_t>(records));
  WaitingCount(map_).store(0, std::memory_order_relaxed);
  return true;
}

const char* AppendJournal::Record(long record) const {
  return map_ + kHeaderBytes +
         static_cast<std::size_t>(record - before_ - 1) * static_cast<std::size_t>(record_length_);
}

void AppendJournal::Add(const char* record) {
  const long count = waiting();
  std::memcpy(map_ + kHeaderBytes +
                  static_cast<std::size_t>(count) * static_cast<std::size_t>(record_length_),
              record, static_cast<std::size_t>(record_length_));
  std::atomic_signal_fence(std::memory_order_seq_cst);
  WaitingCount(map_).store(static_cast<std::uint32_t>(count + 1), std::memory_order_relaxed);
}

int AppendJournal::Flush(File& table) {
  const long count = waiting();
  if (count == 0) return 0;
  const File::Piece pieces[] = {{map_ + kHeaderBytes, static_cast<std::size_t>(count) *
                                                          static_cast<std::size_t>(record_length_)},
                                {&kEndMarker, 1}};
  const std::uint64_t offset =
      static_cast<std::uint64_t>(header_length_) +
      static_cast<std::uint64_t>(before_) * static_cast<std::uint64_t>(record_length_);
  if (const int error = table.WritePiecesAt(offset, pieces, 2); error != 0) return error;
  WaitingCount(map_).store(0, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  before_ += count;
  Put64(reinterpret_cast<unsigned char*>(map_) + kBeforeAt, static_cast<std::uint64_t>(before_));
  return 0;
}

void AppendJournal::Close() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  capacity_ = before_ = 0;
}

void AppendJournal::Remove() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

int AppendJournal::Recover(const std::string& path, File& table, int header_length,
                           int record_length, long* records, bool* written, std::string* note) {
  *written = false;
  int fd = -1;
  if (int error = OpenFile(path, O_RDONLY, &fd); error != 0) return error == ENOENT ? 0 : error;
  struct stat st;
  unsigned char header[kHeaderBytes] = {};
  int error = ::fstat(fd, &st) != 0 ? errno : 0;
  if (error == 0 && !S_ISREG(st.st_mode)) {
    // Something else of that name (a folder): no journal, and none is
    // made beside this table while it is there.
    ::close(fd);
    return 0;
  }
  const std::size_t size = error == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (error == 0 && size >= kHeaderBytes) error = ReadWhole(fd, 0, header, kHeaderBytes);
  if (error != 0) {
    ::close(fd);
    return error;
  }
  const long before = static_cast<long>(Get64(header + kBeforeAt));
  const long count = static_cast<long>(Get32(header + kWaitingAt));
  // A journal stopped before its header was made holds nothing.
  const bool empty =
      size < kHeaderBytes || std::memcmp(header, kMagic, sizeof kMagic) != 0 || count == 0;
  const bool fits = Get32(header + kHeaderLengthAt) == static_cast<std::uint32_t>(header_length) &&
                    Get32(header + kRecordLengthAt) == static_cast<std::uint32_t>(record_length) &&
                    kHeaderBytes + static_cast<std::uint64_t>(count) * record_length <= size &&
                    before >= 0 && before <= *records && *records <= before + count;
  std::vector<char> bytes;
  if (!empty && fits) {
    bytes.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(record_length) + 1);
    error = ReadWhole(fd, kHeaderBytes, bytes.data(), bytes.size() - 1);
    bytes.back() = kEndMarker;
  }
  ::close(fd);
  if (error != 0) return error;
  if (empty) return ::unlink(path.c_str()) == 0 ? 0 : errno;
  if (!fits) {
    const std::string aside = path + ".unused";
    if (File::Rename(path, aside) != 0) return EIO;
    *note = "records left here do not belong to the table as it stands; kept as " + aside;
    return 0;
  }
  const std::uint64_t offset = static_cast<std::uint64_t>(header_length) +
                               static_cast<std::uint64_t>(before) * record_length;
  if ((error = table.WriteAt(offset, bytes.data(), bytes.size())) != 0) return error;
  *records = before + count;
  *written = true;
  return 0;
}

}  // namespace xbase
