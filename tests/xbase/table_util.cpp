/*
 * Gives the table tests their files, their outside readers and their usual way of opening a table.
 * Files are compared and copied as whole byte strings, while the outside readers go through a
 * shell, with paths and tags passed as quoted words. Two classes tie an outside resource to a
 * scope: a temporary folder, and file descriptor 2 redirected into a temporary file.
 */
#include "table_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "console/console.h"

namespace tableutil {

// mkdtemp fills in the X's in pattern itself and returns that array, or null on failure. The
// fallback is /tmp itself, a value the destructor tests for so that the shared folder is not
// emptied.
ScratchDir::ScratchDir() {
  char pattern[] = "/tmp/valkr-table-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  path_ = made ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (path_ != "/tmp") std::filesystem::remove_all(path_, ignored);
}

std::size_t HeaderLength(const std::string& dbf_bytes) {
  return testcommon::DbfHeaderLength(dbf_bytes);
}

bool SameBytes(const std::string& a_path, const std::string& b_path) {
  return ReadFile(a_path) == ReadFile(b_path);
}

// At a 100 Hz clock a tick lasts 10 ms, so 25 ms spans at least two.
void WaitForTheFileClockToMove() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }

void CopyFile(const std::string& from, const std::string& to) {
  WriteFile(to, ReadFile(from));
  ::chmod(to.c_str(), 0644);
}

std::string Run(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return output;
  }
  char buffer[4096];
  // Reading to end of file before pclose lets the command finish writing without a broken pipe.
  // Appending by count keeps zero bytes in the output.
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int result = ::pclose(pipe);
  // pclose returns a wait status, not an exit code. A shell ended by a signal gives -1, the same
  // value as a failed popen.
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

// Within single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string DbfReadRecords(const std::string& path, const char* encoding) {
  // Debian's own Python carries dbfread; the one first on PATH may not.
  const std::string script =
      "import sys, dbfread\n"
      "t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2], char_decode_errors='replace')\n"
      "for r in t:\n"
      "    print('|'.join('' if v is None else str(v) for v in r.values()))\n";
  // Joining standard error to the output puts a Python traceback in the returned text, where a
  // failed comparison shows it.
  return Run("/usr/bin/python3 -c " + Quote(script) + " " + Quote(path) + " " + encoding + " 2>&1");
}

std::string IndexDump(const std::string& mdx_path, const std::string& tag) {
  return Run("index_dump " + Quote(mdx_path) + " " + Quote(tag) + " 2>&1");
}

CapturedErr::CapturedErr() {
  char pattern[] = "/tmp/valkr-err-XXXXXX";
  const int fd = ::mkstemp(pattern);
  path_ = pattern;
  // Flushed before descriptor 2 is replaced, so text already pending goes to the old target and
  // not into the capture.
  console::FlushAll();
  saved_ = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
  console::Reinitialise();
  running_ = true;
}

CapturedErr::~CapturedErr() { Stop(); }

// May be called more than once: the first call restores descriptor 2 and stores the text, later
// ones return that text. The flush must come before the restoring dup2, or pending output would
// miss the file.
std::string CapturedErr::Stop() {
  if (!running_) return text_;
  console::FlushAll();
  ::dup2(saved_, 2);
  ::close(saved_);
  console::Reinitialise();
  running_ = false;
  text_ = ReadFile(path_);
  ::unlink(path_.c_str());
  return text_;
}

ProgramContext::ProgramContext() {
  xbase::AutoOpenIndex(context, false);
  xbase::ReportOpenFailure(context, false);
  xbase::SafeCreate(context, false);
  xbase::LockRetries(context, 2);
}

// A negative result from OpenIndex is passed on as an error; a positive one leads to building the
// index from tags. The first entry of tags becomes the selected order, so the list must not be
// empty. An empty table counts as success, because kEndOfTable from GoTop is turned into 0.
int OpenWithIndex(xbase::Table& table, const std::string& path, const xbase::TagSpec* tags) {
  int r = table.OpenTable(path.c_str());
  if (r != 0) return r;
  r = table.OpenIndex();
  if (r < 0) return r;
  if (r != 0) r = table.CreateIndex(tags);
  if (r != 0) return r;
  xbase::Tag* tag = table.FindTag(tags[0].name);
  if (tag == nullptr) return xbase::kTagNotFound;
  table.SelectTag(tag);
  r = table.GoTop();
  return r == xbase::kEndOfTable ? 0 : r;
}

const xbase::FieldSpec kPhoneFields[] = {{"TELEFOONNR", 'C', 16, 0}, {"NAAM", 'C', 25, 0},
                                         {"SEEN", 'D', 8, 0},        {"AANTAL", 'N', 5, 0},
                                         {"ACTIEF", 'L', 1, 0},      {nullptr, 0, 0, 0}};
const xbase::TagSpec kPhoneTags[] = {{"NUMMER", "TELEFOONNR", "", 0, 0},
                                     {nullptr, nullptr, nullptr, 0, 0}};
const xbase::FieldSpec kWideFields[] = {{"TELEFOONNR", 'C', 16, 0},
                                        {"NAAM", 'C', 254, 0},
                                        {"VULLING1", 'C', 254, 0},
                                        {"VULLING2", 'C', 254, 0},
                                        {nullptr, 0, 0, 0}};

std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string FieldText(xbase::Table& table, int number) {
  xbase::Field* field = table.FieldByNumber(number);
  return field ? std::string(field->Data(), static_cast<std::size_t>(field->Length())) : "";
}

// The field must exist, since the pointer is used directly; FieldText instead gives an empty
// string for a null one.
void SetField(xbase::Table& table, int number, const std::string& text) {
  xbase::AssignText(*table.FieldByNumber(number), text.c_str());
}

}  // namespace tableutil
