/*
 * Starts the valkr program for a test and collects its output, generates nodelists and telephone
 * numbers to feed it, and checks that a table and its index agree. A started child writes to
 * output files of its own, which are read and removed when the test waits for it. The consistency
 * check reads records and index entries once into a TableContents, then compares that snapshot
 * with itself, with fresh seeks and, on request, with what Perl and Python readers print. Problems
 * are gathered as text, so one run can show several. The current directory, descriptors 1 and 2
 * and the library globals belong to the whole process, so nested changes to them must be undone in
 * reverse order.
 */
#include "reliability/reliability_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>

#include "common/shared_files.h"
#include "console/console.h"
#include "database/bbsdatabase.h"
#include "xbase/mdx.h"
#include "xbase/table.h"

namespace reliability {

namespace {

// Strips NULs as well as blanks, from the end only: "010-1234567     " becomes "010-1234567", and
// a field of nothing but blanks becomes empty.
std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Output of a shell command and whether it ended with status 0.
bool Capture(const std::string& command, std::string* output) {
  output->clear();
  // popen reads standard output only, so callers add 2>&1 to the command to get the error text
  // too.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[65536];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
  int status = pclose(pipe);
  // A command killed by a signal counts as failed, just like one with a status other than 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A final newline gives no extra line, but empty lines in between are kept; a reader that prints
// an empty number therefore still yields an entry.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

std::string MakeScratchDir(const std::string& tag) {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string and not a
  // literal. The returned pointer points into it and is copied on return.
  std::string pattern = "/tmp/valkr-" + tag + "-XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    std::perror("mkdtemp");
    // Stopping here means that no caller goes on with an empty path.
    std::abort();
  }
  return made;
}

void RemoveTree(const std::string& path) {
  // With position 0, rfind can match only at the very start, which makes this a prefix test.
  if (path.rfind("/tmp/valkr-", 0) != 0) return;  // never anything else
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) std::perror("rm");
}

void CopyFolder(const std::string& from, const std::string& to) {
  // The result is ignored because the folder may exist already; its old files are removed next.
  // unlink does not remove subfolders, so those stay.
  mkdir(to.c_str(), 0755);
  if (DIR* dir = opendir(to.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") unlink((to + "/" + name).c_str());
    }
    closedir(dir);
  }
  DIR* dir = opendir(from.c_str());
  // By now the target has been emptied, so a source that cannot be opened leaves an empty folder.
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    std::string source = from + "/" + name;
    // stat follows links, so a link to a plain file is copied as a file with that content.
    // Subfolders are skipped.
    if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    WriteFile(to + "/" + name, ReadFile(source));
    // Writing the copy gave it the present time, so the source's times are put back afterwards, in
    // whole seconds. Without this the import would see another file date.
    struct timeval times[2] = {{st.st_atime, 0}, {st.st_mtime, 0}};
    utimes((to + "/" + name).c_str(), times);
  }
  closedir(dir);
}

void SetFileDate(const std::string& path, int year, int month, int day) {
  std::tm noon{};
  // tm counts years from 1900 and months from 0: 7 March 1995 is stored as 95, 2, 7.
  noon.tm_year = year - 1900;
  noon.tm_mon = month - 1;
  noon.tm_mday = day;
  noon.tm_hour = 12;
  // A negative value lets mktime work out whether summer time holds on that day, so the result is
  // noon local time in either season.
  noon.tm_isdst = -1;
  std::time_t when = std::mktime(&noon);
  struct timeval times[2] = {{when, 0}, {when, 0}};
  utimes(path.c_str(), times);
}

ScopedChdir::ScopedChdir(const std::string& dir) {
  char here[4096];
  // If the current folder cannot be found, previous_ stays empty and the destructor leaves the
  // directory as it is.
  if (getcwd(here, sizeof here) != nullptr) previous_ = here;
  // A failure is only reported; the scope then goes on in the old directory.
  if (chdir(dir.c_str()) != 0) std::perror("chdir");
}

ScopedChdir::~ScopedChdir() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::perror("chdir back");
}

CapturedConsole::CapturedConsole(const std::string& path_prefix)
    : out_path_(path_prefix + ".out"), err_path_(path_prefix + ".err") {
  // Text still buffered from before the capture must leave through the old descriptors, otherwise
  // it would end up in the capture files.
  console::FlushAll();
  std::fflush(stdout);
  std::fflush(stderr);
  // These copies keep the original outputs open while 1 and 2 point to the files; Finish needs
  // them to switch back.
  saved_out_ = dup(1);
  saved_err_ = dup(2);
  int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  dup2(err, 2);
  // Descriptors 1 and 2 now hold the files open, so the first descriptors are no longer needed.
  close(out);
  close(err);
  console::Reinitialise();
}

void CapturedConsole::Finish() {
  // The destructor calls this again after an explicit Finish. A second pass would use closed
  // descriptors, whose numbers may belong to other files by then, and would read files already
  // removed.
  if (finished_) return;
  finished_ = true;
  // Flushing comes before the switch back, so that the last buffered text still reaches the files.
  console::FlushAll();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(saved_out_, 1);
  dup2(saved_err_, 2);
  close(saved_out_);
  close(saved_err_);
  console::Reinitialise();
  // Out() and Err() return empty strings until this point, so a test must call Finish before it
  // looks at them.
  out_ = ReadFile(out_path_);
  err_ = ReadFile(err_path_);
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

CapturedConsole::~CapturedConsole() { Finish(); }

void StartLibrary() {
  LibraryContext = xbase::LibraryInit();
  if (LibraryContext == nullptr) return;
  ApplyProgramSettings(*LibraryContext);
}

void StopLibrary() {
  // The database object goes before the context is shut down. Both pointers end up null, so a
  // second call does nothing.
  delete Database;
  Database = nullptr;
  if (LibraryContext != nullptr) xbase::LibraryShutdown(LibraryContext);
  LibraryContext = nullptr;
}

std::string ValkrBinary() {
  // The environment variable wins over the path built in. The child changes to its test folder
  // before it runs the program, and execv does not search PATH, so a relative path is resolved
  // from that folder.
  if (const char* path = std::getenv("VALKR_BINARY")) return path;
  return VALKR_BINARY;
}

namespace {

// In the child: valkr with its output files as standard output and error.
[[noreturn]] void ExecValkr(const std::string& binary, std::vector<char*>& argv, int out, int err) {
  dup2(out, 1);
  dup2(err, 2);
  execv(binary.c_str(), argv.data());
  // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers inherited
  // from the test process, which would otherwise be written twice.
  _exit(127);
}

// In the child: the limit would also stop the output files from growing, so
// valkr writes into pipes and this process copies them into the files, then
// ends the way valkr ended.
[[noreturn]] void ExecValkrLimited(const std::string& binary, std::vector<char*>& argv, int out,
                                   int err, long file_size_limit) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) _exit(127);
  // The caller knows the pid of the copying process, not of this grandchild; that is why the
  // copier has to pass on how valkr ended.
  pid_t valkr = fork();
  if (valkr == 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    struct rlimit limit = {static_cast<rlim_t>(file_size_limit),
                           static_cast<rlim_t>(file_size_limit)};
    // An ignored signal stays ignored across execv, so valkr itself sees the write fail with
    // EFBIG.
    signal(SIGXFSZ, SIG_IGN);  // a failing write, not a killed process
    // The limit is set in the grandchild alone and survives execv. It covers regular files and not
    // pipes, so valkr can still print its messages, and the copier can write output files of any
    // size.
    setrlimit(RLIMIT_FSIZE, &limit);
    ExecValkr(binary, argv, out_pipe[1], err_pipe[1]);
  }
  // While the copier held a write end open itself, read would not report the end of the output and
  // the loop below would wait forever.
  close(out_pipe[1]);
  close(err_pipe[1]);
  struct pollfd sources[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int targets[2] = {out, err};
  int open_sources = 2;
  char buffer[65536];
  while (open_sources > 0) {
    if (poll(sources, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // that follows then returns 0.
      if (sources[i].fd < 0 || sources[i].revents == 0) continue;
      ssize_t got = read(sources[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        if (write(targets[i], buffer, static_cast<std::size_t>(got)) != got) _exit(126);
      } else {
        close(sources[i].fd);
        // poll passes over negative descriptors, so the finished pipe drops out while the other is
        // still served.
        sources[i].fd = -1;
        --open_sources;
      }
    }
  }
  int status = 0;
  // Waiting comes after both pipes are drained; valkr could otherwise block on a full pipe while
  // this process waited for it to end.
  waitpid(valkr, &status, 0);
  if (WIFSIGNALED(status)) {
    // Restoring the default action and raising the same signal makes this process die as valkr
    // did, so WaitValkr reports the real signal.
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

Child StartChild(const std::string& dir, const std::vector<std::string>& args, long file_size_limit,
                 bool own_group) {
  // Files of their own for each child: two children may run at once in one
  // folder, and the first one waited for removes its files.
  static int children_started = 0;
  // The parent counts before the fork, so the numbers stay distinct within one test process.
  const std::string number = std::to_string(++children_started);
  Child child;
  // The name is added to dir without a slash: the first child in /tmp/x writes /tmp/x.1.out,
  // beside the folder, so the output does not mix with the program's own files.
  child.out_path = dir + "." + number + ".out";
  child.err_path = dir + "." + number + ".err";
  std::string binary = ValkrBinary();
  std::vector<char*> argv;
  argv.push_back(binary.data());
  // argv holds pointers into these strings, so copies must not change after the loop that fills
  // argv.
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  child.pid = fork();
  if (child.pid < 0) std::perror("fork");
  if (child.pid == 0) {
    // Makes the child the leader of a new process group whose id is its own pid.
    if (own_group) setpgid(0, 0);
    // The files are opened before chdir, so that a relative dir means the same place here as it
    // does to the parent, which reads them later.
    int out = open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
    // Neither Exec function returns, so the child cannot run on into the test code.
    if (file_size_limit >= 0) ExecValkrLimited(binary, argv, out, err, file_size_limit);
    ExecValkr(binary, argv, out, err);
  }
  return child;
}

}  // namespace

Child StartValkr(const std::string& dir, const std::vector<std::string>& args,
                 long file_size_limit) {
  return StartChild(dir, args, file_size_limit, false);
}

Child StartValkrInOwnGroup(const std::string& dir, const std::vector<std::string>& args) {
  return StartChild(dir, args, -1, true);
}

RunResult WaitValkr(const Child& child) {
  RunResult result;
  int status = 0;
  // A signal that interrupts the wait only restarts it. Any other error returns the default
  // result: exit status -1, signal 0 and no output.
  while (waitpid(child.pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // Just one of the two applies: a normal exit leaves signal at 0, a kill leaves exit_status at
  // -1.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadFile(child.out_path);
  result.err = ReadFile(child.err_path);
  // The files are gone after this, so a child can be waited for only once.
  unlink(child.out_path.c_str());
  unlink(child.err_path.c_str());
  return result;
}

RunResult RunValkr(const std::string& dir, const std::vector<std::string>& args,
                   long file_size_limit) {
  return WaitValkr(StartValkr(dir, args, file_size_limit));
}

std::string NodelistPhone(const std::string& national) {
  if (national.empty() || national[0] != '0') return national;  // already international
  // The leading 0 gives way to the country code: 010-1234567 becomes 31-10-1234567.
  return "31-" + national.substr(1);
}

std::string NodelistText(const std::vector<std::string>& numbers, const std::string& version) {
  // The zone and host lines carry a foreign number, so that only the node
  // lines reach the table.
  std::string text = ";A generated nodelist\r\n";
  text += "Zone,2,Europe,Somewhere,Zone_Coordinator,44-20-7000000,9600,CM\r\n";
  int net = 500;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // Every 1000 nodes a new net begins: entries 0 to 999 are nodes 1 to 1000 of net 501, and
    // entry 1000 is node 1 of net 502. The name carries the overall index i, so it stays unique
    // across nets.
    if (i % 1000 == 0) {
      ++net;
      text += "Host," + std::to_string(net) + ",Net_" + std::to_string(net) +
              ",Utrecht,Host_Sysop,44-20-7000001,9600,CM\r\n";
    }
    std::string node = std::to_string(i % 1000 + 1);
    text += "," + node + ",BBS_" + std::to_string(i) + "_" + version + ",Plaats_" + version +
            ",Sysop_" + node + "," + NodelistPhone(numbers[i]) + ",9600,CM,XA,V32B\r\n";
  }
  return text;
}

std::vector<std::string> DutchNumbers(int count, int seed) {
  static const char* const kAreas[] = {"010", "020", "030", "040", "050", "070", "072", "073"};
  std::vector<std::string> numbers;
  std::set<std::string> seen;
  // Unsigned arithmetic wraps around without error, so the same seed gives the same list on each
  // run.
  unsigned state = static_cast<unsigned>(seed) * 2654435761u + 12345u;
  while (static_cast<int>(numbers.size()) < count) {
    state = state * 1103515245u + 12345u;
    // The range is 1000000 to 9999999, always seven digits; with a three-digit area and the dash
    // that makes eleven characters.
    unsigned subscriber = 1000000 + (state >> 4) % 9000000;
    std::string number = std::string(kAreas[(state >> 28) % 8]) + "-" + std::to_string(subscriber);
    // A number drawn before is dropped and another is drawn, so the loop ends only when count
    // different ones are found. A count of 0 or less gives an empty list.
    if (seen.insert(number).second) numbers.push_back(number);
  }
  return numbers;
}

// Sorted, with duplicates kept, so that it can be compared directly with the sorted list from
// ReadNumbersWithDbfread.
std::vector<std::string> TableContents::NumbersInUse() const {
  std::vector<std::string> numbers;
  for (const Record& record : records)
    if (!record.deleted) numbers.push_back(record.phone);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// When two records in use share a number, the later one replaces the earlier in the map.
std::map<std::string, std::string> RecordsByNumber(const TableContents& contents) {
  std::map<std::string, std::string> by_number;
  for (const Record& record : contents.records)
    if (!record.deleted) by_number[record.phone] = record.bytes;
  return by_number;
}

namespace {

void ReadRecords(xbase::Table& table, TableContents* contents) {
  long count = table.RecordCount();
  int width = table.RecordWidth();
  contents->records.reserve(static_cast<std::size_t>(std::max(0L, count)));
  for (long number = 1; number <= count; ++number) {
    Record record;
    record.number = number;
    // A record that cannot be reached is left out; an index entry that points to it is then
    // reported as naming a record that does not exist.
    if (table.GoTo(number) != xbase::kOk) continue;
    record.deleted = table.Deleted();
    // The length is given explicitly because a record may contain NUL bytes, and it has no
    // terminator to rely on.
    record.bytes.assign(table.RecordBuffer(), static_cast<std::size_t>(width));
    // Byte 0 is the deletion mark, so the number starts at byte 1 and fills 16 bytes.
    record.phone = TrimRight(record.bytes.substr(1, 16));
    contents->records.push_back(record);
  }
}

void ReadIndexEntries(const std::string& path, TableContents* contents) {
  xbase::MdxFile index;
  // On failure the index list stays empty, as it does when the tag is missing.
  // CheckIndexAgainstRecords then reports each record in use as being in the index 0 times.
  if (index.Open(path, false, false) != xbase::kOk) return;
  if (xbase::MdxTag* tag = index.FindTag("NUMMER")) {
    xbase::MdxCursor cursor;
    int status = tag->First(&cursor);
    // The step limit ends the walk even if damaged links lead back to an earlier entry.
    for (std::size_t step = 0; status == xbase::kOk && step < 10000000; ++step) {
      contents->index.push_back({TrimRight(cursor.key), static_cast<long>(cursor.record)});
      status = tag->Next(&cursor);
    }
  }
  index.Close();
}

}  // namespace

TableContents ReadOwn(const std::string& dir, const std::string& base) {
  TableContents contents;
  ScopedChdir here(dir);
  // A context of its own keeps this reading apart from whatever the test holds in LibraryContext.
  xbase::Context* context = xbase::LibraryInit();
  ApplyProgramSettings(*context);
  {
    // The inner block destroys the table before the context it was made with is shut down.
    xbase::Table table(*context);
    contents.open_status =
        BBSDATABASE::OpenWithIndex(*context, table, (base + ".DBF").c_str(), BbsTags);
    if (contents.open_status == xbase::kOk) ReadRecords(table, &contents);
    table.CloseTable();
  }
  xbase::LibraryShutdown(context);
  // The table is closed by now, so the entries come from the .MDX as it stands on disk. The bare
  // name works because the directory change lasts until the function returns.
  if (contents.open_status == xbase::kOk) ReadIndexEntries(base + ".MDX", &contents);
  return contents;
}

namespace {

void CheckIndexAgainstRecords(const TableContents& contents, std::vector<std::string>* problems) {
  // The map points into contents.records, so that vector must stay unchanged while the map is in
  // use.
  std::map<long, const Record*> by_number;
  for (const Record& record : contents.records) by_number[record.number] = &record;
  std::map<long, int> times_indexed;
  for (std::size_t i = 0; i < contents.index.size(); ++i) {
    const IndexEntry& entry = contents.index[i];
    // Each entry is compared with the one before it. Equal keys need rising record numbers, so the
    // same entry twice in a row is reported as out of order as well as indexed 2 times.
    if (i > 0) {
      const IndexEntry& before = contents.index[i - 1];
      // Keys compare with their blanks, which sort below every other character
      // used in a number.
      if (entry.key < before.key || (entry.key == before.key && entry.record <= before.record))
        problems->push_back("index out of order at " + entry.key + " record " +
                            std::to_string(entry.record));
    }
    auto record = by_number.find(entry.record);
    if (record == by_number.end()) {
      problems->push_back("index key " + entry.key + " names record " +
                          std::to_string(entry.record) + ", which does not exist");
      continue;
    }
    if (record->second->phone != entry.key)
      problems->push_back("index key " + entry.key + " names record " +
                          std::to_string(entry.record) + ", which holds " + record->second->phone);
    // An entry with the wrong key still counts here, so such a record is reported for its key and
    // not also as missing.
    ++times_indexed[entry.record];
  }
  for (const Record& record : contents.records) {
    // Deleted records are not counted: they may be in the index or not.
    if (record.deleted) continue;
    // A record the index does not mention gets 0 from the map's operator[].
    int times = times_indexed[record.number];
    if (times != 1)
      problems->push_back("record " + std::to_string(record.number) + " (" + record.phone +
                          ") is in the index " + std::to_string(times) + " times");
  }
}

void CheckSeeks(const std::string& dir, const std::string& base, const TableContents& contents,
                std::vector<std::string>* problems) {
  ScopedChdir here(dir);
  xbase::Context* context = xbase::LibraryInit();
  ApplyProgramSettings(*context);
  {
    xbase::Table table(*context);
    int status = BBSDATABASE::OpenWithIndex(*context, table, (base + ".DBF").c_str(), BbsTags);
    for (const Record& record : contents.records) {
      if (status != xbase::kOk) break;
      // Deleted records need not be found, and an empty number gives no key to seek.
      if (record.deleted || record.phone.empty()) continue;
      int found = table.SeekKey(record.phone.c_str());
      xbase::Field* phone = table.FieldByNumber(1);
      // The number found is compared and not the record number, so with duplicate numbers any
      // record that holds the key will do.
      std::string got = phone ? TrimRight(std::string(phone->Data(), phone->Length())) : "";
      if (found != xbase::kOk || got != record.phone)
        problems->push_back("seek " + record.phone + " gives status " + std::to_string(found) +
                            " on " + got);
    }
    table.CloseTable();
  }
  xbase::LibraryShutdown(context);
}

void CheckIndependentReaders(const std::string& dir, const std::string& base,
                             const TableContents& contents, std::vector<std::string>* problems) {
  std::string error;
  std::vector<Record> perl = ReadWithPerl(dir, base + ".DBF", &error);
  if (!error.empty()) problems->push_back("Perl XBase: " + error);
  // Number, deletion mark and telephone number are compared pairwise in record order; the raw
  // bytes are not, since the Perl reader does not supply them.
  bool same = perl.size() == contents.records.size();
  for (std::size_t i = 0; same && i < perl.size(); ++i)
    same = perl[i].number == contents.records[i].number &&
           perl[i].deleted == contents.records[i].deleted &&
           perl[i].phone == contents.records[i].phone;
  if (!same) problems->push_back("Perl XBase reads other records than our library");

  std::vector<IndexEntry> dumped = ReadIndexWithPerl(dir, base + ".MDX", &error);
  if (!error.empty()) problems->push_back("index_dump: " + error);
  if (dumped != contents.index)
    problems->push_back("index_dump lists other entries than our index walk");

  std::vector<std::string> numbers = ReadNumbersWithDbfread(dir, base + ".DBF", &error);
  if (!error.empty()) problems->push_back("dbfread: " + error);
  if (numbers != contents.NumbersInUse())
    problems->push_back("dbfread reads other numbers than our library");

  if (!testcommon::MdxCheckOrSkip()) return;
  // Receives the checker's output, of which a failure report keeps the first 1000 characters.
  std::string structure;
  if (!Capture("cd '" + dir + "' && /usr/bin/python3 " VALKR_SHARED_DIR "/tools/mdxcheck.py " +
                   base + ".DBF " + base + ".MDX NUMMER 2>&1",
               &structure))
    problems->push_back("mdxcheck.py: " + structure.substr(0, 1000));
}

}  // namespace

std::vector<std::string> CheckConsistency(const std::string& dir, const std::string& base,
                                          bool independent, TableContents* contents_out) {
  std::vector<std::string> problems;
  TableContents contents = ReadOwn(dir, base);
  // The caller gets the contents even when the table did not open; open_status then tells why the
  // lists are empty.
  if (contents_out != nullptr) *contents_out = contents;
  // The other checks need an open table, so this one problem is returned alone.
  if (contents.open_status != xbase::kOk) {
    problems.push_back(base + ".DBF does not open: status " + std::to_string(contents.open_status));
    return problems;
  }
  CheckIndexAgainstRecords(contents, &problems);
  CheckSeeks(dir, base, contents, &problems);
  if (independent) CheckIndependentReaders(dir, base, contents, &problems);
  return problems;
}

std::vector<Record> ReadWithPerl(const std::string& dir, const std::string& dbf,
                                 std::string* error) {
  error->clear();
  std::string output;
  // The shell gets the Perl program between single quotes, so the program itself must not contain
  // one. Perl counts records from 0, hence $i + 1; a line reads number, tab, 0 or 1, tab,
  // telephone number.
  std::string command =
      "cd '" + dir +
      "' && perl -MXBase -e '"
      "my $t = XBase->new(name => $ARGV[0], ignorememo => 1) or die XBase->errstr;"
      "for my $i (0 .. $t->last_record) {"
      "  my ($deleted, $phone) = $t->get_record($i, \"TELEFOONNR\");"
      "  die $t->errstr unless defined $deleted;"
      "  $phone = \"\" unless defined $phone; $phone =~ s/ +$//;"
      "  print $i + 1, \"\\t\", $deleted ? 1 : 0, \"\\t\", $phone, \"\\n\"; }' " +
      dbf + " 2>&1";
  std::vector<Record> records;
  // Because of 2>&1, the output of a failed command holds the error message, which becomes *error.
  if (!Capture(command, &output)) {
    *error = output;
    return records;
  }
  for (const std::string& line : Lines(output)) {
    std::size_t tab1 = line.find('\t');
    std::size_t tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) {
      *error = "unexpected line " + line;
      // A bad line is skipped and the rest still read; *error keeps the last bad one.
      continue;
    }
    Record record;
    record.number = std::atol(line.substr(0, tab1).c_str());
    record.deleted = line.substr(tab1 + 1, tab2 - tab1 - 1) == "1";
    record.phone = line.substr(tab2 + 1);
    records.push_back(record);
  }
  return records;
}

std::vector<IndexEntry> ReadIndexWithPerl(const std::string& dir, const std::string& mdx,
                                          std::string* error) {
  error->clear();
  std::string output;
  std::vector<IndexEntry> entries;
  if (!Capture("cd '" + dir + "' && index_dump " + mdx + " NUMMER 2>&1", &output)) {
    *error = output;
    return entries;
  }
  // Each line is the key, a blank and the record number.
  for (const std::string& line : Lines(output)) {
    // The last blank is the separator, since the key may hold blanks itself: "010-1234567 42"
    // gives key 010-1234567 and record 42.
    std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos) {
      *error = "unexpected line " + line;
      continue;
    }
    entries.push_back({TrimRight(line.substr(0, blank)), std::atol(line.c_str() + blank + 1)});
  }
  return entries;
}

std::vector<std::string> ReadNumbersWithDbfread(const std::string& dir, const std::string& dbf,
                                                std::string* error) {
  error->clear();
  std::string output;
  std::vector<std::string> numbers;
  // dbfread leaves out deleted records by itself, which is why the result is compared with
  // NumbersInUse. The line breaks are part of the Python program, and a missing value is printed
  // as an empty line so that the counts still match.
  std::string command =
      "cd '" + dir +
      "' && /usr/bin/python3 -c '"
      "import sys\n"
      "from dbfread import DBF\n"
      "for r in DBF(sys.argv[1], encoding=\"cp437\", char_decode_errors=\"replace\"):\n"
      "    print(r[\"TELEFOONNR\"] or \"\")\n' " +
      dbf + " 2>&1";
  if (!Capture(command, &output)) {
    *error = output;
    return numbers;
  }
  for (const std::string& line : Lines(output)) numbers.push_back(TrimRight(line));
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Keeps failure messages short: 23 lines give the first 20 and then "... and 3 more".
std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < 20; ++i) text += lines[i] + "\n";
  if (lines.size() > 20) text += "... and " + std::to_string(lines.size() - 20) + " more\n";
  return text;
}

}  // namespace reliability
