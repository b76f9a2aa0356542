#include "driver/run.h"

#include <cstdio>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "driver/screens.h"
#include "lists/bbslijst.h"
#include "xbase/table.h"

namespace driver {

namespace {

// Deleted before the duplicate scan opens the table, so that the open builds
// the index afresh from the records and equal numbers stand side by side.
constexpr char kIndexFile[] = "BBS.MDX";

void ApplyLibrarySettings(xbase::Context& context) {
  xbase::AutoOpenIndex(context, false);
  xbase::ReportOpenFailure(context, false);
  xbase::SafeCreate(context, false);
  xbase::LockRetries(context, 2);
}

void ScanDuplicates(const RunPlan& plan) {
  std::remove(kIndexFile);  // absent is fine
  EnsureDatabase().FindDuplicates(!plan.find_duplicates);
}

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

}  // namespace

void RunWork(const RunPlan& plan) {
  console::HideCursor();
  PrintBanner(console::Out());
  if (plan.DuplicateScan()) ScanDuplicates(plan);
  if (plan.InvalidNumberScan()) ScanInvalidNumbers(plan);
  for (const std::string& file_name : plan.list_files) {
    ImportListFile(file_name.c_str(), plan.all_nodes);
  }
  if (plan.PurgeByDate()) PurgeByDate(plan);
  if (plan.local_area_code != 0) EnsureDatabase().ListLocal(plan.local_area_code);
  if (plan.full_list) EnsureDatabase().ListAll();
  (console::Err() << "Klaar.").EndLine();
  console::ShowCursor();
}

int Main(int argc, char** argv) {
  console::Initialise();
  const RunPlan plan = ParseArguments(argc, argv);
  LibraryContext = xbase::LibraryInit();
  if (LibraryContext != nullptr) {
    ApplyLibrarySettings(*LibraryContext);
    if (!plan.AskedForScreen()) RunWork(plan);
    ShutDown();
  }
  PrintScreen(plan);
  console::FlushAll();
  return 0;
}

}  // namespace driver
