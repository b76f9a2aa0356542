// Helpers for the index tests: scratch folders, a minimal .DBF beside an
// index (the independent checkers want one), the readers we did not write
// (index_dump, mdxcheck.py), and a walk of one tag.
#ifndef VALKR_TESTS_XBASE_MDX_UTIL_H_
#define VALKR_TESTS_XBASE_MDX_UTIL_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/file_bytes.h"
#include "common/shared_files.h"
#include "xbase/mdx.h"

namespace mdxtest {

using Entries = std::vector<std::pair<std::string, std::uint32_t>>;

struct DbfField {
  std::string name;
  char type;
  int length;
};

std::string ScratchDir();
std::string SharedPath(const std::string& relative);  // in the shared folder
using testcommon::FileExists;
using testcommon::ReadFile;
using testcommon::WriteFile;

// records: each the field bytes back to back (without the deletion flag).
void WriteMinimalDbf(const std::string& path, const std::vector<DbfField>& fields,
                     const std::vector<std::string>& records);

// Output of a command and its exit status.
std::string RunCommand(const std::string& command, int* exit_status);
// The entries index_dump lists for a tag, keys of key_length bytes.
Entries IndexDump(const std::string& mdx_path, const std::string& tag, int key_length);
// mdxcheck.py's verdict: empty when the index is sound, else its report.
std::string MdxCheckProblems(const std::string& dbf_path, const std::string& mdx_path);

// The values of one field of a .DBF, record by record (raw bytes).
std::vector<std::string> DbfColumn(const std::string& dbf_path, const std::string& field);

// Every entry of a tag, First then Next to the end.
Entries Walk(xbase::MdxTag* tag);

// A key of length bytes: text blank-padded.
std::string PadKey(const std::string& text, int length);

}  // namespace mdxtest

#endif  // VALKR_TESTS_XBASE_MDX_UTIL_H_
