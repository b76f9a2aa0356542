// The failures of the table work told to the user: the table library
// records what failed and why; the program words it in Dutch, on standard
// error, before "Klaar.", and the run ends with exit status 1.
#include <cerrno>
#include <string>

#include "database/bbsdatabase.h"
#include "xbase/failure.h"
#include "xbase/file.h"

namespace {

constexpr const char* kWorkSkippedText = "De rest van het werk aan de database wordt overgeslagen.";

// The production index beside a table: its name with .MDX for .DBF.
std::string IndexOf(const std::string& table) {
  const std::size_t dot = table.rfind('.');
  const bool lower = dot != std::string::npos && dot + 1 < table.size() && table[dot + 1] == 'd';
  return (dot == std::string::npos ? table : table.substr(0, dot)) + (lower ? ".mdx" : ".MDX");
}

// What failed, by the status the library returned.
std::string WhatFailed(int status, const std::string& file) {
  switch (status) {
    case xbase::kLocked:
      return file + " is in gebruik door een ander programma";
    case xbase::kNotOpened:
    case xbase::kErrorOpen:
      return file + " kan niet worden geopend";
    case xbase::kTagNotFound:
      // The index is made again from the records when it is not there.
      return "de index van " + file + " heeft geen tag NUMMER (verwijder " + IndexOf(file) +
             ", dan maakt de volgende run hem opnieuw)";
    case xbase::kOtherFields:
      return "de velden van \"" + file +
             "\" zijn niet die van de BBS-database; het bestand wordt niet gebruikt";
    case xbase::kErrorCreate:
      return file + " kan niet worden gemaakt";
    case xbase::kErrorRead:
      return file + " kan niet worden gelezen";
    case xbase::kErrorWrite:
      return file + " kan niet worden geschreven";
    case xbase::kErrorRename:
      return file + " kan niet op zijn plaats worden gezet";
    case xbase::kErrorSync:
      return file + " kan niet op de schijf worden vastgelegd";
    case xbase::kErrorDataFormat:
      return file + " is beschadigd of geen dBASE IV-tabel";
    case xbase::kErrorField:
      return file + " heeft een veld dat dBASE IV niet kent";
    case xbase::kErrorIndexFormat:
      return "de index " + file + " is beschadigd";
    case xbase::kErrorKeyExpression:
      return "de index " + file + " heeft een ongeldige tag";
    case xbase::kOutOfMemory:
      return "te weinig geheugen voor " + file;
    default:
      return file + ": fout " + std::to_string(status);
  }
}

// Where the library gives no system cause for a file it could not open or
// write, the file itself tells: opened as the library opens it.
int ErrorOfOpenForWriting(const std::string& file) {
  xbase::File probe;
  return probe.OpenReadWrite(file);
}

}  // namespace

std::string ErrorCauseText(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT  // Windows has no quotas of this kind
    case EDQUOT:
#endif
      return "schijf vol";
    case EFBIG:
    case EOVERFLOW:
      return "bestand te groot";
    case EACCES:
    case EPERM:
      return "geen toestemming";
    case EROFS:
      return "alleen te lezen";
    case EISDIR:
      return "het is een map";
    case ENOENT:
      return "het bestand bestaat niet";
    case ENOTDIR:
      return "een deel van de naam is geen map";
    case ELOOP:
      return "te veel symbolische koppelingen achter elkaar";
    case ENAMETOOLONG:
      return "de naam is te lang";
    case EIO:
      return "lees- of schrijffout van de schijf";
    case EWOULDBLOCK:
      return "in gebruik door een ander programma";
    case EMFILE:
    case ENFILE:
      return "te veel open bestanden";
    case ENOMEM:
      return "te weinig geheugen";
    case ENXIO:
    case ENODEV:
      return "het apparaat is er niet";
    case ESPIPE:
      // A pipe or a device under a table's name: no place to read at.
      return "het is geen gewoon bestand";
    default:
      return "systeemfout " + std::to_string(error);
  }
}

std::string FailureText(const xbase::Failure& failure) {
  int error = failure.error;
  if (error == 0 && (failure.status == xbase::kNotOpened || failure.status == xbase::kErrorWrite))
    error = ErrorOfOpenForWriting(failure.file);
  std::string text = WhatFailed(failure.status, failure.file);
  if (error != 0 && failure.status != xbase::kLocked) text += ": " + ErrorCauseText(error);
  text += ".";
  text[0] = static_cast<char>(text[0] >= 'a' && text[0] <= 'z' ? text[0] - 'a' + 'A' : text[0]);
  return text;
}

void BBSDATABASE::TellFailure(int status, const char* file_name) {
  xbase::Failure failure = xbase::FirstFailureWithStatus(status);
  // A status that the library returns without a failure of its own (a
  // refused lock, a file that is not there to open) is the file's.
  if (failure.status != status) failure = xbase::Failure{file_name, status, 0, ""};
  xbase::ClearFailure();
  (console::Err() << FailureText(failure)).EndLine();
  console::MarkRunFailed();
}

void BBSDATABASE::StopOnFailure(int status, const char* file_name) {
  Status = status;
  TellFailure(status, file_name);
  TellWorkSkipped();
}

void BBSDATABASE::TellWorkSkipped() { (console::Err() << kWorkSkippedText).EndLine(); }
