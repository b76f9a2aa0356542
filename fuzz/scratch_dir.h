// A private working folder for one fuzz target: the program reads and writes
// its files by bare name in the current directory, so each target moves into
// a fresh folder under /tmp and empties it before every input.
#ifndef VALKR_FUZZ_SCRATCH_DIR_H_
#define VALKR_FUZZ_SCRATCH_DIR_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string& ScratchPath() {
  static std::string path;
  return path;
}

inline void RemoveScratchFiles() {
  DIR* dir = opendir(".");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") unlink(name.c_str());
  }
  closedir(dir);
}

inline void RemoveScratchDir() {
  if (ScratchPath().empty() || chdir(ScratchPath().c_str()) != 0) return;
  RemoveScratchFiles();
  if (chdir("/") == 0) rmdir(ScratchPath().c_str());
}

// Creates the folder and makes it the current directory; aborts when that is
// impossible, since every input would then test nothing.  A memory file
// system is taken when there is one: the library syncs its files, which on
// a disk costs more than the rest of an input. 
inline void EnterScratchDir(const char* target) {
  struct stat shm;
  bool memory =
      stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0;
  std::string pattern = std::string(memory ? "/dev/shm" : "/tmp") + "/valkr-" + target + "-XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (made == nullptr || chdir(made) != 0) {
    std::perror("scratch folder");
    std::abort();
  }
  ScratchPath() = made;
  std::atexit(RemoveScratchDir);
}

inline bool WriteFile(const char* name, const unsigned char* data, std::size_t size) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < size) {
    ssize_t put = write(fd, data + written, size - written);
    if (put <= 0) break;
    written += static_cast<std::size_t>(put);
  }
  close(fd);
  return written == size;
}

}  // namespace fuzz

#endif  // VALKR_FUZZ_SCRATCH_DIR_H_
