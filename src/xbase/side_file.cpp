#include "xbase/side_file.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

namespace xbase {

int OpenSideFile(const std::string& path, int flags, int* fd) {
  do {
    *fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (*fd < 0 && errno == EINTR);
  return *fd < 0 ? errno : 0;
}

int ReserveAndMap(int fd, std::size_t size, char** map) {
  int error;
  do {
    error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (error == EINTR);
  if (error != 0) return error;
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return errno;
  *map = static_cast<char*>(mapped);
  return 0;
}

}  // namespace xbase
