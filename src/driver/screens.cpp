/*
 * Writes the start banner, the help screen and the revision screen to the stream it is given. The
 * texts come from RevisionInfo, ContactInfo and the option lines below, and nothing is kept
 * between calls. The help screen ends with a contact box, whose edges and lines share one inside
 * width so that the right bars line up.
 */
#include "driver/screens.h"

#include <cstring>
#include <string>

#include "driver/revision.h"

namespace driver {

namespace {

// Code page 437's single-line box characters.
constexpr char kTopLeft = '\xDA';
constexpr char kHorizontal = '\xC4';
constexpr char kTopRight = '\xBF';
constexpr char kVertical = '\xB3';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';

// Columns between the two vertical bars.
constexpr std::size_t kBoxInside = 53;

// Printed in this order, one per line. The parser has its own option table in plan.cpp, so a
// change there must be made here by hand. Continuation lines start with 12 blanks to stand under
// the descriptions.
const char* const kOptionLines[] = {
    "options:",
    "/Dddmmjj  : Delete alle BBS'n ouder dan de opgegeven datum, uit de database.",
    "/Bddmmjj  : Idem, maar de gedelete BBS'n worden naar de database BBSOLD.DBF",
    "            verplaatst.",
    "/C        : Cleanup: Verwijder records met gelijke telefoon nummers.",
    "/FD       : Find Double: Vindt records met gelijke telefoon nummers.",
    "/O        : Verwijder records met ongeldige telefoon nummers.",
    "/FO       : Vindt records met ongeldige telefoon nummers.",
    "/L        : Toont een lijst van alle in de database aanwezige BBS'en.",
    "/Nnnnn    : Toont een lijst van BBS'en in het basistarief gebied van het",
    "            opgegeven netnummer.",
    "/?        : Om deze informatie te tonen.",
    "/REV      : Voor de revisie Informatie.",
};

// 53 horizontal characters and two corners make a line of 55 columns, as wide as the box lines.
void PrintBoxEdge(console::Stream& out, char left, char right) {
  out << left << std::string(kBoxInside, kHorizontal) << right;
  out.EndLine();
}

// A blank, the label and the text, padded with blanks to the right bar.  The
// build keeps every text short enough to fit.
void PrintBoxLine(console::Stream& out, const char* label, const char* text) {
  std::string inside = std::string(" ") + label + text;
  // The sizes are unsigned, so without this test a longer text would turn the subtraction into a
  // huge count. A name of 20 characters makes 21 with the blank and gets 32 more.
  if (inside.size() < kBoxInside) inside.append(kBoxInside - inside.size(), ' ');
  out << kVertical << inside << kVertical;
  out.EndLine();
}

void PrintContactBox(console::Stream& out) {
  PrintBoxEdge(out, kTopLeft, kTopRight);
  PrintBoxLine(out, "", ContactInfo.Name);
  out << kVertical << std::string(kBoxInside, ' ') << kVertical;
  out.EndLine();
  PrintBoxLine(out, "BBS:      ", ContactInfo.Bbs);
  PrintBoxLine(out, "FIDO:     ", ContactInfo.Fido);
  PrintBoxLine(out, "INTERNET: ", ContactInfo.Email);
  PrintBoxEdge(out, kBottomLeft, kBottomRight);
}

// The labels bring their own padding: each is 12 characters long, so the values start in the same
// column.
void PrintField(console::Stream& out, const char* label, const char* value) {
  (out << label << value).EndLine();
}

}  // namespace

// RunWork prints this before the scans and imports; a run that asks for a screen does not get it.
void PrintBanner(console::Stream& out) {
  (out << RevisionInfo.ProgName << ' ' << RevisionInfo.Copyright).EndLine();
  (out << "Version: " << RevisionInfo.Versie
       << "  Revision: " << static_cast<int>(RevisionInfo.Revisie))
      .EndLine();
  out.EndLine();
}

// When both /? and /REV are given, PrintScreen chooses this screen.
void PrintHelpScreen(console::Stream& out) {
  (out << "DOSPROMPT:> " << RevisionInfo.ShortName << " [bbslijst ... ] [options]").EndLine();
  out.EndLine();
  for (const char* line : kOptionLines) (out << line).EndLine();
  out.EndLine();
  PrintContactBox(out);
}

// PrintField takes only text, so the revision number is written directly, with a label of the same
// width.
void PrintRevisionScreen(console::Stream& out) {
  (out << "REVISIE INFO:").EndLine();
  out.EndLine();
  PrintField(out, "Datum     : ", RevisionInfo.Datum);
  PrintField(out, "Tijd      : ", RevisionInfo.Tijd);
  (out << "Revisie   : " << static_cast<int>(RevisionInfo.Revisie)).EndLine();
  PrintField(out, "Versie    : ", RevisionInfo.Versie);
  PrintField(out, "ProgName  : ", RevisionInfo.ProgName);
  PrintField(out, "ShortName : ", RevisionInfo.ShortName);
  PrintField(out, "Status    : ", RevisionInfo.Status);
  PrintField(out, "Programmer: ", RevisionInfo.Programmer);
  PrintField(out, "Copyright : ", RevisionInfo.Copyright);
}

}  // namespace driver
