// The table library under the merge's load: a prefix seek for a new key,
// then an append with that key, for a million distinct 16-character keys
// in random order; then rebuilding the index of that table and packing it
// with half its records marked deleted.
//
//   table_bench merge DIR RECORDS   prints the time per operation over the
//                                   5% of the run that ends at 10% and the
//                                   5% that ends at 100%, and the total
//   table_bench reindex DIR         times CreateIndex over the table
//   table_bench pack DIR            marks every second record, times Pack
//   table_bench walk DIR ORDER RECORDS
//                                   a table with its records in key order
//                                   (ORDER sorted) or not (random); times a
//                                   walk in record order, one in tag order
//                                   and a filtered query over it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "xbase/table.h"

namespace {

using Clock = std::chrono::steady_clock;

// 919 bytes a record, as in BBS.DBF: the key and the rest in filler.
const xbase::FieldSpec kFields[] = {{"TELEFOONNR", 'C', 16, 0}, {"VULLING1", 'C', 254, 0},
                                    {"VULLING2", 'C', 254, 0},  {"VULLING3", 'C', 254, 0},
                                    {"VULLING4", 'C', 140, 0},  {nullptr, 0, 0, 0}};
const xbase::TagSpec kTags[] = {{"NUMMER", "TELEFOONNR", "", 0, 0},
                                {nullptr, nullptr, nullptr, 0, 0}};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Distinct keys in an order that looks random: an odd multiplier is a
// bijection on 64-bit numbers.
void KeyOf(unsigned long long i, char out[17]) {
  unsigned long long mixed = (i + 1) * 0x9E3779B97F4A7C15ull;
  for (int digit = 15; digit >= 0; --digit, mixed >>= 4)
    out[digit] = "0123456789abcdef"[mixed & 15];
  out[16] = '\0';
}

struct Session {
  xbase::Context context;
  xbase::Table table{context};
  Session() {
    xbase::AutoOpenIndex(context, false);
    xbase::ReportOpenFailure(context, false);
    xbase::SafeCreate(context, false);
  }
};

// The time per operation over the 5% of the run that ends at 10% and the 5%
// that ends at 100%, and the whole run.
class MergeClock {
 public:
  explicit MergeClock(long records)
      : records_(records), window_(records / 20 > 0 ? records / 20 : 1), early_(records / 10) {}
  void Before(long i) {
    if (i == early_ - window_ || i == records_ - window_) window_start_ = Clock::now();
  }
  void After(long i) {
    if (i == early_ - 1) early_per_op_ = Seconds(Clock::now() - window_start_) / window_;
    if (i == records_ - 1) late_per_op_ = Seconds(Clock::now() - window_start_) / window_;
  }
  void Print(const char* what, Clock::time_point closed) const {
    const double before_close = Seconds(closing_ - start_);
    const double total = Seconds(closed - start_);
    std::printf("%s at %ld records: %.2f us/op\n", what, early_, early_per_op_ * 1e6);
    std::printf("%s at %ld records: %.2f us/op\n", what, records_, late_per_op_ * 1e6);
    std::printf("per-op ratio late/early: %.2f (target <= 1.5)\n", late_per_op_ / early_per_op_);
    std::printf(
        "merge before close: %.3f s, close (index written; synced only with DiskSync): %.3f s\n",
        before_close, total - before_close);
    std::printf("merge total: %.3f s\n", total);
  }
  void Closing() { closing_ = Clock::now(); }

 private:
  long records_;
  long window_;
  long early_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point window_start_ = start_;
  Clock::time_point closing_ = start_;
  double early_per_op_ = 0;
  double late_per_op_ = 0;
};

int Merge(const std::string& dir, long records) {
  Session s;
  const std::string path = dir + "/BENCH.DBF";
  if (s.table.CreateTable(path.c_str(), kFields, kTags) != 0) return 1;
  xbase::Field* key_field = s.table.FieldByNumber(1);
  MergeClock clock(records);
  char key[17];
  for (long i = 0; i < records; ++i) {
    clock.Before(i);
    KeyOf(static_cast<unsigned long long>(i), key);
    if (s.table.SeekKey(key) == 0) {
      std::fprintf(stderr, "key %s found, but every key is new\n", key);
      return 1;
    }
    if (s.table.AppendBlank() != 0) return 1;
    xbase::AssignText(*key_field, key);
    if (s.table.CommitRecord() != 0) return 1;
    clock.After(i);
  }
  clock.Closing();
  if (s.table.CloseTable() != 0) return 1;
  clock.Print("seek+append", Clock::now());
  return 0;
}

int Reindex(const std::string& dir) {
  Session s;
  if (s.table.OpenTable((dir + "/BENCH.DBF").c_str()) != 0) return 1;
  const auto start = Clock::now();
  if (s.table.CreateIndex(kTags) != 0) return 1;
  if (s.table.CloseTable() != 0) return 1;
  std::printf("reindex total: %.3f s\n", Seconds(Clock::now() - start));
  return 0;
}

int Pack(const std::string& dir) {
  Session s;
  if (s.table.OpenTable((dir + "/BENCH.DBF").c_str()) != 0) return 1;
  if (s.table.OpenIndex() != 0) return 1;
  for (long record = 1; record <= s.table.RecordCount(); record += 2) {
    if (s.table.GoTo(record) != 0 || s.table.DeleteRecord() != 0) return 1;
  }
  if (s.table.CommitRecord() != 0) return 1;
  const long before = s.table.RecordCount();
  const auto start = Clock::now();
  if (s.table.Pack() != 0) return 1;
  const long after = s.table.RecordCount();
  if (s.table.CloseTable() != 0) return 1;
  std::printf("pack total: %.3f s (%ld -> %ld records)\n", Seconds(Clock::now() - start), before,
              after);
  return 0;
}

// Every record in the order the table gives them, reading the key field
// as a scan does; returns the number of records seen, -1 on an error.
long WalkAll(xbase::Table& table, xbase::Field* key, unsigned* checksum) {
  long seen = 0;
  int r = table.GoTop();
  for (; r == 0; r = table.Skip(1), ++seen)
    *checksum += static_cast<unsigned char>(key->Data()[15]);
  return r == xbase::kEndOfTable ? seen : -1;
}

// Keys in an order with no pattern a cache could use (KeyOf's neighbours in
// key order lie a few fixed distances apart): the splitmix64 mixer, also a
// bijection on 64-bit numbers.
void ScatteredKeyOf(unsigned long long i, char out[17]) {
  unsigned long long mixed = i + 0x9E3779B97F4A7C15ull;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  mixed ^= mixed >> 31;
  for (int digit = 15; digit >= 0; --digit, mixed >>= 4)
    out[digit] = "0123456789abcdef"[mixed & 15];
  out[16] = '\0';
}

int Walk(const std::string& dir, const char* order, long records) {
  const bool sorted = std::strcmp(order, "sorted") == 0;
  const std::string path = dir + "/WALK.DBF";
  {
    Session s;
    if (s.table.CreateTable(path.c_str(), kFields, kTags) != 0) return 1;
    xbase::Field* key_field = s.table.FieldByNumber(1);
    char key[24];
    for (long i = 0; i < records; ++i) {
      if (sorted) {
        std::snprintf(key, sizeof key, "%016ld", i);
      } else {
        ScatteredKeyOf(static_cast<unsigned long long>(i), key);
      }
      if (s.table.AppendBlank() != 0) return 1;
      xbase::AssignText(*key_field, key);
    }
    if (s.table.CloseTable() != 0) return 1;
  }
  Session s;
  if (s.table.OpenTable(path.c_str()) != 0 || s.table.OpenIndex() != 0) return 1;
  xbase::Field* key = s.table.FieldByNumber(1);
  // Opening the index selects no tag: the walk in tag order names its tag.
  xbase::Tag* tag = s.table.FindTag(kTags[0].name);
  if (tag == nullptr) return 1;
  unsigned checksum = 0;
  s.table.SelectTag(nullptr);
  auto start = Clock::now();
  const long in_record_order = WalkAll(s.table, key, &checksum);
  const double record_order = Seconds(Clock::now() - start);
  s.table.SelectTag(tag);
  start = Clock::now();
  const long in_tag_order = WalkAll(s.table, key, &checksum);
  const double tag_order = Seconds(Clock::now() - start);
  start = Clock::now();
  xbase::Query query;
  long matches = 0;
  if (query.QueryOpen(s.table) != 0 || query.QuerySetFilter("TELEFOONNR < \"8\"") != 0) return 1;
  int r = query.QueryTop();
  for (; r == 0; r = query.QuerySkip(1)) ++matches;
  query.QueryFree();
  const double query_walk = Seconds(Clock::now() - start);
  if (in_record_order != records || in_tag_order != records || r != xbase::kEndOfTable) return 1;
  std::printf("walk %s: record order %.3f s, tag order %.3f s, query (%ld matches) %.3f s (%u)\n",
              order, record_order, tag_order, matches, query_walk, checksum & 1);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "merge") == 0) return Merge(argv[2], std::atol(argv[3]));
  if (argc >= 3 && std::strcmp(argv[1], "reindex") == 0) return Reindex(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "pack") == 0) return Pack(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "walk") == 0)
    return Walk(argv[2], argv[3], std::atol(argv[4]));
  std::fprintf(stderr,
               "usage: table_bench merge DIR RECORDS | reindex DIR | pack DIR | "
               "walk DIR sorted|random RECORDS\n");
  return 2;
}
