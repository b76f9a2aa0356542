// What the import of list files says to the user, in one place: the lines
// around every file, and why a file named on the command line is not read.
#ifndef VALKR_LISTS_LIST_TEXTS_H_
#define VALKR_LISTS_LIST_TEXTS_H_

namespace listtext {

// "Inlezen: x" before a file, "3 BBS'n ingelezen, 1 nieuwe." after it.
constexpr char kReading[] = "Inlezen: ";
constexpr char kEntriesRead[] = " BBS'n ingelezen, ";
constexpr char kNewRecords[] = " nieuwe.\n";

// On standard error, one line a file: "Kan lijst "x" niet lezen: het
// bestand bestaat niet."  A file that failed part-way is "niet verder"
// read; one that is refused is "niet ingelezen".
constexpr char kCannotRead[] = "Kan lijst \"";
constexpr char kCannotReadCause[] = "\" niet lezen: ";
constexpr char kCannotReadOnCause[] = "\" niet verder lezen: ";
constexpr char kNotRead[] = "Lijst \"";
constexpr char kNotReadCause[] = "\" niet ingelezen: ";
constexpr char kCauseEnd[] = ".";

// The causes beyond a system error number (ErrorCauseText words those).
// "... niet ingelezen: het is BBS.DBF, een bestand van het programma zelf."
constexpr char kOwnFileBefore[] = "het is ";
constexpr char kOwnFileAfter[] = ", een bestand van het programma zelf";
constexpr char kTooManyLists[] = "er worden niet meer dan 20 lijsten per keer ingelezen";

}  // namespace listtext

#endif  // VALKR_LISTS_LIST_TEXTS_H_
