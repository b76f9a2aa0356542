#include "lists/bbslijst.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "lists/list_texts.h"
#include "lists/word_scan.h"
#include "system/file.h"
#include "xbase/value.h"

alignas(64) char LineBuffer[256];

namespace {

constexpr std::size_t kLineLimit = 255;  // characters per read; the 256th byte stays NUL
constexpr std::size_t kBlockSize = 256 * 1024;
constexpr char kEndOfFileByte = '\x1a';  // Ctrl-Z: DOS text files end here

// The files the program keeps in the database folder, and those the table
// library makes beside a table (journals; a table or index being made, and
// a journal put aside, under the name with .new or .unused after it).
constexpr const char* kOwnFiles[] = {
    "BBS.DBF",    "BBS.MDX",    "BBS.DBJ",    "BBS.DBP",      "BBSOLD.DBF",
    "BBSOLD.MDX", "BBSOLD.DBJ", "BBSOLD.DBP", "PTTBASIS.DAT",
};
constexpr const char* kMadeBesideSuffixes[] = {".NEW", ".UNUSED"};

std::string UpperCase(const char* name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool EndsWith(const std::string& text, const char* end) {
  const std::size_t length = std::strlen(end);
  return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// Whatever the letter case: other programs, and file systems that ignore
// it, do not keep the case of a name.
bool IsOwnFileName(const char* name) {
  std::string upper = UpperCase(name);
  for (const char* suffix : kMadeBesideSuffixes) {
    if (EndsWith(upper, suffix)) upper.resize(upper.size() - std::strlen(suffix));
  }
  for (const char* own : kOwnFiles) {
    if (upper == own) return true;
  }
  return false;
}

// The name in the database folder of the program's own file that the open
// list is, by the file's identity: ./BBS.DBF, bbs.dbf on a file system
// without letter case, a link to it; empty when the list is none of them.
std::string OwnFileOf(const os::FileInfo& list) {
  std::string found;
  std::vector<std::string> names;
  if (os::ListFolder(".", &names) != 0) return found;
  for (const std::string& name : names) {
    os::FileInfo own;
    if (!IsOwnFileName(name.c_str()) || os::InfoOf(name, &own) != 0) continue;
    if (own.identity != list.identity) continue;
    // A link named bbs.dbf beside BBS.DBF is told by the name the program
    // gives the file.
    const bool as_named =
        std::find_if(std::begin(kOwnFiles), std::end(kOwnFiles), [&name](const char* own_name) {
          return name == own_name;
        }) != std::end(kOwnFiles);
    if (found.empty() || as_named) found = name;
    if (as_named) break;
  }
  return found;
}

void TellListNotRead(const char* file_name, const std::string& cause) {
  (console::Err() << listtext::kNotRead << file_name << listtext::kNotReadCause << cause
                  << listtext::kCauseEnd)
      .EndLine();
}

void ReportCannotRead(const char* file_name, const char* after_name, const std::string& cause) {
  (console::Err() << listtext::kCannotRead << file_name << after_name << cause
                  << listtext::kCauseEnd)
      .EndLine();
  console::MarkRunFailed();
}

// The list date as the DOS directory held it: year, month and day of the
// last write, in local time, as the number CCYYMMDD.
long LastWriteDate(const os::File& file) {
  os::LocalDate date;
  return file.LastWriteDate(&date) == 0 ? date.AsNumber() : 0;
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
  os::File file;
  bool end_of_file = false;
  bool failed = false;
  bool error = false;
  bool ctrl_z_seen = false;  // nothing after a Ctrl-Z belongs to the file
  bool exhausted = false;    // a read found the end: none is tried again
  int open_error = 0;        // errno of the open, or EISDIR for a folder
  int read_error = 0;        // errno of the read that failed
  bool any_bytes = false;    // a read had given bytes before it failed
  std::string own_file;      // the program's own file that the list is
  long long file_bytes = 0;
  std::unique_ptr<char[]> block;
  const char* next = nullptr;
  const char* end = nullptr;

  // False at the end of the file or on a read error.
  bool Fill() {
    if (ctrl_z_seen || error || exhausted) return false;
    std::size_t got = 0;
    read_error = file.Read(block.get(), kBlockSize, &got);
    if (read_error != 0) error = true;
    if (read_error != 0 || got == 0) {
      exhausted = true;
      return false;
    }
    next = block.get();
    end = next + got;
    any_bytes = true;
    return true;
  }

  // Opened, by the name as it stands, for reading; false when the file is
  // not to be read.
  bool Open(const char* file_name, os::FileInfo* info) {
    open_error = file.OpenRead(file_name);
    if (open_error == 0) open_error = file.Info(info);
    if (open_error == 0 && info->kind == os::FileKind::kFolder) {
      // DOS cannot open a directory as a file.
      open_error = EISDIR;
    } else if (open_error == 0) {
      // Read as a list, a table's bytes would be taken for entries and
      // stored over real records.
      own_file = OwnFileOf(*info);
    }
    if (open_error == 0 && own_file.empty()) return true;
    file.Close();
    return false;
  }

  // Why the file was not read, or not to its end; on standard error, from
  // the thread that made the reader.
  void ReportProblem(const char* file_name) const {
    if (!own_file.empty()) {
      // Refused on purpose, and no failure of the run: valkr * in the
      // database folder names them, and has done all the work it can.
      TellListNotRead(file_name, listtext::kOwnFileBefore + own_file + listtext::kOwnFileAfter);
    } else if (open_error != 0) {
      ReportCannotRead(file_name, listtext::kCannotReadCause, ErrorCauseText(open_error));
    } else if (read_error != 0) {
      ReportCannotRead(file_name,
                       any_bytes ? listtext::kCannotReadOnCause : listtext::kCannotReadCause,
                       ErrorCauseText(read_error));
    }
  }
};

BBSLIJST::BBSLIJST(const char* file_name) : file_name_(file_name), source_(new Source) {
  os::FileInfo info;
  if (source_->Open(file_name, &info)) {
    if (info.kind == os::FileKind::kRegular) {
      source_->file_bytes = static_cast<long long>(info.size);
    }
    source_->block.reset(new char[kBlockSize]);
  } else {
    source_->failed = true;
  }

  BBSDATABASE& database = EnsureDatabase();
  console::Stream& out = console::Out();
  out << listtext::kReading << file_name;
  out.EndLine();
  if (source_->file.IsOpen()) {
    xbase::AssignNumber(database.ImportDate, LastWriteDate(source_->file));
  }
  database.NewCount = 0;
  database.TakenBack = 0;
  table_took_entries_ = database.Status == 0;
  RemarkIndex = 0;
  EntryOpen = 0;
  EntryCount = 0;
}

BBSLIJST::~BBSLIJST() {
  source_->ReportProblem(file_name_.c_str());
  delete source_;
  if (Database != nullptr) {
    const bool failed_at_an_entry = table_took_entries_ && Database->Status != 0;
    Database->StoreWaitingRecords();
    // The entries of new records that the table took back (their block could
    // not be written) were counted and are not stored; else the entry at
    // which the table failed was.
    if (Database->TakenBack > 0)
      EntryCount -= std::min(EntryCount, Database->TakenBack);
    else if (failed_at_an_entry && EntryCount > 0)
      --EntryCount;
  }
  long new_records = Database != nullptr ? Database->NewCount : 0;
  console::Out() << EntryCount << listtext::kEntriesRead << new_records << listtext::kNewRecords;
}

bool BBSLIJST::good() const {
  return source_->file.IsOpen() && !source_->end_of_file && !source_->failed && !source_->error;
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
      // A last line without a line feed is a line like every other (lists
      // cut by an editor or a download often end so); the end of the file
      // is the read after it, which finds nothing.
      if (stored == 0) {
        source.end_of_file = true;
        source.failed = true;
      }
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
  if (Database == nullptr || Database->Status == 0) ++EntryCount;
}

void ReportListNotRead(const char* file_name, const char* cause) {
  TellListNotRead(file_name, cause);
  console::MarkRunFailed();
}
