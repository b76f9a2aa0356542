/*
 * Wraps the system calls on side files so that each function returns 0 or an errno value. Opens,
 * reservations, reads and writes interrupted by a signal are tried again, and short transfers go
 * on from where they stopped.
 */
#include "xbase/side_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace xbase {

int OpenSideFile(const std::string& path, int flags, int* fd) {
  do {
    *fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (*fd < 0 && errno == EINTR);
  return *fd < 0 ? errno : 0;
}

// On failure *map keeps its old value, and closing or deleting the file is left to the caller.
int ReserveAndMap(int fd, std::size_t size, char** map) {
  int error;
  do {
    // posix_fallocate returns its error instead of setting errno.
    error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (error == EINTR);
  if (error != 0) return error;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return errno;
  *map = static_cast<char*>(mapped);
  return 0;
}

int ReadWholeAt(int fd, std::uint64_t offset, void* data, std::size_t size) {
  char* out = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

int WriteTwoAt(int fd, std::uint64_t offset, const char* a, std::size_t a_size, const char* b,
               std::size_t b_size) {
  while (a_size + b_size > 0) {
    iovec vectors[2] = {{const_cast<char*>(a), a_size}, {const_cast<char*>(b), b_size}};
    // A first run that is used up is left out of the call.
    const int first = a_size > 0 ? 0 : 1;
    const ssize_t put = ::pwritev(fd, vectors + first, 2 - first, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    auto done = static_cast<std::size_t>(put);
    offset += done;
    // A short write is charged to a first: of 10 and 20 bytes with 14 written, a is finished and b
    // has 16 left.
    const std::size_t from_a = std::min(done, a_size);
    a += from_a;
    a_size -= from_a;
    done -= from_a;
    b += done;
    b_size -= done;
  }
  return 0;
}

}  // namespace xbase
