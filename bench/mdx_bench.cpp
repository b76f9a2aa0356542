// The production index alone under the merge's load and a rebuild:
//   mdx_bench DIR [KEYS [RUNS]]   (default 1,000,000 distinct 16-character
//                                 keys, 3 runs of the merge)
// prints the time per seek+insert near 10% and near 100% of the run, the
// bulk build, the open and the full walk, each beside the time to write
// the same number of bytes sequentially, and the peak memory.  The merge
// figures are the fastest of the runs: on a shared machine a window of
// 1% of the run is easily hit by another program.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "xbase/file.h"
#include "xbase/mdx.h"
#include "xbase/status.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Distinct keys in an order that looks random: an odd multiplier is a
// bijection on 64-bit numbers.
void KeyOf(unsigned long long i, char out[17]) {
  const unsigned long long mixed = (i + 1) * 0x9E3779B97F4A7C15ull;
  std::snprintf(out, 17, "%016llx", mixed);
}

long PeakMegabytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// Time per operation over a window of ops operations.
double PerOperation(Clock::duration d, std::size_t ops) { return Seconds(d) / ops * 1e6; }

// Sequential writes of size bytes in 1 MB pieces, as a yardstick.
double SequentialWrite(const std::string& path, std::uint64_t size) {
  std::vector<char> chunk(1 << 20, 'x');
  xbase::File file;
  auto start = Clock::now();
  if (file.Create(path) != 0) return 0;
  for (std::uint64_t at = 0; at < size; at += chunk.size()) {
    if (file.WriteAt(at, chunk.data(), std::min<std::uint64_t>(chunk.size(), size - at)) != 0)
      return 0;
  }
  file.Close();
  double seconds = Seconds(Clock::now() - start);
  if (xbase::File::Remove(path) != 0) return 0;
  return seconds;
}

struct MergeTimes {
  double early = 0;  // us per op near 10% of the keys
  double late = 0;   // us per op near 100%
  double seconds = 0;
  std::uint64_t size = 0;
};

MergeTimes Fastest(const MergeTimes& a, const MergeTimes& b) {
  return {std::min(a.early, b.early), std::min(a.late, b.late), std::min(a.seconds, b.seconds),
          a.size};
}

// One merge into a new index at path: a seek for each key, then its insert.
bool Merge(const std::string& path, const std::vector<xbase::MdxTagDesc>& tags,
           const std::string& keys, const std::vector<std::uint32_t>& records, MergeTimes* times) {
  const std::size_t count = records.size();
  const std::size_t window = std::max<std::size_t>(count / 100, 1);
  xbase::MdxFile merged;
  if (merged.Create(path, "MERGE", tags, 0x1B) != xbase::kOk) return false;
  xbase::MdxTag* tag = merged.TagAt(0);
  xbase::MdxCursor cursor;
  auto start = Clock::now();
  auto window_start = start;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == count / 10 - window || i == count - window) window_start = Clock::now();
    tag->SeekPrefix(keys.data() + i * 16, 16, &cursor);
    tag->Insert(keys.data() + i * 16, records[i]);
    if (i + 1 == count / 10) times->early = PerOperation(Clock::now() - window_start, window);
    if (i + 1 == count) times->late = PerOperation(Clock::now() - window_start, window);
  }
  merged.Flush();
  times->seconds = Seconds(Clock::now() - start);
  if (merged.file().Size(&times->size) != 0) return false;
  merged.Close();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mdx_bench DIR [KEYS [RUNS]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::vector<xbase::MdxTagDesc> tags = {{"NUMMER", "TELEFOONNR", "", 'C', 16, false, false}};
  std::string keys(count * 16, ' ');
  std::vector<std::uint32_t> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    char key[17];
    KeyOf(i, key);
    keys.replace(i * 16, 16, key, 16);
    records[i] = static_cast<std::uint32_t>(i + 1);
  }

  // The merge: a seek for each new key, then its insert.
  xbase::MdxCursor cursor;
  MergeTimes merge;
  for (int run = 0; run < runs; ++run) {
    MergeTimes times;
    if (!Merge(dir + "/MERGE.MDX", tags, keys, records, &times)) return 1;
    merge = run == 0 ? times : Fastest(merge, times);
  }

  // The rebuild: every key at once.
  xbase::MdxFile built;
  auto start = Clock::now();
  if (built.Create(dir + "/BUILD.MDX", "BUILD", tags, 0x1B) != xbase::kOk) return 1;
  built.TagAt(0)->Build(keys.data(), records.data(), count);
  built.Flush();
  double build_seconds = Seconds(Clock::now() - start);
  std::uint64_t build_size = 0;
  if (built.file().Size(&build_size) != 0) return 1;
  built.Close();

  start = Clock::now();
  xbase::MdxFile opened;
  if (opened.Open(dir + "/MERGE.MDX", false, true) != xbase::kOk) return 1;
  double open_seconds = Seconds(Clock::now() - start);
  start = Clock::now();
  std::size_t walked = 0;
  for (int s = opened.TagAt(0)->First(&cursor); s == xbase::kOk;
       s = opened.TagAt(0)->Next(&cursor)) {
    ++walked;
  }
  double walk_seconds = Seconds(Clock::now() - start);
  opened.Close();

  double write_merge = SequentialWrite(dir + "/SEQ.OUT", merge.size);
  double write_build = SequentialWrite(dir + "/SEQ.OUT", build_size);
  std::printf("keys %zu, merged index %llu bytes, built index %llu bytes\n", count,
              static_cast<unsigned long long>(merge.size),
              static_cast<unsigned long long>(build_size));
  std::printf("seek+insert per op: %.3f us at 10%%, %.3f us at 100%%: ratio %.2f (target <= 1.5)\n",
              merge.early, merge.late, merge.late / merge.early);
  std::printf("merge total %.3f s, sequential write of its size %.3f s: ratio %.2f\n",
              merge.seconds, write_merge, merge.seconds / write_merge);
  std::printf("build %.3f s, sequential write of its size %.3f s: ratio %.2f\n", build_seconds,
              write_build, build_seconds / write_build);
  std::printf("open %.3f s, walk of %zu entries %.3f s\n", open_seconds, walked, walk_seconds);
  std::printf("peak memory %ld MB (target < 100)\n", PeakMegabytes());
  return 0;
}
