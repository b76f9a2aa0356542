// The small files a table keeps beside itself while it works (the journal
// of its appends, that of a pack): opened with plain system calls, which the
// file layer's counted faults leave alone, and mapped whole, so that a word
// stored in them is in the system's cache at once and a kill sees the old
// word or the new one.
#ifndef VALKR_XBASE_SIDE_FILE_H_
#define VALKR_XBASE_SIDE_FILE_H_

#include <cstddef>
#include <string>

namespace xbase {

// open(2) with close-on-exec, tried again when interrupted; errno-style.
int OpenSideFile(const std::string& path, int flags, int* fd);
// Takes the blocks of the file's first size bytes, so that a full disk
// refuses the file here instead of failing a store into the mapping later,
// and maps them, shared, for reading and writing; errno-style.
int ReserveAndMap(int fd, std::size_t size, char** map);

}  // namespace xbase

#endif  // VALKR_XBASE_SIDE_FILE_H_
