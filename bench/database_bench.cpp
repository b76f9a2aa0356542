// Times the BBS database commands on a large table.  Usage:
//   database_bench generate DIR COUNT   a BBS.DBF of COUNT records, then its index
//   database_bench OP DIR               OP: list, local, duplicates, duplicates-rebuild
//                                       (BBS.MDX deleted and built again first, as /FD
//                                       does), invalid, purge
//                                       (purge removes the records before 01/01/1996)
// Every run appends "OP seconds" to DIR/timing.txt; the command's own output
// goes to standard output and standard error as in the program.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "xbase/table.h"

namespace {

using Clock = std::chrono::steady_clock;

void SetUpLibrary() {
  LibraryContext = xbase::LibraryInit();
  if (LibraryContext == nullptr) std::exit(1);
  ApplyProgramSettings(*LibraryContext);
}

void ShutDownLibrary() {
  delete Database;
  Database = nullptr;
  xbase::LibraryShutdown(LibraryContext);
  LibraryContext = nullptr;
}

void RecordTiming(const char* operation, double seconds) {
  std::FILE* file = std::fopen("timing.txt", "a");
  if (file == nullptr) return;
  std::fprintf(file, "%s %.3f\n", operation, seconds);
  std::fclose(file);
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Field offsets inside a raw record (after the deletion mark).
int FieldOffset(int number) {
  int offset = 1;
  for (int i = 0; i + 1 < number; ++i) offset += BbsFields[i].length;
  return offset;
}

void Put(char* record, int number, const char* text) {
  int length = BbsFields[number - 1].length;
  int size = static_cast<int>(std::strlen(text));
  std::memcpy(record + FieldOffset(number), text,
              static_cast<std::size_t>(size < length ? size : length));
}

// Distinct valid numbers in a scattered order, names in some of the
// per-source fields, LAST_DATE spread over 1994 to 1997.
int Generate(long count) {
  Clock::time_point start = Clock::now();
  std::remove("BBS.DBF");
  std::remove("BBS.MDX");
  xbase::Table table(*LibraryContext);
  if (table.CreateTable("BBS.DBF", BbsFields, nullptr) != 0) return 1;
  unsigned long long state = 88172645463325252ull;
  const long stride = 7919;  // prime, so i * stride mod count visits every i once
  char text[64];
  for (long i = 0; i < count; ++i) {
    if (table.AppendStart() != 0) return 1;
    char* record = table.RecordBuffer();
    std::memset(record, ' ', static_cast<std::size_t>(table.RecordWidth()));
    long serial = (i * stride) % count;
    std::snprintf(text, sizeof text, "0%02ld-%07ld", 10 + serial % 90, serial / 90);
    Put(record, 1, text);
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::snprintf(text, sizeof text, "BBS nummer %ld", serial);
    Put(record, 2 + static_cast<int>(state % 5), text);  // one of the five name fields
    std::snprintf(text, sizeof text, "Sysop %ld", serial);
    Put(record, 8 + static_cast<int>((state >> 8) % 4), text);
    int year = 1994 + static_cast<int>((state >> 16) % 4);
    int month = 1 + static_cast<int>((state >> 24) % 12);
    int day = 1 + static_cast<int>((state >> 32) % 28);
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, month, day);
    Put(record, 39, text);
    table.SetChanged(true);
    if (table.Append() != 0) return 1;
  }
  if (table.CloseTable() != 0) return 1;
  RecordTiming("generate", SecondsSince(start));
  // The first open builds BBS.MDX from the records, as every open does.
  start = Clock::now();
  EnsureDatabase();
  RecordTiming("index", SecondsSince(start));
  return Database->Status == 0 ? 0 : 1;
}

int RunOperation(const std::string& operation) {
  // Every open builds the index from the records: "duplicates-rebuild"
  // times that open (here without a BBS.MDX, so that it is also written)
  // with the scan.
  Clock::time_point start = Clock::now();
  if (operation == "duplicates-rebuild") std::remove("BBS.MDX");
  EnsureDatabase();
  if (Database->Status != 0) return 1;
  if (operation != "duplicates-rebuild") start = Clock::now();
  if (operation == "list") {
    Database->ListAll();
  } else if (operation == "local") {
    Database->ListLocal(10);
  } else if (operation == "duplicates" || operation == "duplicates-rebuild") {
    Database->FindDuplicates(false);
  } else if (operation == "invalid") {
    Database->FindInvalidNumbers(false);
  } else if (operation == "purge") {
    Database->Purge("010196", false);
  } else {
    return 2;
  }
  console::FlushAll();
  RecordTiming(operation.c_str(), SecondsSince(start));
  return Database->Status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || chdir(argv[2]) != 0) {
    std::fprintf(
        stderr, "usage: database_bench generate|list|local|duplicates|invalid|purge DIR [COUNT]\n");
    return 2;
  }
  SetUpLibrary();
  std::string operation = argv[1];
  int result = operation == "generate" ? Generate(argc > 3 ? std::atol(argv[3]) : 1000000)
                                       : RunOperation(operation);
  Clock::time_point start = Clock::now();
  ShutDownLibrary();
  if (operation == "purge") RecordTiming("close", SecondsSince(start));
  console::FlushAll();
  return result;
}
