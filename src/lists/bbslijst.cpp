#include "lists/bbslijst.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "lists/word_scan.h"
#include "xbase/value.h"

alignas(64) char LineBuffer[256];

namespace {

constexpr std::size_t kLineLimit = 255;  // characters per read; the 256th byte stays NUL
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr char kEndOfFileByte = '\x1a';  // Ctrl-Z: DOS text files end here

constexpr const char kReading[] = "Inlezen: ";
constexpr const char kEntriesRead[] = " BBS'n ingelezen, ";
constexpr const char kNewRecords[] = " nieuwe.\n";

// The list date as the DOS directory held it: year, month and day of the
// last write, in local time, as the number CCYYMMDD.
long LastWriteDate(const struct stat& info) {
  std::tm local{};
  std::time_t written = info.st_mtime;
  if (localtime_r(&written, &local) == nullptr) return 0;
  return (local.tm_year + 1900L) * 10000L + (local.tm_mon + 1L) * 100L + local.tm_mday;
}

// The first line feed, carriage return or Ctrl-Z in [begin, end), or end.
const char* FirstSpecial(const char* begin, const char* end) {
  const char* at = begin;
  if constexpr (wordscan::kEnabled) {
    for (; end - at >= 8; at += 8) {
      std::uint64_t word = wordscan::Load(at);
      std::uint64_t marks = wordscan::BytesEqual(word, '\n') | wordscan::BytesEqual(word, '\r') |
                            wordscan::BytesEqual(word, kEndOfFileByte);
      if (marks != 0) return at + wordscan::FirstMarked(marks);
    }
  }
  for (; at < end; ++at) {
    if (*at == '\n' || *at == '\r' || *at == kEndOfFileByte) return at;
  }
  return end;
}

}  // namespace

// The file in DOS text mode, read in large blocks so that a nodelist of a
// million lines costs a few hundred system calls, not one per character.
struct BBSLIJST::Source {
  int fd = -1;
  bool end_of_file = false;
  bool failed = false;
  bool error = false;
  bool ctrl_z_seen = false;  // nothing after a Ctrl-Z belongs to the file
  long long file_bytes = 0;
  std::unique_ptr<char[]> block;
  const char* next = nullptr;
  const char* end = nullptr;

  ~Source() {
    if (fd >= 0) close(fd);
  }

  // False at the end of the file or on a read error.
  bool Fill() {
    if (ctrl_z_seen || error) return false;
    ssize_t got;
    do {
      got = read(fd, block.get(), kBlockSize);
    } while (got < 0 && errno == EINTR);
    if (got < 0) error = true;
    if (got <= 0) return false;
    next = block.get();
    end = next + got;
    return true;
  }
};

BBSLIJST::BBSLIJST(const char* file_name) : source_(new Source) {
  struct stat info {};
  source_->fd = open(file_name, O_RDONLY | O_CLOEXEC);
  // DOS cannot open a directory as a file: treat one as a file that did not open.
  if (source_->fd >= 0 && (fstat(source_->fd, &info) != 0 || S_ISDIR(info.st_mode))) {
    close(source_->fd);
    source_->fd = -1;
  }
  if (source_->fd >= 0) {
    if (S_ISREG(info.st_mode)) source_->file_bytes = static_cast<long long>(info.st_size);
    source_->block.reset(new char[kBlockSize]);
  } else {
    source_->failed = true;
  }

  BBSDATABASE& database = EnsureDatabase();
  console::Stream& out = console::Out();
  out << kReading << file_name;
  out.EndLine();
  if (source_->fd >= 0) xbase::AssignNumber(database.ImportDate, LastWriteDate(info));
  database.NewCount = 0;
  RemarkIndex = 0;
  EntryOpen = 0;
  EntryCount = 0;
}

BBSLIJST::~BBSLIJST() {
  delete source_;
  if (Database != nullptr) Database->StoreWaitingRecords();
  long new_records = Database != nullptr ? Database->NewCount : 0;
  console::Out() << EntryCount << kEntriesRead << new_records << kNewRecords;
}

bool BBSLIJST::good() const {
  return source_->fd >= 0 && !source_->end_of_file && !source_->failed && !source_->error;
}

long long BBSLIJST::FileBytes() const { return source_->file_bytes; }

std::size_t BBSLIJST::BytesAhead() const {
  return static_cast<std::size_t>(source_->end - source_->next);
}

bool BBSLIJST::ReadLine() {
  // In 64-byte steps, which compilers turn into a few vector stores instead
  // of a string instruction that costs more than a whole nodelist line.
  for (std::size_t at = 0; at < sizeof LineBuffer; at += 64) std::memset(LineBuffer + at, 0, 64);
  if (!good()) return false;
  Source& source = *source_;
  std::size_t stored = 0;
  for (;;) {
    if (source.next == source.end && !source.Fill()) {
      source.end_of_file = true;
      if (stored == 0) source.failed = true;
      break;
    }
    // Plain characters are copied in runs; only the three special bytes
    // stop a run.
    std::size_t room = kLineLimit - stored;
    const char* limit = source.next + std::min<std::size_t>(room, source.end - source.next);
    const char* special = FirstSpecial(source.next, limit);
    std::size_t run = static_cast<std::size_t>(special - source.next);
    std::memcpy(LineBuffer + stored, source.next, run);
    stored += run;
    source.next = special;
    if (special == limit) {
      // A line longer than the buffer: the rest arrives with the next read.
      if (stored == kLineLimit) break;
      continue;
    }
    ++source.next;
    if (*special == '\n') break;
    // The DOS line end: its carriage return is dropped, its line feed ends
    // the line.
    if (*special == '\r' && source.next < source.end && *source.next == '\n') {
      ++source.next;
      break;
    }
    if (*special == kEndOfFileByte) {
      source.ctrl_z_seen = true;
      source.next = source.end;
    }
  }
  LineBuffer[stored] = '\0';
  return good();
}

void BBSLIJST::CountEntry() {
  console::Spin();
  ++EntryCount;
}
