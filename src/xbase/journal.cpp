#include "xbase/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "xbase/side_by_side.h"
#include "xbase/side_file.h"

namespace xbase {

namespace {

constexpr char kMagic[8] = {'V', 'A', 'L', 'K', 'R', 'J', 'N', 'L'};
constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kHeaderLengthAt = 8;
constexpr std::size_t kRecordLengthAt = 12;
constexpr std::size_t kStateAt = 16;
constexpr std::size_t kCapacityAt = 24;
// A region small enough to stay in the core's own cache while it is
// filled and written (regions of 1 MB, larger than that cache here, made
// an import of 1M records a fifth slower), large enough that its write is
// one large write.  A journal records its own region size: one left with
// another size is read as it stands.
constexpr std::size_t kRegionBytes = 256u << 10;
constexpr char kEndMarker = 0x1A;

// The state word: records before the first waiting (bits 0-39), records
// waiting (bits 40-61), the region of the first waiting (bit 62).
constexpr int kWaitingShift = 40;
constexpr std::uint64_t kBeforeMask = (std::uint64_t{1} << kWaitingShift) - 1;
constexpr std::uint64_t kWaitingMask = (std::uint64_t{1} << 22) - 1;
constexpr int kFirstShift = 62;
constexpr std::uint64_t kOneWaiting = std::uint64_t{1} << kWaitingShift;

long Before(std::uint64_t state) { return static_cast<long>(state & kBeforeMask); }
long Waiting(std::uint64_t state) {
  return static_cast<long>((state >> kWaitingShift) & kWaitingMask);
}
int First(std::uint64_t state) { return static_cast<int>((state >> kFirstShift) & 1); }
std::uint64_t MakeState(long before, long waiting, int first) {
  return (static_cast<std::uint64_t>(before) & kBeforeMask) |
         (static_cast<std::uint64_t>(waiting) & kWaitingMask) << kWaitingShift |
         static_cast<std::uint64_t>(first & 1) << kFirstShift;
}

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

}  // namespace

char* AppendJournal::Region(int index) const {
  return map_ + kHeaderBytes +
         static_cast<std::size_t>(index) * static_cast<std::size_t>(capacity_) *
             static_cast<std::size_t>(record_length_);
}

// Read and stored whole: a kill sees the old or the new word, and the
// records it counts are stored before it.
std::uint64_t AppendJournal::State() const {
  return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(map_ + kStateAt))
      .load(std::memory_order_acquire);
}

void AppendJournal::SetState(std::uint64_t state) {
  std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(map_ + kStateAt))
      .store(state, std::memory_order_release);
}

long AppendJournal::waiting() const { return map_ == nullptr ? 0 : Waiting(State()); }

long AppendJournal::next_record() const {
  const std::uint64_t state = State();
  return Before(state) + Waiting(state) + 1;
}

bool AppendJournal::Start(const std::string& path, const std::string& table_path, int header_length,
                          int record_length, long records) {
  Close();
  if (record_length <= 0 || static_cast<std::size_t>(record_length) > kRegionBytes || records < 0 ||
      static_cast<std::uint64_t>(records) > kBeforeMask)
    return false;
  if (OpenSideFile(path, O_RDWR | O_CREAT | O_TRUNC, &fd_) != 0) return false;
  path_ = path;
  capacity_ = static_cast<long>(kRegionBytes / static_cast<std::size_t>(record_length));
  const std::size_t size = kHeaderBytes + 2 * static_cast<std::size_t>(capacity_) *
                                              static_cast<std::size_t>(record_length);
  char* map = nullptr;
  if (ReserveAndMap(fd_, size, &map) != 0 || OpenSideFile(table_path, O_WRONLY, &table_fd_) != 0) {
    if (map != nullptr) ::munmap(map, size);
    Remove();
    return false;
  }
  map_ = map;
  map_size_ = size;
#ifdef MADV_POPULATE_WRITE
  ::madvise(map_, map_size_, MADV_POPULATE_WRITE);
#endif
  header_length_ = header_length;
  record_length_ = record_length;
  auto* header = reinterpret_cast<unsigned char*>(map_);
  std::memcpy(header, kMagic, sizeof kMagic);
  Put32(header + kHeaderLengthAt, static_cast<std::uint32_t>(header_length));
  Put32(header + kRecordLengthAt, static_cast<std::uint32_t>(record_length));
  Put32(header + kCapacityAt, static_cast<std::uint32_t>(capacity_));
  SetState(MakeState(records, 0, 0));
  busy_ = stopping_ = false;
  error_ = 0;
  // Without a thread the full region is written by the appends themselves.
  thread_started_ = ::pthread_create(&thread_, nullptr, WriterMain, this) == 0;
  return true;
}

const char* AppendJournal::Find(long record) const {
  if (map_ == nullptr) return nullptr;
  const std::uint64_t state = State();
  const long index = record - Before(state) - 1;
  if (index < 0 || index >= Waiting(state)) return nullptr;
  const int region = index < capacity_ ? First(state) : 1 - First(state);
  return Region(region) +
         static_cast<std::size_t>(index % capacity_) * static_cast<std::size_t>(record_length_);
}

void* AppendJournal::WriterMain(void* journal) {
  auto& self = *static_cast<AppendJournal*>(journal);
  pthread_mutex_lock(&self.mutex_);
  for (;;) {
    if (!self.busy_ && !self.stopping_) {
      pthread_mutex_unlock(&self.mutex_);
      self.AwaitRegionAwake();
      pthread_mutex_lock(&self.mutex_);
    }
    while (!self.busy_ && !self.stopping_) pthread_cond_wait(&self.wake_, &self.mutex_);
    if (!self.busy_) break;
    pthread_mutex_unlock(&self.mutex_);
    // The other region may have filled meanwhile: it is written next.
    do {
      self.error_ = 0;
      self.WriteFirstRegion();
    } while (self.error_ == 0 && Waiting(self.State()) >= self.capacity_ && !self.Stopping());
    pthread_mutex_lock(&self.mutex_);
    self.busy_ = false;
    pthread_cond_broadcast(&self.wake_);
  }
  pthread_mutex_unlock(&self.mutex_);
  return nullptr;
}

// The region of the first records waiting, when it is full, written to the
// table with the end marker behind it; then the state moves past it (the
// other thread may add records meanwhile: the word is changed in one step).
void AppendJournal::WriteFirstRegion() {
  const std::uint64_t state = State();
  if (Waiting(state) < capacity_) return;
  const std::uint64_t offset =
      static_cast<std::uint64_t>(header_length_) +
      static_cast<std::uint64_t>(Before(state)) * static_cast<std::uint64_t>(record_length_);
  const int error =
      WriteTwoAt(table_fd_, offset, Region(First(state)),
                 static_cast<std::size_t>(capacity_) * record_length_, &kEndMarker, 1);
  if (error != 0) {
    error_ = error;
    return;
  }
  std::atomic_ref<std::uint64_t> word(*reinterpret_cast<std::uint64_t*>(map_ + kStateAt));
  std::uint64_t now = word.load(std::memory_order_acquire);
  while (!word.compare_exchange_weak(
      now, MakeState(Before(now) + capacity_, Waiting(now) - capacity_, 1 - First(now)),
      std::memory_order_acq_rel)) {
  }
}

// A region fills in a fraction of a millisecond during a large import; a
// writer that sleeps in between costs the appending thread a wake-up call
// for every region.
void AppendJournal::AwaitRegionAwake() {
  constexpr auto kAwakeWait = std::chrono::microseconds(2000);
  const auto give_up = std::chrono::steady_clock::now() + kAwakeWait;
  for (int spin = 1;; ++spin) {
    if (busy_.load(std::memory_order_acquire)) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (spin % 128 == 0 && (std::chrono::steady_clock::now() > give_up || Stopping())) return;
  }
}

bool AppendJournal::Stopping() {
  pthread_mutex_lock(&mutex_);
  const bool stopping = stopping_;
  pthread_mutex_unlock(&mutex_);
  return stopping;
}

void AppendJournal::WaitForWriter() {
  if (!thread_started_) return;
  pthread_mutex_lock(&mutex_);
  while (busy_) pthread_cond_wait(&wake_, &mutex_);
  pthread_mutex_unlock(&mutex_);
}

int AppendJournal::Add(const char* record) {
  std::uint64_t state = State();
  if (Waiting(state) == 2 * capacity_) {
    // Both regions full: the first is being written, or its write failed
    // and is tried once more here.
    WaitForWriter();
    state = State();
    if (Waiting(state) == 2 * capacity_) {
      error_ = 0;
      WriteFirstRegion();
      state = State();
      if (Waiting(state) == 2 * capacity_) return error_ != 0 ? error_ : EIO;
    }
  }
  const long index = Waiting(state);
  const int region = index < capacity_ ? First(state) : 1 - First(state);
  std::memcpy(Region(region) + static_cast<std::size_t>(index % capacity_) *
                                   static_cast<std::size_t>(record_length_),
              record, static_cast<std::size_t>(record_length_));
  std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(map_ + kStateAt))
      .fetch_add(kOneWaiting, std::memory_order_release);
  if (index + 1 < capacity_) return 0;
  if (!thread_started_) {
    WriteFirstRegion();
    return 0;
  }
  pthread_mutex_lock(&mutex_);
  if (!busy_) {
    busy_ = true;
    pthread_cond_broadcast(&wake_);
  }
  pthread_mutex_unlock(&mutex_);
  return 0;
}

int AppendJournal::Flush(File& table) {
  if (map_ == nullptr) return 0;
  WaitForWriter();
  const std::uint64_t state = State();
  const long count = Waiting(state);
  if (count == 0) return 0;
  const long in_first = std::min(count, capacity_);
  const std::size_t width = static_cast<std::size_t>(record_length_);
  const File::Piece pieces[] = {
      {Region(First(state)), static_cast<std::size_t>(in_first) * width},
      {Region(1 - First(state)), static_cast<std::size_t>(count - in_first) * width},
      {&kEndMarker, 1}};
  const std::uint64_t offset =
      static_cast<std::uint64_t>(header_length_) +
      static_cast<std::uint64_t>(Before(state)) * static_cast<std::uint64_t>(record_length_);
  if (const int error = table.WritePiecesAt(offset, pieces, 3); error != 0) return error;
  SetState(MakeState(Before(state) + count, 0, 0));
  return 0;
}

void AppendJournal::Close() {
  if (thread_started_) {
    StopWorker(&mutex_, &wake_, &stopping_, thread_);
    thread_started_ = false;
  }
  if (map_ != nullptr) ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (table_fd_ >= 0) ::close(table_fd_);
  table_fd_ = -1;
  capacity_ = 0;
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
  if (int error = OpenSideFile(path, O_RDONLY, &fd); error != 0) return error == ENOENT ? 0 : error;
  struct stat st;
  unsigned char header[kHeaderBytes] = {};
  int error = ::fstat(fd, &st) != 0 ? errno : 0;
  if (error == 0 && !S_ISREG(st.st_mode)) {
    // Something else of that name (a folder): no journal, and none is
    // made beside this table while it is there.
    ::close(fd);
    return 0;
  }
  const auto size = error == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (error == 0 && size >= kHeaderBytes) error = ReadWholeAt(fd, 0, header, kHeaderBytes);
  if (error != 0) {
    ::close(fd);
    return error;
  }
  const std::uint64_t state = Get64(header + kStateAt);
  const long before = Before(state);
  const long count = Waiting(state);
  const long capacity = static_cast<long>(Get32(header + kCapacityAt));
  // A journal stopped before its header was made holds nothing.
  const bool empty =
      size < kHeaderBytes || std::memcmp(header, kMagic, sizeof kMagic) != 0 || count == 0;
  const std::uint64_t width = static_cast<std::uint64_t>(record_length);
  const bool fits = Get32(header + kHeaderLengthAt) == static_cast<std::uint32_t>(header_length) &&
                    Get32(header + kRecordLengthAt) == static_cast<std::uint32_t>(record_length) &&
                    capacity > 0 && count <= 2 * capacity &&
                    kHeaderBytes + 2 * static_cast<std::uint64_t>(capacity) * width <= size &&
                    (state >> 63) == 0 && before <= *records && *records <= before + count;
  std::vector<char> bytes;
  if (!empty && fits) {
    // The first region's records, then the other's, and the end marker.
    const long in_first = std::min(count, capacity);
    const std::uint64_t region_bytes = static_cast<std::uint64_t>(capacity) * width;
    const int first = First(state);
    bytes.resize(static_cast<std::size_t>(count) * record_length + 1);
    error = ReadWholeAt(fd, kHeaderBytes + first * region_bytes, bytes.data(),
                        static_cast<std::size_t>(in_first) * record_length);
    if (error == 0 && count > in_first)
      error = ReadWholeAt(fd, kHeaderBytes + (1 - first) * region_bytes,
                          bytes.data() + static_cast<std::size_t>(in_first) * record_length,
                          static_cast<std::size_t>(count - in_first) * record_length);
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
  const std::uint64_t offset =
      static_cast<std::uint64_t>(header_length) + static_cast<std::uint64_t>(before) * width;
  if ((error = table.WriteAt(offset, bytes.data(), bytes.size())) != 0) return error;
  *records = before + count;
  *written = true;
  return 0;
}

}  // namespace xbase
