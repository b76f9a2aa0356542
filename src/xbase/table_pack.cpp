// Pack: the records that are not marked deleted are copied into a new
// .DBF beside the old one, written whole (and with DiskSync synced) and
// renamed into place; then an index built from them is written into a new
// .MDX and renamed into place the same way.  The new .DBF carries the
// incomplete flag until its index is in place too, so a stop or a failure
// between the two leaves a table whose index the next open rebuilds.
#include <algorithm>
#include <cstring>

#include "xbase/side_by_side.h"
#include "xbase/table_impl.h"

namespace xbase {

namespace {

constexpr long kRecordsPerBlock = 4096;
// A block whose kept records lie in more runs than this is written joined:
// the system copies one long piece much faster than hundreds of records
// one by one.
constexpr std::size_t kMostRunsWrittenApart = 8;

// Removes the half-made files of a failed pack.
struct TemporaryFiles {
  std::string dbf;
  std::string mdx;
  bool keep = false;
  ~TemporaryFiles() {
    if (keep) return;
    if (!dbf.empty()) File::Remove(dbf);
    if (!mdx.empty()) File::Remove(mdx);
  }
};

}  // namespace

int TableImpl::BuildPackedIndex(const std::vector<TagKeys>& keys, std::string* path,
                                std::unique_ptr<MdxFile>* mdx) {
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
  if (r == 0) r = (*mdx)->Flush();
  if (r == 0) r = disk_sync() ? (*mdx)->Sync() : kOk;
  if (r != 0) (*mdx)->Close();
  return r;
}

int TableImpl::Pack() {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r != 0) return r;
  if (!writable_) return Fail(kErrorWrite, "the table is open for reading only");
  // Pack reads the file, and the journal's record numbers end with it.
  if (int r = EndJournal(); r != kOk) return r;
  LeaveView();
  TemporaryFiles temporary;
  temporary.dbf = name_ + ".new";
  File out;
  int error = out.Create(temporary.dbf);
  if (error == 0) error = out.TryLock();
  if (error != 0) return FailFile(kErrorCreate, temporary.dbf, std::strerror(error));
  // Blocks for the most the new file can hold, taken at once: a file whose
  // blocks are all allocated is not flushed by the system (ext4) when it is
  // renamed over the old one, which took a fifth of a pack.  The file is cut
  // to its records at the end, which gives back the blocks it did not use.
  out.Reserve(RecordOffset(record_count_ + 1) + 1);

  std::vector<unsigned char> head(static_cast<std::size_t>(header_.header_length));
  std::size_t done = 0;
  error = dbf_.ReadAt(0, head.data(), head.size(), &done);
  if (error != 0 || done != head.size()) return Fail(kErrorRead, "the header cannot be read again");

  const std::size_t width = static_cast<std::size_t>(record_length());
  std::vector<char> in;
  std::vector<File::Piece> kept_runs;  // runs of kept records, where they are
  std::vector<char> joined;
  std::vector<TagKeys> keys(tags_.size());
  long kept = 0;
  std::uint64_t write_at = head.size();
  for (long first = 1; first <= record_count_; first += kRecordsPerBlock) {
    const long count = std::min(kRecordsPerBlock, record_count_ - first + 1);
    const std::size_t bytes = static_cast<std::size_t>(count) * width;
    // The records are read where the mapping holds them, without a copy.
    const char* block = dbf_.Mapped(RecordOffset(first), bytes);
    if (block == nullptr) {
      in.resize(bytes);
      error = dbf_.ReadAt(RecordOffset(first), in.data(), bytes, &done);
      if (error != 0 || done != bytes)
        return Fail(kErrorRead, error ? std::strerror(error) : "the records end early");
      block = in.data();
    }
    kept_runs.clear();
    std::size_t kept_bytes = 0;
    for (long i = 0; i < count; ++i) {
      const char* record = block + static_cast<std::size_t>(i) * width;
      if (record[0] == dbf::kDeletedMark) continue;
      ++kept;
      if (!kept_runs.empty() && kept_runs.back().data + kept_runs.back().size == record)
        kept_runs.back().size += width;
      else
        kept_runs.push_back({record, width});
      kept_bytes += width;
      GatherKeys(tags_, record, static_cast<std::uint32_t>(kept), &keys);
    }
    if (kept_bytes > 0) {
      if (kept_runs.size() > kMostRunsWrittenApart) {
        joined.clear();
        for (const File::Piece& run : kept_runs)
          joined.insert(joined.end(), run.data, run.data + run.size);
        error = out.WriteAt(write_at, joined.data(), joined.size());
      } else {
        error = out.WritePiecesAt(write_at, kept_runs.data(), kept_runs.size());
      }
      if (error != 0) return FailFile(kErrorWrite, temporary.dbf, std::strerror(error));
      if (disk_sync()) out.StartWriteback(write_at, kept_bytes);
      write_at += kept_bytes;
    }
    if (block != in.data()) dbf_.ReleaseMapped(RecordOffset(first), bytes);
  }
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
  std::unique_ptr<MdxFile> mdx;
  int built = kOk;
  RunSideBySide(2, [&](std::size_t part) {
    if (part == 1)
      old.Close();
    else
      built = BuildPackedIndex(keys, &temporary.mdx, &mdx);
  });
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

}  // namespace xbase
