/*
 * Keeps the progress of a pack in a file of 64-bit words, so that a later open can go on where a
 * stopped pack left off. Start lays out a new file and Open checks one left behind; both make map_
 * point at the bytes, which are a shared mapping or, in Open only, the private copy in copy_. An
 * empty copy_ is how the other methods tell the two cases apart. Hold and Held tie a stored piece
 * to the progress word it was stored under, so SetProgress lets the piece go simply by changing
 * that word.
 */
#include "xbase/pack_journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "xbase/side_file.h"

namespace xbase {

namespace {

constexpr char kMagic[8] = {'V', 'A', 'L', 'K', 'R', 'P', 'A', 'K'};
constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kMagicAt = 0;
constexpr std::size_t kLengthsAt = 8;  // the header length, then the record length
constexpr std::size_t kRecordsAt = 16;
constexpr std::size_t kPieceRecordsAt = 24;
constexpr std::size_t kProgressAt = 32;
constexpr std::size_t kHeldForAt = 40;    // the progress word the held piece starts from
constexpr std::size_t kHeldPieceAt = 48;  // its count (low half) and sources (high half)
// Read as a progress word this would be 4294967295 records kept and as many consumed, so it
// matches no pack below that count.
constexpr std::uint64_t kNothingHeld = ~std::uint64_t{0};
// Record numbers of a dBASE table fit in 32 bits, so two fit in one word.
constexpr long kMostRecords = 0xFFFFFFFFL;
// A journal read into memory, where it cannot be mapped, is at most this
// long: twice the piece of 4 MB a pack holds at most, and its header.
constexpr std::uint64_t kMostCopiedBytes = (8u << 20) + 64 * 1024;

// Pair(3, 5) is 0x0000000500000003, and Low and High give 3 and 5 back. Nothing is masked here: a
// low value above kMostRecords, or a negative one, would spill into the high half.
std::uint64_t Pair(long low, long high) {
  return static_cast<std::uint64_t>(low) | static_cast<std::uint64_t>(high) << 32;
}
long Low(std::uint64_t word) { return static_cast<long>(word & 0xFFFFFFFFu); }
long High(std::uint64_t word) { return static_cast<long>(word >> 32); }

std::uint64_t MagicWord() {
  std::uint64_t word;
  std::memcpy(&word, kMagic, sizeof word);
  return word;
}

}  // namespace

// Needs map_ set and an offset that is a multiple of 8, as atomic_ref requires aligned words. The
// acquire load pairs with the release store in SetWord.
std::uint64_t PackJournal::Word(std::size_t at) const {
  return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(map_ + at))
      .load(std::memory_order_acquire);
}

// The release store keeps earlier stores, such as a piece's bytes, ahead of the word that vouches
// for them. With a copy, memory changes before the file does, so after an error the two can
// differ.
int PackJournal::SetWord(std::size_t at, std::uint64_t value) {
  std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(map_ + at))
      .store(value, std::memory_order_release);
  return WriteThrough(at, &value, sizeof value);
}

// Bytes stored in the copy go to the file as well (a mapping needs nothing).
int PackJournal::WriteThrough(std::size_t at, const void* bytes, std::size_t size) {
  if (copy_.empty()) return 0;
  return WriteTwoAt(fd_, at, static_cast<const char*>(bytes), size, "", 0);
}

// Sets map_ only when every byte is in. Open passes at least kHeaderBytes, so copy_ ends up
// non-empty, the sign Close and WriteThrough go by. copy_ must not be resized afterwards, since
// map_ points into it.
int PackJournal::ReadWhole(std::uint64_t size) {
  copy_.assign(static_cast<std::size_t>(size), '\0');
  if (int error = ReadWholeAt(fd_, 0, copy_.data(), copy_.size()); error != 0) return error;
  map_ = copy_.data();
  map_size_ = copy_.size();
  return 0;
}

int PackJournal::Start(const std::string& path, int header_length, int record_length, long records,
                       long piece_records) {
  Close();
  // Both counts must fit half a word.
  if (record_length <= 0 || records < 0 || records > kMostRecords || piece_records <= 0 ||
      piece_records > kMostRecords)
    return EINVAL;
  path_ = path;
  if (int error = OpenSideFile(path, O_RDWR | O_CREAT | O_TRUNC, &fd_); error != 0) {
    // With path_ empty, a later Remove deletes nothing.
    path_.clear();
    return error;
  }
  // Open checks the same sum: 4000 records of 100 bytes make 64 + 400000 = 400064 bytes.
  const std::size_t size = kHeaderBytes + static_cast<std::size_t>(piece_records) *
                                              static_cast<std::size_t>(record_length);
  // A full disk refuses the journal here, before the pack has moved
  // anything.
  if (int error = ReserveAndMap(fd_, size, &map_); error != 0) {
    // Closes the descriptor and deletes the new file, for which path_ must already be set.
    Remove();
    return error;
  }
  map_size_ = size;
  record_length_ = record_length;
  records_ = records;
  piece_records_ = piece_records;
  // Stored through the mapping: nothing here can fail.
  SetWord(kLengthsAt, Pair(header_length, record_length));
  SetWord(kRecordsAt, static_cast<std::uint64_t>(records));
  SetWord(kPieceRecordsAt, static_cast<std::uint64_t>(piece_records));
  // The new file reads as zeros. Without this mark the held-for and progress words would both be
  // 0, and Held would report a piece nobody stored.
  SetWord(kHeldForAt, kNothingHeld);
  SetWord(kProgressAt, 0);
  SetWord(kMagicAt, MagicWord());
  return 0;
}

int PackJournal::Open(const std::string& path, int header_length, int record_length,
                      std::uint64_t header_records, std::uint64_t whole_records,
                      std::string* cause) {
  Close();
  // A missing file gives ENOENT too, the same answer as a journal that never held anything. On
  // failures after this point the descriptor stays open until Close or Remove.
  if (int error = OpenSideFile(path, O_RDWR, &fd_); error != 0) return error;
  path_ = path;
  struct stat status {};
  if (::fstat(fd_, &status) != 0) return errno;
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size < kHeaderBytes) return ENOENT;
  void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map != MAP_FAILED) {
    map_ = static_cast<char*>(map);
    map_size_ = size;
  } else {
    const int refused = errno;
    if (size > kMostCopiedBytes) return refused;
    if (int error = ReadWhole(size); error != 0) return error;
  }
  if (Word(kMagicAt) != MagicWord()) return ENOENT;
  const std::uint64_t lengths = Word(kLengthsAt);
  const std::uint64_t records = Word(kRecordsAt);
  const std::uint64_t piece_records = Word(kPieceRecordsAt);
  const Progress at = progress();
  // The first check that fails names the cause, and later ones lean on earlier ones: records is
  // bounded before it is cast to long. With 1000 records at the start and 990 kept, a header count
  // of 1000 passes at any stage, but 990 only once all 1000 are consumed.
  if (Low(lengths) != header_length || High(lengths) != record_length) {
    *cause = "it was made for a table with other header or record lengths";
  } else if (records > static_cast<std::uint64_t>(kMostRecords) || piece_records == 0 ||
             piece_records > static_cast<std::uint64_t>(kMostRecords) ||
             size != kHeaderBytes + piece_records * static_cast<std::uint64_t>(record_length)) {
    *cause = "its counts do not fit its length";
  } else if (at.consumed > static_cast<long>(records) || at.kept > at.consumed) {
    *cause = "its progress lies outside the table";
  } else if (header_records != records && (at.consumed < static_cast<long>(records) ||
                                           header_records != static_cast<std::uint64_t>(at.kept))) {
    *cause = "the table's header counts " + std::to_string(header_records) +
             " records, the pack began with " + std::to_string(records);
  } else if (at.consumed < static_cast<long>(records) && whole_records < records) {
    *cause = "the table holds fewer records than the pack began with";
  }
  // An empty *cause means every check passed, so the caller must hand in an empty string.
  if (!cause->empty()) return EINVAL;
  record_length_ = record_length;
  records_ = static_cast<long>(records);
  piece_records_ = static_cast<long>(piece_records);
  Piece piece;
  // With 1000 records and 900 consumed, a held piece may stand for at most 100 more, and for no
  // more than piece_records_.
  if (Held(&piece) && (piece.count > piece.sources || piece.sources > piece_records_ ||
                       at.consumed + piece.sources > records_)) {
    *cause = "its held records do not fit the table";
    return EINVAL;
  }
  return 0;
}

// One load gives both counts, so they belong to the same step; two loads could mix two steps.
PackJournal::Progress PackJournal::progress() const {
  const std::uint64_t word = Word(kProgressAt);
  return {Low(word), High(word)};
}

int PackJournal::SetProgress(const Progress& progress) {
  return SetWord(kProgressAt, Pair(progress.kept, progress.consumed));
}

// count must be at most piece_records(), the room the file has after its header.
int PackJournal::Hold(const char* records, long count, long sources) {
  // Drops any piece held for this same progress first, so a kill during the copy below leaves no
  // half-written piece that Held would accept.
  if (int error = SetWord(kHeldForAt, kNothingHeld); error != 0) return error;
  const std::size_t bytes =
      static_cast<std::size_t>(count) * static_cast<std::size_t>(record_length_);
  std::memcpy(map_ + kHeaderBytes, records, bytes);
  if (int error = WriteThrough(kHeaderBytes, records, bytes); error != 0) return error;
  if (int error = SetWord(kHeldPieceAt, Pair(count, sources)); error != 0) return error;
  // Stored last, this makes the piece count. Held under 40 kept and 50 consumed, it stops counting
  // once the progress says 70 and 90.
  return SetWord(kHeldForAt, Word(kProgressAt));
}

// Leaves *piece alone when it returns false. Otherwise records points into map_, good until the
// next Hold or Close.
bool PackJournal::Held(Piece* piece) const {
  if (Word(kHeldForAt) != Word(kProgressAt)) return false;
  const std::uint64_t word = Word(kHeldPieceAt);
  piece->records = map_ + kHeaderBytes;
  piece->count = Low(word);
  piece->sources = High(word);
  return true;
}

// Can be called again at any time, as each member is reset. path_ stays, because Remove needs it
// after closing.
void PackJournal::Close() {
  // Must come before copy_ is cleared: a map_ that points into copy_ was never mapped.
  if (map_ != nullptr && copy_.empty()) ::munmap(map_, map_size_);
  copy_.clear();
  copy_.shrink_to_fit();
  map_ = nullptr;
  map_size_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PackJournal::Remove() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace xbase
