#include "xbase/table_impl.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/console.h"
#include "xbase/mdx_keys.h"
#include "xbase/side_by_side.h"

namespace xbase {

namespace {

// Records read or written per block by the whole-table passes (index
// build, pack): large enough to run at disk speed, small enough to stay
// a few megabytes.
constexpr long kRecordsPerBlock = 4096;
// dBASE IV keeps character keys to 100 bytes.
constexpr int kMaxKeyLength = 100;
// Appended bytes are handed to the disk in runs of this size while the
// work goes on, so that the sync at close (with DiskSync) does not wait
// for all of them.
constexpr std::uint64_t kWritebackRun = 32u << 20;
// Growth of the file after which reads of new records map it again.
constexpr std::uint64_t kRemapStep = 16u << 20;

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Trimmed(const char* text) {
  std::string result = text ? text : "";
  const auto first = result.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const auto last = result.find_last_not_of(' ');
  return result.substr(first, last - first + 1);
}

bool ReportOpenFailure(const Context* context) {
  return context == nullptr || context->report_open_failure;
}

void Today(int* year, int* month, int* day) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  *year = local.tm_year + 1900;
  *month = local.tm_mon + 1;
  *day = local.tm_mday;
}

std::string Directory(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

bool LowerCaseExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  return dot != std::string::npos && dot + 1 < path.size() && path[dot + 1] >= 'a' &&
         path[dot + 1] <= 'z';
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The production index sits beside the table under the same base name;
// other programs did not always keep the letter case of the table's name.
std::string IndexPathFor(const std::string& table_path) {
  const std::string dir = Directory(table_path);
  const std::string base = BaseName(table_path);
  const std::string candidates[] = {dir + base + ".MDX", dir + base + ".mdx",
                                    dir + LowerCase(base) + ".mdx", dir + Upper(base) + ".MDX"};
  for (const std::string& candidate : candidates) {
    if (File::Exists(candidate)) return candidate;
  }
  return LowerCaseExtension(table_path) ? candidates[1] : candidates[0];
}

// Beside the table, with its extension in the same case.
std::string BesideTable(const std::string& table_path, const char* upper, const char* lower) {
  return Directory(table_path) + BaseName(table_path) +
         (LowerCaseExtension(table_path) ? lower : upper);
}

std::string TablePathFor(const char* name) {
  std::string path = name;
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += ".DBF";
  return path;
}

}  // namespace

std::string JournalPathFor(const std::string& table_path) {
  return BesideTable(table_path, ".DBJ", ".dbj");
}

std::string PackJournalPathFor(const std::string& table_path) {
  return BesideTable(table_path, ".DBP", ".dbp");
}

void RecordCache::Reset(int record_length, std::uint64_t first_offset) {
  Clear();
  record_length_ = record_length;
  first_offset_ = first_offset;
}

void RecordCache::Clear() {
  for (Run& run : runs_) {
    run.first = 0;
    run.count = 0;
  }
  last_read_ = 0;
}

RecordCache::Run* RecordCache::Holding(long record) {
  for (Run& run : runs_) {
    if (run.first > 0 && record >= run.first && record < run.first + run.count) return &run;
  }
  return nullptr;
}

bool RecordCache::Fetch(const File& file, long record, long records_in_file, char* out) {
  if (record_length_ <= 0 || record > records_in_file) return false;
  const auto length = static_cast<std::size_t>(record_length_);
  Run* run = Holding(record);
  if (run == nullptr) {
    if (record != last_read_ + 1) return false;
    run = &runs_[next_victim_];
    next_victim_ = (next_victim_ + 1) % kRuns;
    const long wanted = std::min(std::max<long>(1, static_cast<long>(kRunBytes / length)),
                                 records_in_file - record + 1);
    run->bytes.resize(static_cast<std::size_t>(wanted) * length);
    std::size_t done = 0;
    const std::uint64_t offset =
        first_offset_ + static_cast<std::uint64_t>(record - 1) * record_length_;
    const int error = file.ReadAt(offset, run->bytes.data(), run->bytes.size(), &done);
    run->count = error == 0 ? static_cast<long>(done / length) : 0;
    run->first = run->count > 0 ? record : 0;
    // A failed or short read is left to the caller, which reads the record
    // alone and reports what went wrong.
    if (run->count == 0) return false;
  }
  std::memcpy(out, run->bytes.data() + static_cast<std::size_t>(record - run->first) * length,
              length);
  last_read_ = record;
  return true;
}

void RecordCache::Store(long record, const char* bytes, int length) {
  for (Run& run : runs_) {
    if (run.first > 0 && record >= run.first && record < run.first + run.count) {
      std::memcpy(run.bytes.data() + static_cast<std::size_t>(record - run.first) * record_length_,
                  bytes, static_cast<std::size_t>(length));
    }
  }
}

TableImpl::~TableImpl() { Close(); }

int TableImpl::FailFile(int status, const std::string& file, const std::string& cause) const {
  console::Err() << file << ": " << cause;
  console::Err().EndLine();
  return status;
}

int TableImpl::Fail(int status, const std::string& cause) const {
  return FailFile(status, name_, cause);
}

int TableImpl::CreateTemporaryTable(TemporaryFiles* temporary, File* out) {
  temporary->dbf = name_ + ".new";
  int error = out->Create(temporary->dbf);
  if (error == 0) error = out->TryLock();
  if (error != 0) return FailFile(kErrorCreate, temporary->dbf, std::strerror(error));
  return kOk;
}

void TableImpl::SetLayout(std::vector<dbf::FieldDescriptor> descriptors) {
  descriptors_ = std::move(descriptors);
  const int length = header_.record_length;
  view_ = nullptr;
  buffer_handed_out_ = false;
  walk_field_ = -1;
  journal_refused_ = false;
  record_.assign(static_cast<std::size_t>(length) + 1, ' ');
  record_[length] = static_cast<char>(dbf::kEndOfFile);
  original_ = record_;
  fields_.clear();
  expr_fields_.clear();
  for (const dbf::FieldDescriptor& d : descriptors_) {
    fields_.push_back(std::make_unique<Field>(record_.data() + d.offset, d.length, d.type,
                                              d.decimals, d.name.c_str(), this));
    expr_fields_.push_back(ExprField{Upper(d.name), d.type, d.offset, d.length, d.decimals});
  }
}

int TableImpl::ReadLayout(std::uint64_t* size, std::vector<dbf::FieldDescriptor>* descriptors) {
  if (int error = dbf_.Size(size); error != 0) return Fail(kErrorRead, std::strerror(error));
  std::vector<unsigned char> bytes(dbf::kHeaderSize);
  std::size_t done = 0;
  dbf_.ReadAt(0, bytes.data(), bytes.size(), &done);
  bytes.resize(done);
  if (done == dbf::kHeaderSize) {
    const dbf::Header peek = dbf::DecodeHeader(bytes.data());
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(*size, peek.header_length));
    if (wanted > bytes.size()) {
      bytes.resize(wanted);
      dbf_.ReadAt(0, bytes.data(), wanted, &done);
      bytes.resize(done);
    }
  }
  descriptors->clear();
  std::string cause;
  if (!dbf::ParseLayout(bytes, *size, &header_, descriptors, &cause))
    return Fail(kErrorDataFormat, cause);
  return kOk;
}

namespace {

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

}  // namespace

int TableImpl::Open(const char* name) {
  Close();
  name_ = TablePathFor(name);
  writable_ = true;
  int error = dbf_.OpenReadWrite(name_);
  if (error == EACCES || error == EROFS || error == EPERM) {
    writable_ = false;
    error = dbf_.OpenRead(name_);
  }
  if (error != 0) {
    if (ReportOpenFailure(context_)) FailFile(kNotOpened, name_, std::strerror(error));
    return kNotOpened;
  }
  if (writable_) {
    error = dbf_.LockWithRetries(context_ ? context_->lock_retries : 1);
    if (error != 0) {
      dbf_.Close();
      if (error == EWOULDBLOCK) return kLocked;
      return Fail(kErrorOpen, std::string("cannot lock: ") + std::strerror(error));
    }
  }
  // After the lock: a run that waited for another sees the file it left.
  dbf_at_open_ = FileState{};
  dbf_.State(&dbf_at_open_);
  wrote_dbf_ = false;
  std::uint64_t size = 0;
  std::vector<dbf::FieldDescriptor> descriptors;
  int layout = ReadLayout(&size, &descriptors);
  if (layout == kOk && context_ != nullptr && context_->required_fields != nullptr &&
      !FieldsAre(descriptors, context_->required_fields)) {
    dbf_.Close();
    return kOtherFields;
  }
  if (layout == kOk && File::Exists(PackJournalPathFor(name_))) {
    // The records of a stopped pack are put in their places first: until
    // then the file holds some of them twice.
    layout = FinishStoppedPack(size);
    if (layout == kOk) layout = ReadLayout(&size, &descriptors);
  }
  if (layout != kOk) {
    dbf_.Close();
    return layout;
  }
  const std::uint64_t whole = dbf::WholeRecords(header_, size);
  std::uint64_t count = header_.record_count;
  if (count > whole + 1) {
    dbf_.Close();
    return Fail(kErrorDataFormat, "the header counts " + std::to_string(count) +
                                      " records, the file holds " + std::to_string(whole));
  }
  if (count == whole + 1) {
    count = whole;  // a last record cut short by a stop in mid-write
  } else if (count < whole) {
    // Records written after the last header update; bytes after an end
    // marker where the count says the table ends are not records.
    unsigned char mark = 0;
    std::size_t done = 0;
    dbf_.ReadAt(RecordOffset(static_cast<long>(count) + 1), &mark, 1, &done);
    if (mark != dbf::kEndOfFile) count = CountWrittenRecords(count, whole);
  }
  long records = static_cast<long>(count);
  bool recovered = false;
  if (int r = RecoverJournal(&records, &recovered); r != kOk) {
    dbf_.Close();
    return r;
  }
  record_count_ = records;
  if (writable_) {
    if (int r = CutTailAfterRecords(); r != kOk) {
      dbf_.Close();
      return r;
    }
  }
  // The repairs above (a stopped pack finished, the journal's records
  // written, a torn tail cut) are this open's own writes.
  FileState repaired;
  if (dbf_.State(&repaired) == 0 && !(repaired == dbf_at_open_)) wrote_dbf_ = true;
  writeback_from_ = 0;
  header_stale_ = static_cast<std::uint64_t>(records) != header_.record_count;
  dirty_ = header_.incomplete;
  // Records from the journal have no keys in the index yet.
  unclean_ = header_.incomplete || recovered;
  SetLayout(std::move(descriptors));
  cache_.Reset(header_.record_length, static_cast<std::uint64_t>(header_.header_length));
  dbf_.Map(writable_);
  write_whole_record_ = false;
  open_ = true;
  current_ = 0;
  mdx_path_ = IndexPathFor(name_);
  if (header_stale_ && writable_) {
    if (int r = WriteHeader(); r != 0) {
      Close();
      return r;
    }
    header_stale_ = false;
  }
  if (context_ != nullptr && context_->auto_open_index && header_.production_index) {
    const int r = OpenIndex();
    if (r != 0) {
      Close();
      return r;
    }
  }
  if (record_count_ > 0) return ReadRecord(1);
  return kOk;
}

int TableImpl::Create(const char* name, const FieldSpec* fields, const TagSpec* tags) {
  Close();
  name_ = TablePathFor(name);
  if (fields == nullptr || fields[0].name == nullptr)
    return Fail(kErrorField, "a table needs at least one field");
  std::vector<dbf::FieldDescriptor> descriptors;
  int offset = 1;
  for (const FieldSpec* f = fields; f->name != nullptr; ++f) {
    std::string problem = dbf::CheckFieldSpec(f->name, f->type, f->length, f->decimals);
    const std::string upper_name = Upper(f->name);
    for (const auto& d : descriptors) {
      if (d.name == upper_name) problem = "field " + upper_name + " occurs twice";
    }
    if (!problem.empty()) return Fail(kErrorField, problem);
    if (descriptors.size() == dbf::kMaxFields) return Fail(kErrorField, "more than 255 fields");
    dbf::FieldDescriptor d;
    d.name = upper_name;
    d.type = f->type;
    d.length = f->length;
    d.decimals = f->decimals;
    d.offset = offset;
    offset += f->length;
    for (const TagSpec* t = tags; t != nullptr && t->name != nullptr; ++t) {
      if (Upper(t->name) == upper_name && Upper(Trimmed(t->expression)) == upper_name &&
          !t->descending && (t->filter == nullptr || t->filter[0] == '\0'))
        d.index_flag = true;
    }
    descriptors.push_back(std::move(d));
  }
  if (offset > dbf::kMaxRecordLength) return Fail(kErrorField, "the record is too long");

  // Two processes that each found no table must not both make one: the
  // second finds the first one's table here.
  FolderLock creating(Directory(name_));
  const bool exists = File::Exists(name_);
  if (exists && (context_ == nullptr || context_->safe_create))
    return Fail(kErrorCreate, "the file exists already");
  // An existing table is only replaced when no other process has it open;
  // its lock is held until the new table has taken its place.
  File old;
  if (exists && old.OpenReadWrite(name_) == 0) {
    const int error = old.LockWithRetries(context_ ? context_->lock_retries : 1);
    if (error == EWOULDBLOCK) return kLocked;
  }
  const bool with_index = tags != nullptr && tags[0].name != nullptr;
  header_ = dbf::Header{};
  Today(&header_.year, &header_.month, &header_.day);
  header_.header_length =
      static_cast<int>(dbf::kHeaderSize + dbf::kDescriptorSize * descriptors.size() + 1);
  header_.record_length = offset;
  header_.production_index = with_index;
  // Until the index is in place beside it, the new table says it is
  // incomplete: a stop between the two renames gets its index rebuilt.
  header_.incomplete = with_index;
  SetLayout(std::move(descriptors));

  // The new files are made under temporary names and renamed into place
  // when complete, so that a failure leaves what was there before.
  TemporaryFiles temporary;
  File out;
  if (int r = CreateTemporaryTable(&temporary, &out); r != kOk) return r;
  std::vector<unsigned char> bytes(static_cast<std::size_t>(header_.header_length) + 1);
  dbf::EncodeHeader(header_, bytes.data());
  for (std::size_t i = 0; i < descriptors_.size(); ++i)
    dbf::EncodeDescriptor(descriptors_[i],
                          bytes.data() + dbf::kHeaderSize + i * dbf::kDescriptorSize);
  bytes[header_.header_length - 1] = dbf::kHeaderTerminator;
  bytes[header_.header_length] = dbf::kEndOfFile;
  int error = out.WriteAt(0, bytes.data(), bytes.size());
  if (error == 0) error = SyncIfWanted(out);
  if (error != 0) return FailFile(kErrorWrite, temporary.dbf, std::strerror(error));

  std::vector<std::unique_ptr<Tag>> compiled;
  std::vector<MdxTagDesc> descs;
  const std::string index_path = IndexPathFor(name_);
  if (with_index) {
    if (int r = CompileTags(tags, index_path, &compiled, &descs); r != 0) return r;
    temporary.mdx = index_path + ".new";
    if (int r = WriteIndexFile(temporary.mdx, descs, compiled, nullptr); r != 0) return r;
  }
  // A journal left beside a table of the same name belongs to the old one.
  for (const std::string& stale : {JournalPathFor(name_), PackJournalPathFor(name_)}) {
    if (File::Exists(stale) && (error = File::Remove(stale)) != 0)
      return FailFile(kErrorCreate, stale, std::strerror(error));
  }
  if ((error = File::Rename(temporary.dbf, name_)) != 0)
    return Fail(kErrorRename,
                std::string("the new table cannot be put in place: ") + std::strerror(error));
  temporary.dbf.clear();
  if (with_index && (error = File::Rename(temporary.mdx, index_path)) != 0) {
    return FailFile(kErrorRename, index_path,
                    std::string("the new index cannot be put in place: ") + std::strerror(error));
  }
  temporary.mdx.clear();
  if (disk_sync()) File::SyncDirectory(name_);
  dbf_ = std::move(out);
  dbf_.Map(true);
  old.Close();
  cache_.Reset(header_.record_length, static_cast<std::uint64_t>(header_.header_length));
  write_whole_record_ = false;
  writable_ = true;
  record_count_ = 0;
  writeback_from_ = 0;
  dirty_ = with_index;
  wrote_dbf_ = true;
  unclean_ = header_stale_ = false;
  open_ = true;
  current_ = 0;
  mdx_path_ = index_path;
  if (with_index) {
    if (int r = ReopenIndex(std::move(compiled)); r != 0) {
      Close();
      return r;
    }
    keys_from_records_ = true;
  }
  return FinishClean();
}

int TableImpl::Close() {
  if (!open_) return kOk;
  int result = Commit();
  LeaveView();
  if (writable_) {
    const int finish = FinishClean();
    if (result == 0) result = finish;
  }
  LetGoOfFiles();
  return result;
}

void TableImpl::LetGoOfFiles() {
  DropIndex();
  // Records a failed flush left waiting stay in the journal's file, for the
  // next open to write.
  journal_.Close();
  dbf_.Unlock();
  dbf_.Close();
  cache_.Clear();
  open_ = false;
  current_ = 0;
  changed_ = false;
  new_record_ = false;
}

int TableImpl::WriteHeader() {
  wrote_dbf_ = true;
  dbf::Header header = header_;
  header.record_count = static_cast<std::uint32_t>(RecordsInFile());
  header.incomplete = dirty_;
  unsigned char bytes[dbf::kHeaderSize];
  dbf::EncodeHeader(header, bytes);
  // Bytes the format leaves reserved keep what other programs put there.
  unsigned char old[dbf::kHeaderSize];
  std::size_t done = 0;
  if (dbf_.ReadAt(0, old, sizeof old, &done) == 0 && done == sizeof old) {
    std::memcpy(bytes + 16, old + 16, 12);
    std::memcpy(bytes + 30, old + 30, 2);
  }
  const int error = dbf_.WriteAt(0, bytes, sizeof bytes);
  if (error != 0) return Fail(kErrorWrite, std::strerror(error));
  return kOk;
}

int TableImpl::MarkDirty() {
  if (!writable_) return Fail(kErrorWrite, "the table is open for reading only");
  if (dirty_) return kOk;
  dirty_ = true;
  Today(&header_.year, &header_.month, &header_.day);
  if (int r = WriteHeader(); r != 0) return r;
  if (int error = SyncIfWanted(dbf_); error != 0) return Fail(kErrorSync, std::strerror(error));
  return kOk;
}

int TableImpl::FinishClean() {
  if (int r = EndJournal(); r != kOk) return r;
  if (dirty_ || header_stale_) {
    if (int r = WriteCleanState(); r != kOk) return r;
  }
  // After the .DBF's last write: the next open compares the file with it.
  return StampIndex();
}

int TableImpl::WriteCleanState() {
  if (int error = SyncIfWanted(dbf_); error != 0) return Fail(kErrorSync, std::strerror(error));
  const bool index_open = mdx_ != nullptr && mdx_->IsOpen();
  if (index_open) {
    if (int r = mdx_->Flush(); r != 0) return r;
    if (int r = disk_sync() ? mdx_->Sync() : kOk; r != 0) return r;
  } else if (dirty_ && File::Exists(IndexPathFor(name_))) {
    // Records changed while their index was not open: the index no longer
    // matches them, so the table stays marked for a rebuild.
    unclean_ = true;
  }
  if (dirty_) {
    if (int r = EndFileAfterRecords(); r != kOk) return r;
    if (!unclean_) dirty_ = false;
  }
  if (index_open) header_.production_index = true;
  if (int r = WriteHeader(); r != 0) return r;
  if (int error = SyncIfWanted(dbf_); error != 0) return Fail(kErrorSync, std::strerror(error));
  header_stale_ = false;
  return kOk;
}

int TableImpl::FailOutsideRecords(long record) {
  return Fail(kErrorRecordNumber, "record " + std::to_string(record) + " is outside the " +
                                      std::to_string(record_count_) + " records");
}

int TableImpl::ReadRecord(long record) {
  if (record < 1 || record > record_count_) {
    return FailOutsideRecords(record);
  }
  // The mapping serves any order without a copy; the runs of the cache
  // serve a walk in record order where the file is not mapped.
  if (const char* mapped = MappedRecord(record)) {
    ShowMapped(mapped);
    if (buffer_handed_out_) OwnRecord();
  } else {
    LeaveView();
    // A run read ahead stops before the records of the journal: one read
    // while the journal's thread writes them could hold a record half
    // written, and a change of that record later would write it back so.
    if (!cache_.Fetch(dbf_, record, RecordsInFile(), record_.data())) {
      std::size_t done = 0;
      const int error = dbf_.ReadAt(RecordOffset(record), record_.data(),
                                    static_cast<std::size_t>(record_length()), &done);
      if (error != 0) return Fail(kErrorRead, std::strerror(error));
      if (done != static_cast<std::size_t>(record_length()))
        return Fail(kErrorRead, "record " + std::to_string(record) + " is cut short");
      cache_.NoteSingleRead(record);
    }
    std::memcpy(original_.data(), record_.data(), static_cast<std::size_t>(record_length()));
  }
  current_ = record;
  changed_ = false;
  new_record_ = false;
  cursor_on_current_ = false;
  return kOk;
}

void TableImpl::BindFields(const char* base) {
  // A viewed record is never written through its fields: FieldWillChange
  // moves them to record_ first.
  char* bytes = const_cast<char*>(base);
  for (std::size_t i = 0; i < fields_.size(); ++i)
    fields_[i]->Rebind(bytes + descriptors_[i].offset);
}

void TableImpl::ShowMapped(const char* bytes) {
  view_ = bytes;
  BindFields(bytes);
}

void TableImpl::OwnRecord() {
  if (view_ == nullptr) return;
  const auto length = static_cast<std::size_t>(record_length());
  std::memcpy(record_.data(), view_, length);
  std::memcpy(original_.data(), view_, length);
  LeaveView();
}

void TableImpl::LeaveView() {
  if (view_ == nullptr) return;
  view_ = nullptr;
  BindFields(record_.data());
}

// Bytes after the last whole record that do not start with an end marker
// (a record cut short, zeros of a stopped append) would read as records in
// other programs, which read up to the marker or the end of the file: the
// file is cut after the records, with its marker.  Bytes after a marker are
// left, as every reader stops there.
int TableImpl::CutTailAfterRecords() {
  const std::uint64_t end = RecordOffset(record_count_ + 1);
  std::uint64_t size = 0;
  if (int error = dbf_.Size(&size); error != 0) return Fail(kErrorRead, std::strerror(error));
  if (size <= end) return kOk;
  unsigned char mark = 0;
  std::size_t done = 0;
  if (int error = dbf_.ReadAt(end, &mark, 1, &done); error != 0)
    return Fail(kErrorRead, std::strerror(error));
  if (mark == dbf::kEndOfFile) return kOk;
  return EndFileAfterRecords();
}

// Exactly one end marker right after the last record, and nothing after it.
int TableImpl::EndFileAfterRecords() {
  const std::uint64_t end = RecordOffset(record_count_ + 1);
  const unsigned char marker = dbf::kEndOfFile;
  int error = dbf_.WriteAt(end, &marker, 1);
  if (error == 0) error = dbf_.Truncate(end + 1);
  if (error != 0) return Fail(kErrorWrite, std::strerror(error));
  return kOk;
}

// A table stopped while appending through the mapping ends in slots
// whose first byte is the end marker or zero (the file is extended ahead of
// the records): the last record is the last slot that starts with a
// deletion flag.  Never fewer than the header counts.
std::uint64_t TableImpl::CountWrittenRecords(std::uint64_t counted, std::uint64_t whole) {
  constexpr std::uint64_t kSlotsPerRead = 4096;
  std::vector<char> slots;
  std::uint64_t count = whole;
  while (count > counted) {
    const std::uint64_t first =
        std::max(counted + 1, count > kSlotsPerRead ? count - kSlotsPerRead + 1 : 1);
    const std::size_t length = static_cast<std::size_t>(record_length());
    slots.resize(static_cast<std::size_t>(count - first + 1) * length);
    std::size_t done = 0;
    if (dbf_.ReadAt(RecordOffset(static_cast<long>(first)), slots.data(), slots.size(), &done) !=
            0 ||
        done != slots.size())
      return count;
    for (std::uint64_t slot = count; slot >= first; --slot) {
      const char flag = slots[static_cast<std::size_t>(slot - first) * length];
      if (flag != '\0' && flag != static_cast<char>(dbf::kEndOfFile)) return slot;
      count = slot - 1;
    }
  }
  return count;
}

const char* TableImpl::MappedRecord(long record) {
  if (const char* waiting = journal_.Find(record)) return waiting;
  const std::uint64_t offset = RecordOffset(record);
  const auto length = static_cast<std::size_t>(record_length());
  if (const char* bytes = dbf_.Mapped(offset, length)) return bytes;
  // Records appended since the mapping was made: map the file again once
  // they are a good part of it, so that a long session does not fall back
  // to one system call per read.
  const std::uint64_t written = RecordOffset(record_count_ - (new_record_ ? 1 : 0) + 1);
  const std::uint64_t mapped = dbf_.mapped_length();
  if (offset + length > written || written <= mapped ||
      written - mapped < std::max(mapped / 4, kRemapStep))
    return nullptr;
  LeaveView();
  return dbf_.Map(writable_) ? dbf_.Mapped(offset, length) : nullptr;
}

int TableImpl::Commit() {
  if (!changed_ || current_ == 0) return kOk;
  int r = MarkDirty();
  if (r == 0) r = WriteCurrent();
  if (r != 0) {
    if (new_record_) {
      --record_count_;
      current_ = 0;
      new_record_ = false;
    }
    changed_ = false;
    return r;
  }
  r = UpdateKeys();
  changed_ = false;
  new_record_ = false;
  std::memcpy(original_.data(), record_.data(), static_cast<std::size_t>(record_length()));
  return r;
}

int TableImpl::DeleteCurrent() {
  if (journal_.Holds(current_)) {
    if (int r = FlushJournal(); r != kOk) return r;
  }
  if (view_ == nullptr || !writable_) {
    OwnRecord();
    record_[0] = dbf::kDeletedMark;
    changed_ = true;
    return kOk;
  }
  // A record read in place and not changed (a change would have copied it)
  // gets its mark at once: one byte, which a stop cannot tear, and no copy
  // of the record.  Keys never depend on the mark.
  if (view_[0] == dbf::kDeletedMark) return kOk;
  if (int r = MarkDirty(); r != 0) return r;
  const char mark = dbf::kDeletedMark;
  const std::uint64_t offset = RecordOffset(current_);
  const int error = dbf_.WriteMapped(offset, &mark, 1) ? 0 : dbf_.WriteAt(offset, &mark, 1);
  if (error != 0) {
    cache_.Clear();
    return Fail(kErrorWrite, std::strerror(error));
  }
  cache_.Store(current_, &mark, 1);
  return kOk;
}

int TableImpl::RecallCurrent() {
  if (CurrentBytes()[0] != dbf::kDeletedMark) return kOk;
  if (journal_.Holds(current_)) {
    if (int r = FlushJournal(); r != kOk) return r;
  }
  OwnRecord();
  record_[0] = dbf::kActiveMark;
  changed_ = true;
  return kOk;
}

int TableImpl::WriteCurrent() {
  if (new_record_) {
    if (const int r = JournalCurrent(); r != kNotJournaled) return r;
  } else if (journal_.Holds(current_)) {
    // A change of a record still waiting: written over it in the file,
    // one write as for any other record.
    if (int r = FlushJournal(); r != kOk) return r;
  }
  const int length = record_length();
  int written = length;  // record bytes written, from the first
  std::size_t size = static_cast<std::size_t>(length);
  if (current_ == record_count_) {
    // The last record goes out with the end marker behind it, so that an
    // append is one write.
    ++size;
  } else if (!new_record_ && !write_whole_record_) {
    // The file holds original_.  A change of the deletion mark alone is
    // one byte, which a stop cannot tear; any other change rewrites the
    // whole record, so that a torn write leaves either the old or the new
    // bytes of each field as far as it got.
    if (std::memcmp(record_.data() + 1, original_.data() + 1, size - 1) == 0) {
      if (record_[0] == original_[0]) return kOk;
      written = 1;
      size = 1;
    }
  }
  const std::uint64_t offset = RecordOffset(current_);
  // An appended record goes through the mapping, behind its deletion flag
  // (the open drops slots that do not start with one), and so does a
  // deletion mark alone, one byte; any other change of a record is one
  // write, which a kill cannot tear.
  const bool mapped = (new_record_ || size == 1) && dbf_.WriteMapped(offset, record_.data(), size);
  const int error = mapped ? 0 : dbf_.WriteAt(offset, record_.data(), size);
  if (error != 0) {
    write_whole_record_ = true;
    cache_.Clear();
    return Fail(kErrorWrite, std::strerror(error));
  }
  write_whole_record_ = false;
  cache_.Store(current_, record_.data(), written);
  if (disk_sync() && offset + size > writeback_from_ + kWritebackRun) {
    dbf_.StartWriteback(writeback_from_, offset + size - writeback_from_);
    writeback_from_ = offset + size;
  }
  return kOk;
}

int TableImpl::JournalCurrent() {
  if (disk_sync() || FaultsArmed()) {
    // The record goes straight to the file, after the ones still waiting.
    if (int r = FlushJournal(); r != kOk) return r;
    return kNotJournaled;
  }
  if (journal_.active() && journal_.next_record() != current_) {
    if (int r = FlushJournal(); r != kOk) return r;
    if (journal_.next_record() != current_) journal_.Remove();
  }
  if (!journal_.active()) {
    // A folder that refuses the journal once (no room, no right to create
    // files) is not asked again at every append.
    if (journal_refused_) return kNotJournaled;
    if (!journal_.Start(JournalPathFor(name_), name_, header_.header_length, record_length(),
                        current_ - 1)) {
      journal_refused_ = true;
      return kNotJournaled;
    }
  }
  if (const int error = journal_.Add(record_.data()); error != 0)
    return Fail(kErrorWrite, std::strerror(error));
  return kOk;
}

int TableImpl::FlushJournal() {
  if (journal_.waiting() == 0) return kOk;
  // A record shown where it waits moves to record_ first: its place in
  // the journal is used again.
  if (view_ != nullptr && journal_.Holds(current_)) OwnRecord();
  if (const int error = journal_.Flush(dbf_); error != 0) {
    cache_.Clear();
    return Fail(kErrorWrite, std::strerror(error));
  }
  return kOk;
}

int TableImpl::EndJournal() {
  if (!journal_.active()) return kOk;
  if (int r = FlushJournal(); r != kOk) return r;
  journal_.Remove();
  return kOk;
}

int TableImpl::RecoverJournal(long* records, bool* recovered) {
  const std::string path = JournalPathFor(name_);
  if (!File::Exists(path)) return kOk;
  if (!writable_) {
    FailFile(kOk, path,
             "records of an interrupted run wait here; they join the table when it is next "
             "opened for writing");
    return kOk;
  }
  std::string note;
  int error = AppendJournal::Recover(path, dbf_, header_.header_length, record_length(), records,
                                     recovered, &note);
  if (error == 0 && *recovered) error = SyncIfWanted(dbf_);
  if (error == 0 && *recovered) error = File::Remove(path);
  if (error != 0)
    return FailFile(
        kErrorWrite, path,
        std::string("cannot write the waiting records into the table: ") + std::strerror(error));
  if (!note.empty()) FailFile(kOk, path, note);
  return kOk;
}

int TableImpl::UpdateKeys() {
  // Keys and tag filters read fields only, never the deletion mark: a
  // record whose fields are as they were keeps all its keys.
  if (!new_record_ && std::memcmp(record_.data() + 1, original_.data() + 1,
                                  static_cast<std::size_t>(record_length() - 1)) == 0)
    return kOk;
  const auto record = static_cast<std::uint32_t>(current_);
  for (auto& tag : tags_) {
    const bool now_in = RecordKey(*tag, record_.data(), &key_scratch_);
    bool was_in = false;
    if (!new_record_) {
      was_in = RecordKey(*tag, original_.data(), &old_key_scratch_);
      if (was_in == now_in && (!now_in || key_scratch_ == old_key_scratch_)) continue;
    }
    if (was_in) {
      const int r = tag->mdx->Remove(old_key_scratch_.data(), record);
      if (r < 0)
        return FailFile(r, mdx_path_,
                        "cannot remove the old key of record " + std::to_string(current_));
    }
    if (now_in) {
      const int r = tag->mdx->Insert(key_scratch_.data(), record);
      if (r < 0)
        return FailFile(r, mdx_path_, "cannot add the key of record " + std::to_string(current_));
    }
    if (tag.get() == selected_) cursor_on_current_ = false;
  }
  return kOk;
}

int TableImpl::CompileTag(Tag* tag, const char* expression, const char* filter,
                          const std::string& file) {
  std::string error;
  if (tag->key.Parse(expression, expr_fields_, &error) != 0)
    return FailFile(kErrorKeyExpression, file,
                    "key expression " + std::string(expression) + ": " + error);
  switch (tag->key.Type()) {
    case ExprType::kCharacter:
      tag->key_type = 'C';
      tag->key_length = tag->key.Length();
      break;
    case ExprType::kDate:
      tag->key_type = 'D';
      tag->key_length = kDateKeyLength;
      break;
    case ExprType::kNumeric:
      tag->key_type = 'N';
      tag->key_length = kNumericKeyLength;
      break;
    default:
      return FailFile(kErrorKeyExpression, file,
                      "key expression " + std::string(expression) + " is logical");
  }
  if (tag->key_length < 1 || tag->key_length > kMaxKeyLength) {
    return FailFile(kErrorKeyExpression, file,
                    "key expression " + std::string(expression) + " gives keys of " +
                        std::to_string(tag->key_length) + " bytes");
  }
  tag->direct_offset = -1;
  if (tag->key_type == 'C' && tag->key.IsSingleField()) {
    const std::string field = Upper(Trimmed(expression));
    for (const ExprField& f : expr_fields_) {
      if (f.name == field && f.type == 'C' && f.length == tag->key_length)
        tag->direct_offset = f.offset;
    }
  }
  tag->has_filter = filter != nullptr && Trimmed(filter)[0] != '\0';
  if (tag->has_filter) {
    if (tag->filter.Parse(filter, expr_fields_, &error) != 0)
      return FailFile(kErrorKeyExpression, file,
                      "tag filter " + std::string(filter) + ": " + error);
    if (tag->filter.Type() != ExprType::kLogical)
      return FailFile(kErrorKeyExpression, file,
                      "tag filter " + std::string(filter) + " is not logical");
  }
  return kOk;
}

bool TableImpl::RecordKey(Tag& tag, const char* record, std::string* key) {
  if (tag.has_filter) {
    if (tag.filter.Evaluate(record, &value_scratch_) != 0 || !value_scratch_.logical) return false;
  }
  if (tag.direct_offset >= 0) {
    key->assign(record + tag.direct_offset, static_cast<std::size_t>(tag.key_length));
    return true;
  }
  if (tag.key.Evaluate(record, &value_scratch_) != 0) value_scratch_ = ExprValue{};
  switch (tag.key_type) {
    case 'D': {
      char date[9] = "        ";
      std::memcpy(date, value_scratch_.text.data(),
                  std::min<std::size_t>(8, value_scratch_.text.size()));
      key->resize(kDateKeyLength);
      EncodeDateKey(date, key->data());
      break;
    }
    case 'N':
      key->resize(kNumericKeyLength);
      EncodeNumericKey(value_scratch_.number, key->data());
      break;
    default:
      key->assign(value_scratch_.text, 0,
                  std::min(value_scratch_.text.size(), static_cast<std::size_t>(tag.key_length)));
      key->resize(static_cast<std::size_t>(tag.key_length), ' ');
      break;
  }
  return true;
}

int TableImpl::EncodePrefix(const Tag& tag, const char* text, std::string* prefix) {
  switch (tag.key_type) {
    case 'D': {
      char date[9] = "        ";
      std::memcpy(date, text, strnlen(text, 8));
      prefix->resize(kDateKeyLength);
      EncodeDateKey(date, prefix->data());
      return kOk;
    }
    case 'N':
      prefix->resize(kNumericKeyLength);
      EncodeNumericKey(text, prefix->data());
      return kOk;
    default:
      prefix->assign(text, std::min(std::strlen(text), static_cast<std::size_t>(tag.key_length)));
      return kOk;
  }
}

void TableImpl::DropIndex() {
  if (mdx_ != nullptr) mdx_->Close();
  mdx_.reset();
  keys_from_records_ = false;
  tags_.clear();
  selected_ = nullptr;
  cursor_ = MdxCursor{};
  cursor_on_current_ = false;
}

int TableImpl::OpenIndex() {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r != 0) return r;
  DropIndex();
  mdx_path_ = IndexPathFor(name_);
  auto mdx = std::make_unique<MdxFile>();
  // An index left by an unclean stop may be torn; it is rebuilt (or built
  // aside) anyway, so one that cannot be read counts as missing.
  const bool rebuild = unclean_;
  int r = mdx->Open(mdx_path_, writable_, ReportOpenFailure(context_) && !rebuild);
  if (r == kNotOpened || (r < 0 && rebuild)) return kNotOpened;
  if (r != 0) return r;
  std::vector<std::unique_ptr<Tag>> tags;
  for (int i = 0; i < mdx->TagCount(); ++i) {
    auto tag = std::make_unique<Tag>();
    tag->mdx = mdx->TagAt(i);
    const MdxTagDesc& desc = tag->mdx->desc();
    r = CompileTag(tag.get(), desc.expression.c_str(), desc.filter.c_str(), mdx_path_);
    if (r == 0 && (tag->key_type != desc.key_type || tag->key_length != desc.key_length)) {
      r = FailFile(kErrorIndexFormat, mdx_path_,
                   "tag " + desc.name + ": its key expression does not give its " +
                       std::to_string(desc.key_length) + "-byte " + std::string(1, desc.key_type) +
                       " keys");
    }
    if (r != 0) {
      mdx->Close();
      return rebuild ? kNotOpened : r;
    }
    tags.push_back(std::move(tag));
  }
  if (unclean_ || !KeysMatchRecordCount(tags) || !RecordsUnchangedSinceIndex(mdx.get())) {
    std::vector<MdxTagDesc> descs;
    for (auto& tag : tags) descs.push_back(tag->mdx->desc());
    std::vector<TagSpec> specs;
    for (const MdxTagDesc& d : descs) {
      specs.push_back(TagSpec{d.name.c_str(), d.expression.c_str(), d.filter.c_str(),
                              d.unique ? 1 : 0, d.descending ? 1 : 0});
    }
    specs.push_back(TagSpec{nullptr, nullptr, nullptr, 0, 0});
    if (writable_) {
      tags.clear();
      mdx->Close();
      r = CreateIndex(specs.data());
      selected_ = nullptr;
      return r;
    }
    r = BuildIndexAside(specs.data());
    // Without room for one (the cause is shown) the index is used as it
    // is, as it always was before tables were stamped.
    if (r == kOk || unclean_) {
      tags.clear();
      mdx->Close();
      selected_ = nullptr;
      return r;
    }
  }
  mdx_ = std::move(mdx);
  tags_ = std::move(tags);
  return kOk;
}

// A program that does not know the production index (most DBF tools) may
// add or drop records without it; a tag that holds every record then has a
// key too few or too many.  Filtered and unique tags hold fewer by right.
bool TableImpl::KeysMatchRecordCount(const std::vector<std::unique_ptr<Tag>>& tags) const {
  for (const auto& tag : tags) {
    const MdxTagDesc& desc = tag->mdx->desc();
    if (desc.filter.empty() && !desc.unique &&
        tag->mdx->KeyCount() != static_cast<std::size_t>(record_count_))
      return false;
  }
  return true;
}

// A program that does not know the index may change records without it: a
// number changed there keeps its old key, and a merge of the old number
// would land in the record that now holds another.  The stamp this library
// leaves in its index at each close (StampIndex) tells whether the .DBF was
// written since, or copied (a copy has a change time of its own, and no
// program can set a change time back).
bool TableImpl::RecordsUnchangedSinceIndex(MdxFile* mdx) const {
  // Times kept to the second (some file systems) cannot tell a change made
  // in the second of the index's last write.
  if (dbf_at_open_.InWholeSeconds()) return false;
  FileState stamp;
  if (mdx->TableStamp(&stamp)) return stamp == dbf_at_open_;
  // An index with no stamp (another program's, or ours from before the
  // stamp) is taken when the .DBF has not changed since it was written.
  FileState index;
  return mdx->file().State(&index) == 0 && dbf_at_open_.changed_ns <= index.modified_ns;
}

int TableImpl::StampIndex() {
  if (!writable_ || unclean_ || mdx_ == nullptr || !mdx_->IsOpen()) return kOk;
  FileState now;
  FileState stamp;
  if (dbf_.State(&now) != 0) return kOk;  // the next open then rebuilds the index
  const bool stamped = mdx_->TableStamp(&stamp);
  // Another program wrote the .DBF while this open, which wrote nothing,
  // held it (such programs do not look at our lock): the index may no
  // longer match, and the stamp that no longer matches makes the next open
  // rebuild it.  Another program's index is left as it is, too.
  if (!(stamped && stamp == now)) {
    if (!wrote_dbf_ && (!(now == dbf_at_open_) || (!stamped && !keys_from_records_))) return kOk;
    if (int r = mdx_->SetTableStamp(now); r != kOk) return r;
  }
  // What follows in this open is weighed against the file as stamped.
  dbf_at_open_ = now;
  wrote_dbf_ = false;
  return kOk;
}

int TableImpl::CompileTags(const TagSpec* specs, const std::string& path,
                           std::vector<std::unique_ptr<Tag>>* tags,
                           std::vector<MdxTagDesc>* descs) {
  for (const TagSpec* s = specs; s->name != nullptr; ++s) {
    MdxTagDesc desc;
    desc.name = Upper(s->name);
    if (desc.name.empty() || desc.name.size() > 10)
      return FailFile(kErrorKeyExpression, path,
                      "tag name \"" + desc.name + "\" is not 1 to 10 characters");
    for (const MdxTagDesc& d : *descs) {
      if (d.name == desc.name)
        return FailFile(kErrorKeyExpression, path, "tag " + desc.name + " occurs twice");
    }
    auto tag = std::make_unique<Tag>();
    const char* expression = s->expression ? s->expression : "";
    if (int r = CompileTag(tag.get(), expression, s->filter, path); r != 0) return r;
    desc.expression = expression;
    desc.filter = s->filter ? Trimmed(s->filter) : "";
    desc.key_type = tag->key_type;
    desc.key_length = tag->key_length;
    desc.unique = s->unique != 0;
    desc.descending = s->descending != 0;
    descs->push_back(std::move(desc));
    tags->push_back(std::move(tag));
  }
  return kOk;
}

int TableImpl::WriteIndexFile(const std::string& path, const std::vector<MdxTagDesc>& descs,
                              std::vector<std::unique_ptr<Tag>>& tags, const File* records,
                              std::unique_ptr<MdxFile>* kept, bool remove_at_once) {
  auto mdx = std::make_unique<MdxFile>();
  int r = mdx->Create(path, IndexName(), descs, header_.language);
  // A file for this open only is gone from its folder before the keys are
  // built, so that nothing is left of it whenever the run stops.
  if (remove_at_once) File::Remove(path);
  if (r != 0) return r;
  for (std::size_t i = 0; i < tags.size(); ++i) tags[i]->mdx = mdx->TagAt(static_cast<int>(i));
  if (records != nullptr) r = BuildKeys(*records, tags);
  if (r == 0) r = mdx->Flush();
  if (r == 0) r = disk_sync() && !remove_at_once ? mdx->Sync() : kOk;
  if (r == 0 && kept != nullptr) {
    *kept = std::move(mdx);
    return kOk;
  }
  mdx->Close();
  for (auto& tag : tags) tag->mdx = nullptr;
  return r;
}

void TableImpl::AdoptIndex(std::unique_ptr<MdxFile> mdx, std::vector<std::unique_ptr<Tag>> tags) {
  // The index just written is the one now in place under mdx_path_: its
  // blocks are all in memory already, and reading the file again would
  // only make them a second time.
  mdx->Renamed(mdx_path_);
  for (std::size_t i = 0; i < tags.size(); ++i) tags[i]->mdx = mdx->TagAt(static_cast<int>(i));
  mdx_ = std::move(mdx);
  tags_ = std::move(tags);
  selected_ = tags_.empty() ? nullptr : tags_.front().get();
  cursor_on_current_ = false;
}

void TableImpl::GatherKeys(std::vector<std::unique_ptr<Tag>>& tags, const char* record,
                           std::uint32_t number, std::vector<TagKeys>* keys) {
  for (std::size_t t = 0; t < tags.size(); ++t) {
    if (!RecordKey(*tags[t], record, &key_scratch_)) continue;
    TagKeys& into = (*keys)[t];
    into.keys.insert(into.keys.end(), key_scratch_.begin(), key_scratch_.end());
    into.records.push_back(number);
  }
}

std::string TableImpl::IndexName() const { return Upper(BaseName(name_)); }

int TableImpl::GatherKeysInOrder(const File& records, std::vector<std::unique_ptr<Tag>>& tags,
                                 std::vector<TagKeys>* keys) {
  for (std::size_t i = 0; i < tags.size(); ++i) {
    (*keys)[i].keys.reserve(static_cast<std::size_t>(record_count_) * tags[i]->key_length);
    (*keys)[i].records.reserve(static_cast<std::size_t>(record_count_));
  }
  std::vector<char> block;
  for (long first = 1; first <= record_count_; first += kRecordsPerBlock) {
    const long count = std::min(kRecordsPerBlock, record_count_ - first + 1);
    const std::size_t bytes = static_cast<std::size_t>(count) * record_length();
    // Read by system call, never through a mapping: a file that another
    // program cuts meanwhile then reads short instead of faulting.
    std::size_t done = 0;
    block.resize(bytes);
    const int error = records.ReadAt(RecordOffset(first), block.data(), bytes, &done);
    if (error != 0 || done != bytes)
      return Fail(kErrorRead, error ? std::strerror(error) : "the records end early");
    for (long i = 0; i < count; ++i) {
      const char* record = block.data() + static_cast<std::size_t>(i) * record_length();
      GatherKeys(tags, record, static_cast<std::uint32_t>(first + i), keys);
    }
  }
  return kOk;
}

int TableImpl::BuildKeys(const File& records, std::vector<std::unique_ptr<Tag>>& tags) {
  std::vector<TagKeys> keys(tags.size());
  const int gathered = GatherKeysInOrder(records, tags, &keys);
  if (gathered != 0) return gathered;
  for (std::size_t t = 0; t < tags.size(); ++t) {
    const int r =
        tags[t]->mdx->Build(keys[t].keys.data(), keys[t].records.data(), keys[t].records.size());
    if (r != 0) return r;
    std::vector<char>().swap(keys[t].keys);
    std::vector<std::uint32_t>().swap(keys[t].records);
  }
  return kOk;
}

int TableImpl::ReopenIndex(std::vector<std::unique_ptr<Tag>> tags) {
  auto mdx = std::make_unique<MdxFile>();
  int r = mdx->Open(mdx_path_, writable_, true);
  for (std::size_t i = 0; i < tags.size() && r == 0; ++i) {
    tags[i]->mdx = mdx->TagAt(static_cast<int>(i));
    if (tags[i]->mdx == nullptr) r = FailFile(kErrorIndexFormat, mdx_path_, "a tag is missing");
  }
  if (r != 0) {
    mdx->Close();
    return r;
  }
  mdx_ = std::move(mdx);
  tags_ = std::move(tags);
  selected_ = tags_.empty() ? nullptr : tags_.front().get();
  cursor_on_current_ = false;
  return kOk;
}

int TableImpl::CreateIndex(const TagSpec* specs) {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r != 0) return r;
  if (specs == nullptr || specs[0].name == nullptr) return kOk;
  if (!writable_) {
    DropIndex();
    mdx_path_ = IndexPathFor(name_);
    return BuildIndexAside(specs);
  }
  const std::string path = IndexPathFor(name_);
  std::vector<std::unique_ptr<Tag>> tags;
  std::vector<MdxTagDesc> descs;
  if (int r = CompileTags(specs, path, &tags, &descs); r != 0) return r;
  // The keys are read from the file, which must hold every record.
  if (int r = FlushJournal(); r != kOk) return r;
  // The new index is written beside the old one and renamed over it when
  // complete: a failure leaves the old index, a stop leaves one or the other.
  TemporaryFiles temporary;
  temporary.mdx = path + ".new";
  std::unique_ptr<MdxFile> built;
  if (int r = WriteIndexFile(temporary.mdx, descs, tags, &dbf_, &built); r != 0) return r;
  // The old index's unwritten changes are all in the new one.
  const bool had_index = mdx_ != nullptr;
  DropIndex();
  if (const int error = File::Rename(temporary.mdx, path); error != 0) {
    built->Close();
    if (had_index && dirty_) unclean_ = true;
    return FailFile(kErrorRename, path,
                    std::string("the new index cannot be put in place: ") + std::strerror(error));
  }
  temporary.mdx.clear();
  if (disk_sync()) File::SyncDirectory(path);
  mdx_path_ = path;
  AdoptIndex(std::move(built), std::move(tags));
  keys_from_records_ = true;
  unclean_ = false;
  if (!header_.production_index) header_stale_ = true;
  header_.production_index = true;
  return FinishClean();
}

// The index of a table open for reading only cannot be made or rebuilt in
// its place.  One that is missing or may not match the records is built for
// this open in a temporary file instead, removed from its folder as soon as
// it is made, so that seeks and walks in tag order show the records as they
// are.
int TableImpl::BuildIndexAside(const TagSpec* specs) {
  std::vector<std::unique_ptr<Tag>> tags;
  std::vector<MdxTagDesc> descs;
  if (int r = CompileTags(specs, mdx_path_, &tags, &descs); r != 0) return r;
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                     "/index-of-a-read-only-table-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    return FailFile(kErrorCreate, path,
                    std::string("the index of a table open for reading only cannot be built: ") +
                        std::strerror(errno));
  }
  ::close(fd);
  std::unique_ptr<MdxFile> built;
  const int r = WriteIndexFile(path, descs, tags, &dbf_, &built, /*remove_at_once=*/true);
  if (r != 0) return r;
  AdoptIndex(std::move(built), std::move(tags));
  keys_from_records_ = true;
  return kOk;
}

int TableImpl::PositionCursorOnCurrent() {
  RecordKey(*selected_, CurrentBytes(), &key_scratch_);
  key_scratch_.resize(static_cast<std::size_t>(selected_->key_length), ' ');
  return selected_->mdx->SeekEntry(key_scratch_.data(), static_cast<std::uint32_t>(current_),
                                   &cursor_);
}

int TableImpl::SeekKey(const char* text) {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r < 0) return r;
  if (selected_ == nullptr) return kTagNotFound;
  EncodePrefix(*selected_, text ? text : "", &key_scratch_);
  const int r = selected_->mdx->FindPrefix(key_scratch_.data(),
                                           static_cast<int>(key_scratch_.size()), &seek_cursor_);
  if (r != 0) return r;
  std::swap(cursor_, seek_cursor_);
  const int read = ReadRecord(static_cast<long>(cursor_.record));
  cursor_on_current_ = read == 0;
  return read;
}

int TableImpl::GoTop() {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r < 0) return r;
  if (selected_ == nullptr) {
    if (record_count_ == 0) {
      current_ = 0;
      return kEndOfTable;
    }
    return ReadRecord(1);
  }
  const int r = selected_->mdx->First(&cursor_);
  if (r == kEndOfTable) current_ = 0;
  if (r != 0) return r;
  const int read = ReadRecord(static_cast<long>(cursor_.record));
  cursor_on_current_ = read == 0;
  if (read == 0) ServeWalkFieldFromKey();
  return read;
}

int TableImpl::GoTo(long record) {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r < 0) return r;
  return ReadRecord(record);
}

int TableImpl::Skip(long count) {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r < 0) return r;
  if (current_ == 0) return kEndOfTable;
  if (selected_ == nullptr) {
    const long target = current_ + count;
    if (target < 1 || target > record_count_) {
      current_ = 0;
      return kEndOfTable;
    }
    return ReadRecord(target);
  }
  if (count < 0) return Fail(kErrorRecordNumber, "a backward skip in tag order is not supported");
  if (!cursor_on_current_) {
    const int r = PositionCursorOnCurrent();
    if (r < 0) return r;
    // The current record may have no entry (left out by the tag's filter):
    // the entry found after it is then the first step.
    if (r == kEndOfTable) {
      current_ = 0;
      return kEndOfTable;
    }
    if (cursor_.record != static_cast<std::uint32_t>(current_) && count > 0) --count;
  }
  for (long i = 0; i < count; ++i) {
    const int r = selected_->mdx->Next(&cursor_);
    if (r == kEndOfTable) {
      current_ = 0;
      cursor_on_current_ = false;
    }
    if (r != 0) return r;
  }
  const bool from_key = KeyServesWalk();
  if (!from_key) PrefetchAhead();
  const int read = ReadRecord(static_cast<long>(cursor_.record));
  cursor_on_current_ = read == 0;
  if (read == 0 && from_key) ServeWalkFieldFromKey();
  return read;
}

void TableImpl::ServeWalkFieldFromKey() {
  // Only a record shown in place: one in record_ is read already, and a
  // change copies the record itself from view_, never the key.
  if (!KeyServesWalk() || view_ == nullptr ||
      cursor_.record != static_cast<std::uint32_t>(current_))
    return;
  const Field& field = *fields_[static_cast<std::size_t>(walk_field_)];
  if (cursor_.key.size() != static_cast<std::size_t>(field.Length())) return;
  walk_key_.assign(cursor_.key);
  fields_[static_cast<std::size_t>(walk_field_)]->Rebind(walk_key_.data());
}

void TableImpl::StepAhead(int steps) {
  // The records are asked for together, after the entries are found: each
  // first line waits for a page walk, and walks overlap only when their
  // requests stand close together.
  std::uint32_t found[kLookahead];
  int count = 0;
  while (count < steps && ahead_count_ < kLookahead && selected_->mdx->Next(&ahead_) == 0) {
    const std::uint32_t record = ahead_.record;
    ahead_records_[(ahead_first_ + ahead_count_) % kLookahead] = record;
    ++ahead_count_;
    if (record >= 1 && record <= static_cast<std::uint32_t>(record_count_)) found[count++] = record;
  }
  const auto length = static_cast<std::size_t>(record_length());
  for (int i = 0; i < count; ++i)
    dbf_.PrefetchMapped(RecordOffset(static_cast<long>(found[i])), length, false);
}

void TableImpl::PrefetchAhead() {
  if (dbf_.mapped_length() == 0) return;
  if (ahead_count_ > 0 && ahead_records_[ahead_first_] == cursor_.record) {
    ahead_first_ = (ahead_first_ + 1) % kLookahead;
    --ahead_count_;
    // ahead_ is still where the ring ends: half of it is filled at once.
    if (ahead_count_ <= kLookahead - kLookaheadBatch) StepAhead(kLookaheadBatch);
    // The record after next is asked for further: its first line is there
    // by now, so the rest no longer waits behind a page walk.
    if (ahead_count_ > 1) {
      const std::uint32_t soon = ahead_records_[(ahead_first_ + 1) % kLookahead];
      if (soon >= 1 && soon <= static_cast<std::uint32_t>(record_count_))
        dbf_.PrefetchMapped(RecordOffset(static_cast<long>(soon)),
                            static_cast<std::size_t>(record_length()), true);
    }
    return;
  }
  // The walk starts here or was moved: the entries ahead are found again.
  ahead_ = cursor_;
  ahead_first_ = 0;
  ahead_count_ = 0;
  StepAhead(kLookahead);
}

int TableImpl::AppendBlank() {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r < 0) return r;
  if (!writable_) return Fail(kErrorWrite, "the table is open for reading only");
  LeaveView();
  std::memset(record_.data(), ' ', static_cast<std::size_t>(record_length()));
  ++record_count_;
  current_ = record_count_;
  new_record_ = true;
  changed_ = true;
  cursor_on_current_ = false;
  return kOk;
}

int TableImpl::AppendStart() {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r < 0) return r;
  if (!writable_) return Fail(kErrorWrite, "the table is open for reading only");
  // The buffer is the caller's until Append, holding the record that was
  // current; no record is current now, so a stray change is never written
  // over another record.
  OwnRecord();
  current_ = 0;
  changed_ = false;
  cursor_on_current_ = false;
  return kOk;
}

int TableImpl::Append() {
  if (!open_) return kErrorNoTable;
  if (current_ != 0) return Fail(kErrorNoRecord, "Append without AppendStart");
  ++record_count_;
  current_ = record_count_;
  new_record_ = true;
  changed_ = true;
  return Commit();
}

}  // namespace xbase
