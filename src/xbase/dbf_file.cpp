#include "xbase/dbf_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "system/dates.h"
#include "system/file.h"
#include "xbase/names.h"
#include "xbase/report.h"

namespace xbase {

namespace {

// Appended records wait in memory up to this many bytes before they go to
// the file in one write.
constexpr std::size_t kAppendBlockBytes = 1u << 20;
// Records read at once by a walk in record order.
constexpr std::size_t kRunBytes = 64u << 10;

void Today(dbf::Header* header) {
  os::LocalDate today;
  (void)os::Today(&today);
  header->year = today.year;
  header->month = today.month;
  header->day = today.day;
}

bool SameNameAnyCase(const std::string& stored, const char* wanted) {
  std::size_t i = 0;
  for (; i < stored.size() && wanted[i] != '\0'; ++i) {
    if (std::toupper(static_cast<unsigned char>(stored[i])) !=
        std::toupper(static_cast<unsigned char>(wanted[i])))
      return false;
  }
  return i == stored.size() && wanted[i] == '\0';
}

bool FieldsAre(const std::vector<dbf::FieldDescriptor>& descriptors, const FieldSpec* wanted) {
  std::size_t count = 0;
  for (; wanted[count].name != nullptr; ++count) {
    if (count >= descriptors.size()) return false;
    const dbf::FieldDescriptor& field = descriptors[count];
    const FieldSpec& spec = wanted[count];
    if (!SameNameAnyCase(field.name, spec.name) || field.type != spec.type ||
        field.length != spec.length || field.decimals != spec.decimals)
      return false;
  }
  return count == descriptors.size();
}

int LockAttempts(const Context* context) { return context != nullptr ? context->lock_retries : 1; }

}  // namespace

Result DbfFile::Fail(Status status, const std::string& cause) const {
  return Reported(path_, cause, status);
}

Result DbfFile::SyncIfWanted(File& file, const std::string& path) const {
  if (!sync_) return kOk;
  if (const int error = file.Sync(); error != 0)
    return Reported(path, std::strerror(error), kErrorSync);
  return kOk;
}

Result DbfFile::ReadLayout(std::uint64_t* size) {
  if (int error = file_.Size(size); error != 0) return Fail(kErrorRead, std::strerror(error));
  std::vector<unsigned char> bytes(dbf::kHeaderSize);
  std::size_t done = 0;
  if (int error = file_.ReadAt(0, bytes.data(), bytes.size(), &done); error != 0)
    return Fail(kErrorRead, std::strerror(error));
  bytes.resize(done);
  if (done == dbf::kHeaderSize) {
    const dbf::Header peek = dbf::DecodeHeader(bytes.data());
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(*size, peek.header_length));
    if (wanted > bytes.size()) {
      bytes.resize(wanted);
      if (int error = file_.ReadAt(0, bytes.data(), wanted, &done); error != 0)
        return Fail(kErrorRead, std::strerror(error));
      bytes.resize(done);
    }
  }
  descriptors_.clear();
  std::string cause;
  if (!dbf::ParseLayout(bytes, *size, &header_, &descriptors_, &cause))
    return Fail(kErrorDataFormat, cause);
  return kOk;
}

// Whole records after those the header counts start with a deletion flag;
// an older version of this program appended through a mapping that it
// extended with zero bytes ahead of the records, and a run of it that was
// killed left slots of zeros behind them.
std::uint64_t DbfFile::CountWrittenRecords(std::uint64_t counted, std::uint64_t whole) const {
  std::uint64_t count = whole;
  while (count > counted) {
    char flag = 0;
    std::size_t done = 0;
    if (file_.ReadAt(RecordOffset(static_cast<long>(count)), &flag, 1, &done) != 0 || done != 1)
      break;
    if (flag == dbf::kActiveMark || flag == dbf::kDeletedMark) break;
    --count;
  }
  return count;
}

Result DbfFile::CountRecords(std::uint64_t size) {
  const std::uint64_t whole = dbf::WholeRecords(header_, size);
  std::uint64_t count = header_.record_count;
  if (count > whole + 1)
    return Fail(kErrorDataFormat, "the header counts " + std::to_string(count) +
                                      " records, the file holds " + std::to_string(whole));
  if (count == whole + 1) {
    count = whole;  // another program's last record cut short
  } else if (count < whole) {
    // Records of a block written before the header that counts them; bytes
    // after an end marker where the header says the table ends are not
    // records.
    unsigned char mark = 0;
    std::size_t done = 0;
    records_in_file_ = static_cast<long>(count);
    if (int error = file_.ReadAt(RecordOffset(records_in_file_ + 1), &mark, 1, &done); error != 0)
      return Fail(kErrorRead, std::strerror(error));
    if (mark != dbf::kEndOfFile) count = CountWrittenRecords(count, whole);
  }
  records_in_file_ = static_cast<long>(count);
  header_stale_ = count != header_.record_count;
  return kOk;
}

Result DbfFile::CutTail() {
  const std::uint64_t end = RecordOffset(records_in_file_ + 1);
  std::uint64_t size = 0;
  if (int error = file_.Size(&size); error != 0) return Fail(kErrorRead, std::strerror(error));
  if (size <= end) return kOk;
  unsigned char mark = 0;
  std::size_t done = 0;
  if (int error = file_.ReadAt(end, &mark, 1, &done); error != 0)
    return Fail(kErrorRead, std::strerror(error));
  // Bytes after a marker are left: every reader stops there.
  if (mark == dbf::kEndOfFile) return kOk;
  const unsigned char marker = dbf::kEndOfFile;
  int error = file_.WriteAt(end, &marker, 1);
  if (error == 0) error = file_.Truncate(end + 1);
  if (error != 0) return Fail(kErrorWrite, std::strerror(error));
  return kOk;
}

Result DbfFile::EndAfterRecords() {
  const std::uint64_t end = RecordOffset(records_in_file_ + 1);
  std::uint64_t size = 0;
  if (int error = file_.Size(&size); error != 0) return Fail(kErrorRead, std::strerror(error));
  unsigned char mark = 0;
  std::size_t done = 0;
  if (size > end) {
    if (int error = file_.ReadAt(end, &mark, 1, &done); error != 0)
      return Fail(kErrorRead, std::strerror(error));
  }
  if (size == end + 1 && mark == dbf::kEndOfFile) return kOk;
  const unsigned char marker = dbf::kEndOfFile;
  int error = mark == dbf::kEndOfFile ? 0 : file_.WriteAt(end, &marker, 1);
  if (error == 0 && size > end + 1) error = file_.Truncate(end + 1);
  if (error != 0) return Fail(kErrorWrite, std::strerror(error));
  return kOk;
}

Result DbfFile::Open(const std::string& path, const Context* context, bool report) {
  Abandon();
  path_ = path;
  written_ = File::WrittenPath(path);
  sync_ = context != nullptr && context->disk_sync;
  writable_ = true;
  int error = file_.OpenReadWrite(path_);
  if (error == EACCES || error == EROFS || error == EPERM) {
    writable_ = false;
    error = file_.OpenRead(path_);
  }
  if (error != 0) {
    // With reports off a missing table is no error: the caller makes one.
    return report ? Fail(kNotOpened, std::strerror(error)) : Result(kNotOpened);
  }
  if (writable_) {
    error = file_.LockWithRetries(LockAttempts(context));
    if (error != 0) {
      file_.Close();
      if (error == EWOULDBLOCK) return kLocked;
      return Fail(kErrorOpen, std::string("cannot lock: ") + std::strerror(error));
    }
  }
  std::uint64_t size = 0;
  Result r = ReadLayout(&size);
  if (r == kOk && context != nullptr && context->required_fields != nullptr &&
      !FieldsAre(descriptors_, context->required_fields))
    r = kOtherFields;
  if (r == kOk) r = CountRecords(size);
  if (r == kOk && writable_) r = CutTail();
  flagged_ = found_flagged_ = header_.incomplete;
  if (r != kOk) {
    Abandon();
    return r;
  }
  return kOk;
}

std::vector<unsigned char> DbfFile::HeaderBytes(const dbf::Header& header) const {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(header.header_length));
  dbf::EncodeHeader(header, bytes.data());
  for (std::size_t i = 0; i < descriptors_.size(); ++i)
    dbf::EncodeDescriptor(descriptors_[i],
                          bytes.data() + dbf::kHeaderSize + i * dbf::kDescriptorSize);
  bytes[bytes.size() - 1] = dbf::kHeaderTerminator;
  return bytes;
}

Result DbfFile::CreateBeside(const dbf::Header& header, File* out, std::string* temporary) const {
  *temporary = written_ + ".new";
  int error = out->Create(*temporary);
  if (error == 0) error = out->TryLock();
  if (error == 0) {
    const std::vector<unsigned char> bytes = HeaderBytes(header);
    error = out->WriteAt(0, bytes.data(), bytes.size());
  }
  if (error != 0) {
    const Result r = Reported(*temporary, std::strerror(error), kErrorCreate);
    out->Close();
    (void)File::Remove(*temporary);
    return r;
  }
  return kOk;
}

Result DbfFile::PutInPlace(File* out, const std::string& temporary) const {
  Result r = SyncIfWanted(*out, temporary);
  if (r == kOk) {
    if (const int error = File::Rename(temporary, written_); error != 0)
      r = Reported(written_,
                   std::string("the new file cannot be put in place: ") + std::strerror(error),
                   kErrorRename);
  }
  if (r != kOk) {
    out->Close();
    (void)File::Remove(temporary);
    return r;
  }
  if (sync_) {
    if (const int error = File::SyncDirectory(written_); error != 0)
      return Reported(Directory(written_), std::strerror(error), kErrorSync);
  }
  return kOk;
}

Result DbfFile::Create(const std::string& path,
                       const std::vector<dbf::FieldDescriptor>& descriptors, bool with_index,
                       const Context* context) {
  Abandon();
  path_ = path;
  written_ = File::WrittenPath(path);
  sync_ = context != nullptr && context->disk_sync;
  // An existing table is only replaced when no other process has it open;
  // its lock is held until the new table has taken its place.
  File old;
  if (File::Exists(written_) && old.OpenReadWrite(written_) == 0) {
    if (old.LockWithRetries(LockAttempts(context)) == EWOULDBLOCK) return kLocked;
  }
  descriptors_ = descriptors;
  header_ = dbf::Header{};
  Today(&header_);
  int record_length = 1;
  for (const dbf::FieldDescriptor& d : descriptors_) record_length += d.length;
  header_.header_length =
      static_cast<int>(dbf::kHeaderSize + dbf::kDescriptorSize * descriptors_.size() + 1);
  header_.record_length = record_length;
  header_.production_index = with_index;
  // Until the index is in place beside it.
  header_.incomplete = with_index;
  File out;
  std::string temporary;
  if (Result r = CreateBeside(header_, &out, &temporary); r != kOk) return r;
  const unsigned char marker = dbf::kEndOfFile;
  if (const int error = out.WriteAt(static_cast<std::uint64_t>(header_.header_length), &marker, 1);
      error != 0) {
    const Result r = Reported(temporary, std::strerror(error), kErrorWrite);
    out.Close();
    (void)File::Remove(temporary);
    return r;
  }
  // The new table is locked already: the old one goes with its lock.
  if (!os::kRenameReplacesOpenFiles) old.Close();
  if (Result r = PutInPlace(&out, temporary); r != kOk) return r;
  file_ = std::move(out);
  writable_ = true;
  records_in_file_ = 0;
  header_stale_ = false;
  changed_ = false;
  flagged_ = with_index;
  found_flagged_ = false;
  return kOk;
}

void DbfFile::SetProductionIndex() {
  if (header_.production_index) return;
  header_.production_index = true;
  header_stale_ = true;
}

Result DbfFile::Read(long record, char* out) const { return ReadRun(record, 1, out); }

Result DbfFile::ReadRun(long first, long count, char* out) const {
  const auto length = static_cast<std::size_t>(record_length());
  if (first < 1 || count < 0 || first + count - 1 > record_count())
    return Fail(kErrorRecordNumber, "record " + std::to_string(first + count - 1) +
                                        " is outside the " + std::to_string(record_count()) +
                                        " records");
  // Records that wait to be appended are copied from memory.
  while (count > 0 && first + count - 1 > records_in_file_) {
    const long last = first + count - 1;
    std::memcpy(out + static_cast<std::size_t>(count - 1) * length,
                appended_.data() + static_cast<std::size_t>(last - records_in_file_ - 1) * length,
                length);
    --count;
  }
  if (count == 0) return kOk;
  if (count == 1 && run_count_ > 0 && first >= run_first_ && first < run_first_ + run_count_) {
    std::memcpy(out, run_.data() + static_cast<std::size_t>(first - run_first_) * length, length);
    last_read_ = first;
    return kOk;
  }
  const std::size_t bytes = static_cast<std::size_t>(count) * length;
  char* into = out;
  long run = count;
  const bool forward = count == 1 && first == last_read_ + 1;
  last_read_ = first + count - 1;
  if (forward) {
    // A record right after the one read before starts a run of the records
    // after it, which a walk in record order reads next.  Reads in another
    // order (a walk in tag order over records in another order) read the
    // one record.
    run = std::min<long>(static_cast<long>(std::max<std::size_t>(kRunBytes / length, 1)),
                         records_in_file_ - first + 1);
    run_.resize(static_cast<std::size_t>(run) * length);
    into = run_.data();
    run_count_ = 0;
  }
  std::size_t done = 0;
  const std::size_t wanted = static_cast<std::size_t>(run) * length;
  if (int error = file_.ReadAt(RecordOffset(first), into, wanted, &done); error != 0)
    return Fail(kErrorRead, std::strerror(error));
  if (done < bytes)
    return Fail(kErrorRead, count > 1 ? std::string("the records end early")
                                      : "record " + std::to_string(first) + " is cut short");
  if (forward) {
    run_first_ = first;
    run_count_ = static_cast<long>(done / length);
    std::memcpy(out, into, length);
  }
  return kOk;
}

Result DbfFile::Write(long record, const char* bytes, const char* old) {
  if (!writable_) return Fail(kErrorWrite, "the table is open for reading only");
  const auto length = static_cast<std::size_t>(record_length());
  if (record < 1 || record > record_count())
    return Fail(kErrorRecordNumber, "record " + std::to_string(record) + " is outside the " +
                                        std::to_string(record_count()) + " records");
  if (Result r = MarkInUse(); r != kOk) return r;
  if (record > records_in_file_) {
    std::memcpy(appended_.data() + static_cast<std::size_t>(record - records_in_file_ - 1) * length,
                bytes, length);
    return kOk;
  }
  // A change of the deletion mark alone is one byte; any other change is
  // the whole record in one write.
  std::size_t size = length;
  if (old != nullptr && std::memcmp(bytes + 1, old + 1, length - 1) == 0) {
    if (bytes[0] == old[0]) return kOk;
    size = 1;
  }
  if (run_count_ > 0 && record >= run_first_ && record < run_first_ + run_count_)
    std::memcpy(run_.data() + static_cast<std::size_t>(record - run_first_) * length, bytes, size);
  if (const int error = file_.WriteAt(RecordOffset(record), bytes, size); error != 0) {
    run_count_ = 0;  // the file may hold part of the bytes
    return Fail(kErrorWrite, std::strerror(error));
  }
  return kOk;
}

Result DbfFile::Append(const char* bytes) {
  if (!writable_) return Fail(kErrorWrite, "the table is open for reading only");
  if (Result r = MarkInUse(); r != kOk) return r;
  appended_.insert(appended_.end(), bytes, bytes + record_length());
  if (appended_.size() >= kAppendBlockBytes) return Flush();
  return kOk;
}

Result DbfFile::WriteAppended() {
  if (appended_.empty()) return kOk;
  // The end marker goes out with the records, in the same write.
  appended_.push_back(static_cast<char>(dbf::kEndOfFile));
  const int error =
      file_.WriteAt(RecordOffset(records_in_file_ + 1), appended_.data(), appended_.size());
  appended_.pop_back();
  if (error != 0) {
    const Result r = Fail(kErrorWrite, std::strerror(error));
    // The part of the block that reached the file goes again, so that the
    // next open does not take records this run reported as not stored.
    (void)file_.Truncate(RecordOffset(records_in_file_ + 1));
    return r;
  }
  const std::uint64_t end = RecordOffset(records_in_file_ + appended_count() + 1) + 1;
  records_in_file_ += appended_count();
  appended_.clear();
  header_stale_ = true;
  // Bytes that another program left after an end marker go with the first
  // block written over it.
  std::uint64_t size = 0;
  if (int failed = file_.Size(&size); failed != 0) return Fail(kErrorRead, std::strerror(failed));
  if (size > end) {
    if (int failed = file_.Truncate(end); failed != 0)
      return Fail(kErrorWrite, std::strerror(failed));
  }
  return SyncIfWanted(file_, path_);
}

Result DbfFile::MarkInUse() {
  ++changes_;
  if (changed_) return kOk;
  Today(&header_);
  changed_ = true;
  if (flagged_) return kOk;
  flagged_ = true;
  return WriteHeader();
}

Result DbfFile::WriteHeader() {
  dbf::Header header = header_;
  header.record_count = static_cast<std::uint32_t>(records_in_file_);
  header.incomplete = flagged_;
  if (header.language == 0) header.language = dbf::kLanguageCodePage437;
  unsigned char bytes[dbf::kHeaderSize];
  dbf::EncodeHeader(header, bytes);
  // Bytes the format leaves reserved keep what other programs put there.
  unsigned char old[dbf::kHeaderSize];
  std::size_t done = 0;
  if (int error = file_.ReadAt(0, old, sizeof old, &done); error != 0)
    return Fail(kErrorRead, std::strerror(error));
  if (done == sizeof old) {
    std::memcpy(bytes + 16, old + 16, 12);
    std::memcpy(bytes + 30, old + 30, 2);
  }
  if (const int error = file_.WriteAt(0, bytes, sizeof bytes); error != 0)
    return Fail(kErrorWrite, std::strerror(error));
  header_ = header;
  header_stale_ = false;
  return SyncIfWanted(file_, path_);
}

Result DbfFile::Flush() {
  if (!writable_ || !file_.IsOpen()) return kOk;
  if (Result r = WriteAppended(); r != kOk) return r;
  if (!changed_ && !header_stale_) return kOk;
  return WriteHeader();
}

std::vector<char> DbfFile::TakeUnwritten() {
  std::vector<char> records;
  records.swap(appended_);
  return records;
}

Result DbfFile::Close() {
  if (!file_.IsOpen()) return kOk;
  Result r = Flush();
  // A table this open changed ends right after its records, with one end
  // marker, whatever another program left behind it.
  if (r == kOk && writable_ && changed_) r = EndAfterRecords();
  if (r == kOk && writable_ && flagged_) {
    flagged_ = false;
    r = WriteHeader();
  }
  Abandon();
  return r;
}

void DbfFile::Abandon() {
  file_.Unlock();
  file_.Close();
  appended_.clear();
  run_count_ = 0;
  records_in_file_ = 0;
  changed_ = false;
  header_stale_ = false;
  flagged_ = false;
}

Result DbfFile::Rewrite(const std::function<bool(long record, const char* bytes)>& keep,
                        long* kept) {
  if (!writable_) return Fail(kErrorWrite, "the table is open for reading only");
  if (Result r = Flush(); r != kOk) return r;
  dbf::Header header = header_;
  Today(&header);
  // Until the index of the packed records is in place beside it.
  header.incomplete = true;
  if (header.language == 0) header.language = dbf::kLanguageCodePage437;
  File out;
  std::string temporary;
  if (Result r = CreateBeside(header, &out, &temporary); r != kOk) return r;
  auto fail = [&](Status status, int error) {
    const Result r = Reported(temporary, std::strerror(error), status);
    out.Close();
    (void)File::Remove(temporary);
    return r;
  };
  constexpr long kRecordsPerBlock = 4096;
  const auto length = static_cast<std::size_t>(record_length());
  std::vector<char> in(static_cast<std::size_t>(kRecordsPerBlock) * length);
  std::vector<char> block;
  long count = 0;
  for (long first = 1; first <= records_in_file_; first += kRecordsPerBlock) {
    const long n = std::min(kRecordsPerBlock, records_in_file_ - first + 1);
    std::size_t done = 0;
    const std::size_t bytes = static_cast<std::size_t>(n) * length;
    if (int error = file_.ReadAt(RecordOffset(first), in.data(), bytes, &done); error != 0) {
      out.Close();
      (void)File::Remove(temporary);
      return Fail(kErrorRead, std::strerror(error));
    }
    if (done != bytes) {
      out.Close();
      (void)File::Remove(temporary);
      return Fail(kErrorRead, "the records end early");
    }
    block.clear();
    for (long i = 0; i < n; ++i) {
      const char* record = in.data() + static_cast<std::size_t>(i) * length;
      if (keep(first + i, record)) block.insert(block.end(), record, record + length);
    }
    if (first + n > records_in_file_) block.push_back(static_cast<char>(dbf::kEndOfFile));
    if (const int error = out.WriteAt(RecordOffset(count + 1), block.data(), block.size());
        error != 0)
      return fail(kErrorWrite, error);
    count += static_cast<long>(block.size() / length);
  }
  if (records_in_file_ == 0) {
    const unsigned char marker = dbf::kEndOfFile;
    if (const int error = out.WriteAt(RecordOffset(1), &marker, 1); error != 0)
      return fail(kErrorWrite, error);
  }
  header.record_count = static_cast<std::uint32_t>(count);
  {
    unsigned char bytes[dbf::kHeaderSize];
    dbf::EncodeHeader(header, bytes);
    if (const int error = out.WriteAt(0, bytes, sizeof bytes); error != 0)
      return fail(kErrorWrite, error);
  }
  if (!os::kRenameReplacesOpenFiles) file_.Close();
  if (Result r = PutInPlace(&out, temporary); r != kOk) {
    // The old table stays in use: where it was closed for the rename, it
    // is opened and locked again (the next step fails when that fails).
    if (!file_.IsOpen() && file_.OpenReadWrite(written_) == 0 && file_.TryLock() != 0) {
      file_.Close();
    }
    return r;
  }
  // The old file goes with its lock; the new one is locked already.
  file_ = std::move(out);
  header_ = header;
  records_in_file_ = count;
  run_count_ = 0;
  changed_ = true;
  ++changes_;
  flagged_ = true;
  header_stale_ = false;
  *kept = count;
  return kOk;
}

}  // namespace xbase
