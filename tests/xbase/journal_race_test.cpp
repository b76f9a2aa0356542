// The journal's thread writes a full region of appended records into the
// table's file while the table's own thread goes on reading the records
// before them in record order.  The system copies a write into its cache
// page by page, and a read made meanwhile can find the first byte of the
// region still as it was (the end marker the region before left there) and
// the bytes after it already new.  A record read that way and changed later
// went back to the file with the end marker for its deletion flag, which
// other dBASE readers refuse.  Here the region's write is held at exactly
// that point, with all of it but its first byte in the file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "table_util.h"
#include "xbase/table.h"

using tableutil::FieldText;
using tableutil::Padded;
using tableutil::ScratchDir;
using tableutil::SetField;

namespace {

// A region of the journal is a quarter of a megabyte.
constexpr long kWidth = tableutil::kWideRecordLength;
constexpr long kPerRegion = (256 << 10) / kWidth;

// The region writes to let through before the one that is held.
std::atomic<int> regions_before_hold{-1};
// 1: held with all but the first byte written; 2: let go; 3: written whole.
std::atomic<int> hold_stage{0};

bool IsRegionWrite(const iovec* vectors, int count) {
  return count == 2 && vectors[0].iov_len == static_cast<std::size_t>(kPerRegion * kWidth) &&
         vectors[1].iov_len == 1;
}

// false when the stage has not come in half a minute (where no journal
// can be made, no region is ever written).
bool AwaitStage(int stage) {
  for (int waited = 0; hold_stage.load() < stage; ++waited) {
    if (waited == 30000) return false;
    ::usleep(1000);
  }
  return true;
}

std::string KeyOf(long i) { return "K" + std::to_string(100000 + i); }

}  // namespace

// Takes the place of the system's pwritev in this program: the journal's
// region writes go through it.
extern "C" ssize_t pwritev(int fd, const iovec* vectors, int count, off_t offset) {
  using Real = ssize_t (*)(int, const iovec*, int, off_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pwritev"));
  if (!IsRegionWrite(vectors, count) || regions_before_hold.load() < 0 ||
      regions_before_hold.fetch_sub(1) != 0)
    return real(fd, vectors, count, offset);
  const iovec rest[2] = {{static_cast<char*>(vectors[0].iov_base) + 1, vectors[0].iov_len - 1},
                         vectors[1]};
  const ssize_t put = real(fd, rest, 2, offset + 1);
  if (put != static_cast<ssize_t>(rest[0].iov_len + rest[1].iov_len)) return -1;
  hold_stage = 1;
  (void)AwaitStage(2);
  if (::pwrite(fd, vectors[0].iov_base, 1, offset) != 1) return -1;
  hold_stage = 3;
  return put + 1;
}

TEST(JournalRegionBeingWritten, ARecordReadAheadMeanwhileIsChangedFromItsWholeBytes) {
  ScratchDir dir;
  const std::string dbf = dir.File("PHONES.DBF");
  tableutil::ProgramContext program;
  xbase::Table table(program.context);
  ASSERT_EQ(table.CreateTable(dbf.c_str(), tableutil::kWideFields, tableutil::kPhoneTags), 0);
  ASSERT_EQ(table.RecordWidth(), kWidth);

  // The first region goes through; the second is held part-written.
  hold_stage = 0;
  regions_before_hold = 1;
  for (long i = 1; i <= 2 * kPerRegion; ++i) {
    ASSERT_EQ(table.AppendBlank(), 0);
    SetField(table, 1, KeyOf(i));
    SetField(table, 2, "name " + std::to_string(i));
  }
  ASSERT_EQ(table.CommitRecord(), 0);
  ASSERT_TRUE(AwaitStage(1)) << "the journal's second region was never written";

  // Read in record order from the end of the first region on, into the
  // second, as a merge that changes records one after the other does.
  for (long record = kPerRegion - 2; record <= kPerRegion + 2; ++record) {
    ASSERT_EQ(table.GoTo(record), 0);
    EXPECT_EQ(FieldText(table, 1), Padded(KeyOf(record), 16));
  }
  hold_stage = 2;
  ASSERT_TRUE(AwaitStage(3)) << "the held region write did not finish";
  // The journal takes the region as written right after its write returns.
  ::usleep(100000);

  const long first_of_second = kPerRegion + 1;
  ASSERT_EQ(table.GoTo(first_of_second), 0);
  ASSERT_FALSE(table.Deleted());
  SetField(table, 2, "changed");
  ASSERT_EQ(table.CommitRecord(), 0);
  ASSERT_EQ(table.CloseTable(), 0);

  const std::string bytes = tableutil::ReadFile(dbf);
  const std::size_t header = tableutil::HeaderLength(bytes);
  ASSERT_EQ(bytes.size(), header + static_cast<std::size_t>(2 * kPerRegion * kWidth) + 1);
  for (long record = 1; record <= 2 * kPerRegion; ++record) {
    const std::size_t at = header + static_cast<std::size_t>((record - 1) * kWidth);
    ASSERT_EQ(bytes[at], ' ') << "record " << record;
    ASSERT_EQ(bytes.substr(at + 1, 16), Padded(KeyOf(record), 16)) << "record " << record;
  }
  const std::size_t changed = header + static_cast<std::size_t>((first_of_second - 1) * kWidth);
  EXPECT_EQ(bytes.substr(changed + 17, 254), Padded("changed", 254));
}
