#include "driver/run.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "driver/plan.h"
#include "driver/screens.h"
#include "lists/bbslijst.h"
#include "lists/list_texts.h"
#include "xbase/file.h"
#include "xbase/table.h"

namespace driver {

namespace {

// A killed run loses nothing either way; VALKR_SYNC=1 also makes the tables
// wait for the disk where the order of their writes matters, for machines
// that may lose power.
bool DiskSyncAsked() {
  const char* value = std::getenv("VALKR_SYNC");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Every open builds the index from the records, so equal numbers stand
// side by side in the walk without deleting BBS.MDX first.
void ScanDuplicates(const RunPlan& plan) { EnsureDatabase().FindDuplicates(!plan.find_duplicates); }

void ScanInvalidNumbers(const RunPlan& plan) {
  EnsureDatabase().FindInvalidNumbers(!plan.find_invalid);
}

void PurgeByDate(const RunPlan& plan) {
  EnsureDatabase().Purge(plan.purge_date.c_str(), plan.purge_move);
}

void ShutDown() {
  delete Database;
  Database = nullptr;
  xbase::LibraryShutdown(LibraryContext);
  LibraryContext = nullptr;
}

void PrintScreen(const RunPlan& plan) {
  if (plan.help) {
    PrintHelpScreen(console::Out());
  } else if (plan.revision) {
    PrintRevisionScreen(console::Out());
  }
}

// The work of a plan that asks for no screen, from the banner to "Klaar.".
void RunWork(const RunPlan& plan) {
  console::HideCursor();
  PrintBanner(console::Out());
  if (plan.DuplicateScan()) ScanDuplicates(plan);
  if (plan.InvalidNumberScan()) ScanInvalidNumbers(plan);
  for (const std::string& file_name : plan.list_files) {
    ImportListFile(file_name.c_str(), plan.all_nodes);
  }
  static_assert(kMaxListFiles == 20, "the text of a surplus list file names the limit");
  for (const std::string& file_name : plan.surplus_list_files) {
    ReportListNotRead(file_name.c_str(), listtext::kTooManyLists);
  }
  if (plan.PurgeByDate()) PurgeByDate(plan);
  if (plan.local_area_code != 0) EnsureDatabase().ListLocal(plan.local_area_code);
  if (plan.full_list) EnsureDatabase().ListAll();
  // Closed here so that a table that cannot be written at its close is
  // told before "Klaar.".
  if (Database != nullptr) Database->Close();
  (console::Err() << "Klaar.").EndLine();
  console::ShowCursor();
}

}  // namespace

int Main(int argc, char** argv) {
  console::Initialise();
  const RunPlan plan = ParseArguments(argc, argv);
  LibraryContext = xbase::LibraryInit();
  if (LibraryContext != nullptr) {
    ApplyProgramSettings(*LibraryContext, DiskSyncAsked());
    if (!plan.AskedForScreen()) RunWork(plan);
    ShutDown();
  }
  PrintScreen(plan);
  console::FlushAll();
  return console::RunFailed() ? 1 : 0;
}

}  // namespace driver
