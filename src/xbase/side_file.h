// The small files a table keeps beside itself while it works (the journal
// of its appends, that of a pack): opened with plain system calls, which the
// file layer's counted faults leave alone, and mapped whole, so that a word
// stored in them is in the system's cache at once and a kill sees the old
// word or the new one.  Their own reads and writes by system call are here
// too.
#ifndef VALKR_XBASE_SIDE_FILE_H_
#define VALKR_XBASE_SIDE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace xbase {

// open(2) with close-on-exec, tried again when interrupted; errno-style.
int OpenSideFile(const std::string& path, int flags, int* fd);
// Takes the blocks of the file's first size bytes, so that a full disk
// refuses the file here instead of failing a store into the mapping later,
// and maps them, shared, for reading and writing; errno-style.
int ReserveAndMap(int fd, std::size_t size, char** map);
// All of size bytes read from offset; EIO when the file ends first.
int ReadWholeAt(int fd, std::uint64_t offset, void* data, std::size_t size);
// All of two runs of bytes written one after the other from offset (b may
// be empty, not null).  The append journal's writer thread calls it with a descriptor
// of its own: the table's File is the other thread's.
int WriteTwoAt(int fd, std::uint64_t offset, const char* a, std::size_t a_size, const char* b,
               std::size_t b_size);

}  // namespace xbase

#endif  // VALKR_XBASE_SIDE_FILE_H_
