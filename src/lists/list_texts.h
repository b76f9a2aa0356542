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

// The causes.
constexpr char kMissing[] = "het bestand bestaat niet";
constexpr char kNotAFolder[] = "een deel van de naam is geen map";
constexpr char kFolder[] = "het is een map";
constexpr char kNoPermission[] = "geen toestemming om het te lezen";
constexpr char kLinkLoop[] = "te veel symbolische koppelingen achter elkaar";
constexpr char kNameTooLong[] = "de naam is te lang";
constexpr char kReadError[] = "fout bij het lezen van het bestand";
constexpr char kTooManyOpen[] = "te veel bestanden open";
constexpr char kNoMemory[] = "te weinig geheugen";
constexpr char kNoDevice[] = "het apparaat is er niet";
constexpr char kTooLarge[] = "het bestand is te groot";
constexpr char kSystemError[] = "systeemfout ";  // and the number
// "... niet ingelezen: het is BBS.DBF, een bestand van het programma zelf."
constexpr char kOwnFileBefore[] = "het is ";
constexpr char kOwnFileAfter[] = ", een bestand van het programma zelf";
constexpr char kTooManyLists[] = "er worden niet meer dan 20 lijsten per keer ingelezen";

}  // namespace listtext

#endif  // VALKR_LISTS_LIST_TEXTS_H_
