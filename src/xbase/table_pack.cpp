// Pack: the records that are not marked deleted move down over the ones
// that are, inside the table's own file, a piece at a time, with a journal
// beside it that lets the next open finish a pack stopped part-way (see
// pack_journal.h); then the file is cut behind them.  Nothing is copied
// whole, so a pack needs no room for a second table, and the system gives
// back only the blocks behind the kept records: where freed blocks are
// discarded at once, giving back a whole old file took longer than the
// copy of it.
//
// With DiskSync, the records are copied into a new .DBF beside the old
// one instead, written whole and synced, and renamed into place: an order
// of writes that a journal kept through a mapping cannot give on the disk
// itself when the whole machine stops.
//
// Either way an index built from the kept records is then written into a
// new .MDX and renamed into place.  The table carries the incomplete flag
// until its index is in place too, so a stop or a failure between the two
// leaves a table whose index the next open rebuilds.
#include <pthread.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "xbase/side_by_side.h"
#include "xbase/table_impl.h"

namespace xbase {

namespace {

constexpr long kRecordsPerBlock = 4096;
// A piece of an in-place pack: as many records as a block of the copy, but
// no more bytes than this, which its journal holds.
constexpr std::size_t kMostPieceBytes = 4u << 20;
// A block whose kept records lie in more runs than this is written joined:
// the system copies one long piece much faster than hundreds of records
// one by one.
constexpr std::size_t kMostRunsWrittenApart = 8;

long PieceRecords(std::size_t width) {
  return std::max(1L, std::min(kRecordsPerBlock, static_cast<long>(kMostPieceBytes / width)));
}

// The errors of a file that cannot grow: a full disk, a quota, a limit on
// the size of files.
bool IsNoRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Whether the file system of path has room for twice bytes more now (true
// when it cannot tell).
bool HasRoomFor(const std::string& path, std::uint64_t bytes) {
  struct statvfs room {};
  if (::statvfs(path.c_str(), &room) != 0) return true;
  return static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize / 2 >= bytes;
}

// The writes of a pack's blocks, on a thread of their own: while the
// system copies one block into its cache, the next block's records are
// picked out.  One write at a time is in hand; a block is filled while the
// other one is written.  Without a thread the blocks are written as they
// are handed over.
class BlockWriter {
 public:
  struct Block {
    std::vector<char> in;           // the records, when the mapping did not hold them
    std::vector<File::Piece> runs;  // the kept records, where they are
    std::vector<char> joined;       // or all of them in one piece
    std::uint64_t offset = 0;       // in the new file
    std::uint64_t bytes = 0;        // kept
    std::uint64_t mapped_at = 0;    // records read in the old file's mapping,
    std::size_t mapped_bytes = 0;   // let go of once written
  };

  BlockWriter(File* out, const File* in, bool writeback)
      : out_(out), in_(in), writeback_(writeback) {
    started_ = pthread_create(&thread_, nullptr, Run, this) == 0;
  }
  ~BlockWriter() { Finish(); }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // The block to fill next; its earlier write is done.
  Block& Filling() { return blocks_[filling_]; }
  // Hands the filled block over; the error of an earlier write, if any.
  int Submit() {
    Block* block = &blocks_[filling_];
    filling_ ^= 1;
    if (!started_) {
      Write(block);
      return error_;
    }
    pthread_mutex_lock(&mutex_);
    WaitLocked();
    const int error = error_;
    if (error == 0) {
      pending_ = block;
      pthread_cond_signal(&wake_);
    }
    pthread_mutex_unlock(&mutex_);
    return error;
  }
  // Waits for every write; the error of any.
  int Finish() {
    if (started_) {
      WaitForWrites();
      StopWorker(&mutex_, &wake_, &stopping_, thread_);
      started_ = false;
    }
    return error_;
  }

 private:
  // With mutex_ held: until no block waits or is being written.
  void WaitLocked() {
    while (pending_ != nullptr || busy_) pthread_cond_wait(&done_, &mutex_);
  }
  void WaitForWrites() {
    pthread_mutex_lock(&mutex_);
    WaitLocked();
    pthread_mutex_unlock(&mutex_);
  }
  static void* Run(void* writer) {
    auto& self = *static_cast<BlockWriter*>(writer);
    pthread_mutex_lock(&self.mutex_);
    for (;;) {
      while (self.pending_ == nullptr && !self.stopping_)
        pthread_cond_wait(&self.wake_, &self.mutex_);
      if (self.pending_ == nullptr) break;
      Block* block = self.pending_;
      self.pending_ = nullptr;
      self.busy_ = true;
      pthread_mutex_unlock(&self.mutex_);
      self.Write(block);
      pthread_mutex_lock(&self.mutex_);
      self.busy_ = false;
      pthread_cond_broadcast(&self.done_);
    }
    pthread_mutex_unlock(&self.mutex_);
    return nullptr;
  }
  // error_ is written here only while no other thread reads it.
  void Write(Block* block) {
    if (error_ == 0 && block->bytes > 0) {
      error_ = block->joined.empty()
                   ? out_->WritePiecesAt(block->offset, block->runs.data(), block->runs.size())
                   : out_->WriteAt(block->offset, block->joined.data(), block->joined.size());
      if (error_ == 0 && writeback_) out_->StartWriteback(block->offset, block->bytes);
    }
    if (block->mapped_bytes > 0) in_->ReleaseMapped(block->mapped_at, block->mapped_bytes);
  }

  File* out_;
  const File* in_;
  bool writeback_;
  Block blocks_[2];
  int filling_ = 0;
  bool started_ = false;
  pthread_t thread_{};
  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
  pthread_cond_t done_ = PTHREAD_COND_INITIALIZER;
  Block* pending_ = nullptr;
  bool busy_ = false;
  bool stopping_ = false;
  int error_ = 0;
};

}  // namespace

int TableImpl::BuildPackedIndex(const std::vector<TagKeys>& keys, std::string* path,
                                std::unique_ptr<MdxFile>* mdx, bool* written) {
  *written = false;
  if (tags_.empty()) return kOk;
  *path = mdx_path_ + ".new";
  std::vector<MdxTagDesc> descs;
  for (auto& tag : tags_) descs.push_back(tag->mdx->desc());
  *mdx = std::make_unique<MdxFile>();
  int r = (*mdx)->Create(*path, IndexName(), descs, header_.language);
  for (std::size_t t = 0; t < tags_.size() && r == 0; ++t) {
    r = (*mdx)
            ->TagAt(static_cast<int>(t))
            ->Build(keys[t].keys.data(), keys[t].records.data(), keys[t].records.size());
  }
  if (r != 0) {
    (*mdx)->Close();
    return r;
  }
  // Written now where the disk has room for it; on a disk nearly full, once
  // the pack's blocks are given back (WritePackedIndex).
  if (HasRoomFor(*path, (*mdx)->WrittenBytes())) {
    r = WritePackedIndex(mdx->get());
    *written = true;
  }
  return r;
}

int TableImpl::WritePackedIndex(MdxFile* mdx) {
  if (mdx == nullptr) return kOk;
  int r = mdx->Flush();
  if (r == 0) r = disk_sync() ? mdx->Sync() : kOk;
  if (r != 0) mdx->Close();
  return r;
}

int TableImpl::Pack() {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r != 0) return r;
  if (!writable_) return Fail(kErrorWrite, "the table is open for reading only");
  // Pack reads the file, and the journal's record numbers end with it.
  if (int r = EndJournal(); r != kOk) return r;
  LeaveView();
  // A journal of appends that could not be removed would be taken in by
  // the next open after a stop: its record numbers are those before the
  // pack.  A new file leaves no such doubt.
  if (disk_sync() || File::Exists(JournalPathFor(name_))) return PackByCopy();
  return PackInPlace();
}

int TableImpl::PackByCopy() {
  TemporaryFiles temporary;
  File out;
  if (int r = CreateTemporaryTable(&temporary, &out); r != kOk) return r;
  // Blocks for the most the new file can hold, taken at once: a file whose
  // blocks are all allocated is not flushed by the system (ext4) when it is
  // renamed over the old one, which took a fifth of a pack.  The file is cut
  // to its records at the end, which gives back the blocks it did not use.
  out.Reserve(RecordOffset(record_count_ + 1) + 1);

  std::vector<unsigned char> head(static_cast<std::size_t>(header_.header_length));
  std::size_t done = 0;
  int error = dbf_.ReadAt(0, head.data(), head.size(), &done);
  if (error != 0 || done != head.size()) return Fail(kErrorRead, "the header cannot be read again");

  const std::size_t width = static_cast<std::size_t>(record_length());
  std::vector<TagKeys> keys(tags_.size());
  long kept = 0;
  std::uint64_t write_at = head.size();
  BlockWriter writer(&out, &dbf_, disk_sync());
  for (long first = 1; first <= record_count_; first += kRecordsPerBlock) {
    const long count = std::min(kRecordsPerBlock, record_count_ - first + 1);
    const std::size_t bytes = static_cast<std::size_t>(count) * width;
    BlockWriter::Block& filling = writer.Filling();
    filling.mapped_bytes = 0;
    // The records are read where the mapping holds them, without a copy.
    const char* block = dbf_.Mapped(RecordOffset(first), bytes);
    if (block == nullptr) {
      filling.in.resize(bytes);
      error = dbf_.ReadAt(RecordOffset(first), filling.in.data(), bytes, &done);
      if (error != 0 || done != bytes)
        return Fail(kErrorRead, error ? std::strerror(error) : "the records end early");
      block = filling.in.data();
    }
    std::vector<File::Piece>& runs = filling.runs;
    runs.clear();
    std::size_t kept_bytes = 0;
    for (long i = 0; i < count; ++i) {
      const char* record = block + static_cast<std::size_t>(i) * width;
      if (record[0] == dbf::kDeletedMark) continue;
      ++kept;
      if (!runs.empty() && runs.back().data + runs.back().size == record)
        runs.back().size += width;
      else
        runs.push_back({record, width});
      kept_bytes += width;
      GatherKeys(tags_, record, static_cast<std::uint32_t>(kept), &keys);
    }
    filling.joined.clear();
    if (runs.size() > kMostRunsWrittenApart) {
      for (const File::Piece& run : runs)
        filling.joined.insert(filling.joined.end(), run.data, run.data + run.size);
    }
    filling.offset = write_at;
    filling.bytes = kept_bytes;
    if (block != filling.in.data()) {
      // Runs written from the mapping keep it until they are written.
      if (filling.joined.empty() && kept_bytes > 0) {
        filling.mapped_at = RecordOffset(first);
        filling.mapped_bytes = bytes;
      } else {
        dbf_.ReleaseMapped(RecordOffset(first), bytes);
      }
    }
    if ((error = writer.Submit()) != 0)
      return FailFile(kErrorWrite, temporary.dbf, std::strerror(error));
    write_at += kept_bytes;
  }
  if ((error = writer.Finish()) != 0)
    return FailFile(kErrorWrite, temporary.dbf, std::strerror(error));
  const unsigned char marker = dbf::kEndOfFile;
  if ((error = out.WriteAt(write_at, &marker, 1)) != 0 || (error = out.Truncate(write_at + 1)) != 0)
    return FailFile(kErrorWrite, temporary.dbf, std::strerror(error));
  dbf::Header header = header_;
  header.record_count = static_cast<std::uint32_t>(kept);
  header.incomplete = true;
  header.production_index = !tags_.empty();
  unsigned char encoded[dbf::kHeaderSize];
  dbf::EncodeHeader(header, encoded);
  std::memcpy(head.data(), encoded, 16);
  std::memcpy(head.data() + 28, encoded + 28, 2);
  error = out.WriteAt(0, head.data(), head.size());
  if (error == 0) error = SyncIfWanted(out);
  if (error != 0) return FailFile(kErrorWrite, temporary.dbf, std::strerror(error));

  if ((error = File::Rename(temporary.dbf, name_)) != 0)
    return FailFile(
        kErrorRename, name_,
        std::string("the packed table cannot be put in place: ") + std::strerror(error));
  // From here the new table is in place.  It carries the incomplete flag
  // until its index is in place too.
  temporary.dbf.clear();
  File old = std::move(dbf_);
  dbf_ = std::move(out);
  dbf_.Map(true);
  cache_.Clear();
  header_ = header;
  record_count_ = kept;
  dirty_ = true;
  current_ = 0;
  changed_ = false;
  cursor_on_current_ = false;

  // The old file goes while the index is built.  Its last close gives its
  // blocks back, and a disk told of every freed block (a discard) can keep
  // that close waiting as long as the whole copy took.
  return PutPackedIndexInPlace(keys, &old);
}

int TableImpl::PutPackedIndexInPlace(const std::vector<TagKeys>& keys, File* old) {
  std::unique_ptr<MdxFile> mdx;
  std::string path;
  int built = kOk;
  bool written = false;
  RunSideBySide(2, [&](std::size_t part) {
    if (part == 1)
      old->Close();
    else
      built = BuildPackedIndex(keys, &path, &mdx, &written);
  });
  if (built == kOk && !written) built = WritePackedIndex(mdx.get());
  return PutBuiltIndexInPlace(built, std::move(mdx), path);
}

int TableImpl::PutBuiltIndexInPlace(int built, std::unique_ptr<MdxFile> mdx,
                                    const std::string& path) {
  int error = 0;
  TemporaryFiles temporary;
  temporary.mdx = path;
  if (built != kOk) {
    // The records stay packed; the next open builds their index.
    DropIndex();
    return built;
  }
  if (!tags_.empty()) {
    if ((error = File::Rename(temporary.mdx, mdx_path_)) != 0) {
      DropIndex();
      return FailFile(kErrorRename, mdx_path_,
                      std::string("the new index cannot be put in place: ") + std::strerror(error));
    }
    temporary.mdx.clear();
  }
  if (disk_sync()) File::SyncDirectory(name_);
  if (!tags_.empty()) {
    // The new index, built here tag for tag in the order of tags_, is the
    // table's now; its blocks are in memory already.
    mdx_->Close();
    mdx->Renamed(mdx_path_);
    mdx_ = std::move(mdx);
    for (std::size_t t = 0; t < tags_.size(); ++t) tags_[t]->mdx = mdx_->TagAt(static_cast<int>(t));
  }
  return FinishClean();
}

int TableImpl::PackInPlace() {
  const std::size_t width = static_cast<std::size_t>(record_length());
  PackJournal journal;
  // A disk nearly full, where a pack is wanted most, may have no room for
  // the journal of the largest piece: smaller pieces are tried, down to a
  // record, before the copy, which needs room for the whole table.
  long piece = PieceRecords(width);
  int started;
  while ((started = journal.Start(PackJournalPathFor(name_), header_.header_length, record_length(),
                                  record_count_, piece)) != 0 &&
         IsNoRoom(started) && piece > 1) {
    piece = std::max(1L, piece / 8);
  }
  if (started != 0) {
    // Where no journal can be made (no room at all, or a folder that
    // refuses new files) the copy is tried, which says what stops it.
    return PackByCopy();
  }
  // The header counts every record now (appends since its last write are
  // counted only at close), so that the next open can tell the journal
  // belongs to this table as it was.
  if (int r = dirty_ ? WriteHeader() : MarkDirty(); r != kOk) {
    journal.Remove();
    return r;
  }
  std::vector<TagKeys> keys(tags_.size());
  int error = MoveKeptRecords(journal, &keys);
  const long kept = journal.progress().kept;
  int status = error == 0 ? EndPackedRecords(kept) : kOk;
  if (error != 0 || status != kOk) {
    journal.Close();
    LetGoOfFiles();
    const std::string cause = error != 0 ? std::strerror(error) : "the new header was not written";
    return FailFile(
        error != 0 ? kErrorWrite : status, name_,
        "the pack stopped part-way (" + cause + "); the next open of the table finishes it");
  }
  cache_.Clear();
  current_ = 0;
  changed_ = false;
  cursor_on_current_ = false;
  // The file is cut behind the kept records while their index is built:
  // the blocks given back can take as long as the whole move.  The header
  // counts the kept records already, and the journal stays until the cut
  // is made, so a stop before then has the next open cut it.
  const std::uint64_t end = RecordOffset(kept + 1) + 1;
  std::unique_ptr<MdxFile> mdx;
  std::string mdx_path;
  // Faults counted for a test are counted on one thread, in order.
  const bool armed = FaultsArmed();
  int cut = armed ? dbf_.Truncate(end) : 0;
  int cut_beside = 0;
  int built = kOk;
  bool written = false;
  RunSideBySide(armed ? 1 : 2, [&](std::size_t part) {
    if (part == 1)
      cut_beside = dbf_.Truncate(end);
    else if (cut == 0)
      built = BuildPackedIndex(keys, &mdx_path, &mdx, &written);
  });
  if (cut == 0) cut = cut_beside;
  if (cut != 0) {
    if (mdx != nullptr) mdx->Close();
    if (!mdx_path.empty()) File::Remove(mdx_path);
    LetGoOfFiles();
    return FailFile(kErrorWrite, name_,
                    std::string("the pack stopped part-way (") + std::strerror(cut) +
                        "); the next open of the table finishes it");
  }
  journal.Remove();
  if (built == kOk && !written) built = WritePackedIndex(mdx.get());
  return PutBuiltIndexInPlace(built, std::move(mdx), mdx_path);
}

int TableImpl::MoveKeptRecords(PackJournal& journal, std::vector<TagKeys>* keys) {
  const std::size_t width = static_cast<std::size_t>(record_length());
  PackJournal::Progress at = journal.progress();
  PackJournal::Piece held;
  if (journal.Held(&held)) {
    // A stop came while this piece was written over records it stands for.
    if (int error = dbf_.WriteAt(RecordOffset(at.kept + 1), held.records,
                                 static_cast<std::size_t>(held.count) * width);
        error != 0)
      return error;
    at = {at.kept + held.count, at.consumed + held.sources};
    if (int error = journal.SetProgress(at); error != 0) return error;
  }
  const long piece = journal.piece_records();
  std::vector<char> in(static_cast<std::size_t>(piece) * width);
  std::vector<char> out(in.size());
  while (at.consumed < journal.records()) {
    const long count = std::min(piece, journal.records() - at.consumed);
    const std::size_t bytes = static_cast<std::size_t>(count) * width;
    std::size_t done = 0;
    if (int error = dbf_.ReadAt(RecordOffset(at.consumed + 1), in.data(), bytes, &done);
        error != 0 || done != bytes)
      return error != 0 ? error : EIO;
    // Records before the first one dropped stay where they are.
    long staying = 0;
    long kept_here = 0;
    for (long i = 0; i < count; ++i) {
      const char* record = in.data() + static_cast<std::size_t>(i) * width;
      if (record[0] == dbf::kDeletedMark) continue;
      if (keys != nullptr)
        GatherKeys(tags_, record, static_cast<std::uint32_t>(at.kept + kept_here + 1), keys);
      if (at.kept + kept_here == at.consumed + i && staying == kept_here) ++staying;
      std::memcpy(out.data() + static_cast<std::size_t>(kept_here) * width, record, width);
      ++kept_here;
    }
    if (kept_here > staying) {
      // Kept records landing on records not yet consumed are held first.
      if (at.kept + kept_here > at.consumed) {
        if (int error = journal.Hold(out.data(), kept_here, count); error != 0) return error;
      }
      if (int error = dbf_.WriteAt(RecordOffset(at.kept + staying + 1),
                                   out.data() + static_cast<std::size_t>(staying) * width,
                                   static_cast<std::size_t>(kept_here - staying) * width);
          error != 0)
        return error;
    }
    at = {at.kept + kept_here, at.consumed + count};
    if (int error = journal.SetProgress(at); error != 0) return error;
  }
  return 0;
}

int TableImpl::EndPackedRecords(long kept) {
  const unsigned char marker = dbf::kEndOfFile;
  if (int error = dbf_.WriteAt(RecordOffset(kept + 1), &marker, 1); error != 0)
    return Fail(kErrorWrite, std::strerror(error));
  record_count_ = kept;
  dirty_ = true;
  return WriteHeader();
}

int TableImpl::FinishStoppedPack(std::uint64_t size) {
  const std::string path = PackJournalPathFor(name_);
  PackJournal journal;
  std::string cause;
  const int error = journal.Open(path, header_.header_length, record_length(), header_.record_count,
                                 dbf::WholeRecords(header_, size), &cause);
  if (error == ENOENT) {
    // The pack stopped before it moved anything.
    journal.Close();
    if (writable_) File::Remove(path);
    return kOk;
  }
  if (error == EINVAL)
    return FailFile(kErrorDataFormat, path,
                    "a pack of the table stopped part-way, but this is not its journal: " + cause);
  if (error != 0) return FailFile(kErrorRead, path, std::strerror(error));
  if (!writable_)
    return FailFile(kErrorDataFormat, path,
                    "a pack of the table stopped part-way; it is finished when the table is next "
                    "opened for writing");
  int moved = MoveKeptRecords(journal, nullptr);
  if (moved != 0)
    return FailFile(
        kErrorWrite, name_,
        std::string("the pack stopped part-way cannot be finished: ") + std::strerror(moved));
  const long kept = journal.progress().kept;
  if (int r = EndPackedRecords(kept); r != kOk) return r;
  if (int e = dbf_.Truncate(RecordOffset(kept + 1) + 1); e != 0)
    return Fail(kErrorWrite, std::strerror(e));
  if (int e = SyncIfWanted(dbf_); e != 0) return Fail(kErrorSync, std::strerror(e));
  journal.Remove();
  return kOk;
}

}  // namespace xbase
