// The FidoNet nodelist: comma-separated node lines under zone, region and
// host lines that set the address.  The Dutch nodes (telephone "31-...") are
// stored in the national form the other lists use; with /ALLNL every node.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "console/console.h"
#include "database/bbsdatabase.h"
#include "lists/formats.h"
#include "lists/import_loop.h"
#include "lists/word_scan.h"

namespace {

enum class LineKind { kUnhandled, kNode, kHost, kRegion, kPrivate, kHold, kZone };

struct Keyword {
  const char* prefix;
  std::size_t length;
  LineKind kind;
};

// Tried in this order, case-sensitive, comma included.
constexpr Keyword kKeywords[] = {
    {"Host,", 5, LineKind::kHost},   {"Region,", 7, LineKind::kRegion},
    {"Pvt,", 4, LineKind::kPrivate}, {"Hold,", 5, LineKind::kHold},
    {"Zone,", 5, LineKind::kZone},
};

constexpr char kDutchPrefix[] = "31-";
constexpr int kFieldCommas = 5;  // after the number: name, location, sysop, telephone, rest

// The kind of line, with the length of its keyword and comma.
struct Classified {
  LineKind kind;
  std::size_t keyword_length;
};

Classified Classify() {
  if (LineBuffer[0] == ',') return {LineKind::kNode, 1};
  for (const Keyword& keyword : kKeywords) {
    if (std::strncmp(LineBuffer, keyword.prefix, keyword.length) == 0) {
      return {keyword.kind, keyword.length};
    }
  }
  return {LineKind::kUnhandled, 0};
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads like strtol in base 10 (blanks, a sign, digits up to the first
// other character, the limits of long on overflow); the address keeps the
// low 16 bits, as the 16-bit original did.
std::int16_t ReadNumber(const char* text) {
  while (IsSpace(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  unsigned long magnitude = 0;
  const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN) : LONG_MAX;
  for (; *text >= '0' && *text <= '9'; ++text) {
    unsigned long digit = static_cast<unsigned long>(*text - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  unsigned long bits = negative ? 0UL - magnitude : magnitude;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits & 0xFFFFu));
}

void SetAddress(BBSLIJST& lijst, LineKind kind, std::int16_t number) {
  switch (kind) {
    case LineKind::kZone:
      lijst.Zone = number;
      lijst.Net = number;
      lijst.Node = 0;
      break;
    case LineKind::kHost:
    case LineKind::kRegion:
      lijst.Net = number;
      lijst.Node = 0;
      break;
    case LineKind::kNode:
    case LineKind::kPrivate:
    case LineKind::kHold:
      lijst.Node = number;
      break;
    case LineKind::kUnhandled:
      break;
  }
}

// The next "," from the position, or null at the line's end.  Eight bytes
// at a time while they lie inside LineBuffer; the answer comes from the
// word itself, without reading the byte again.
char* NextComma(char* at) {
  char* const buffer_end = LineBuffer + sizeof LineBuffer;
  if constexpr (wordscan::kEnabled) {
    for (; buffer_end - at >= 8; at += 8) {
      std::uint64_t word = wordscan::Load(at);
      std::uint64_t commas = wordscan::BytesEqual(word, ',');
      std::uint64_t marks = commas | wordscan::BytesEqual(word, '\0');
      if (marks == 0) continue;
      std::uint64_t first = marks & (~marks + 1);
      return (commas & first) != 0 ? at + wordscan::FirstMarked(first) : nullptr;
    }
  }
  for (; *at != '\0'; ++at) {
    if (*at == ',') return at;
  }
  return nullptr;
}

// The commas that end the number, name, location, sysop and telephone;
// false when the line has fewer.
bool FindFieldCommas(char* cursor, char* commas[kFieldCommas]) {
  char* at = cursor;
  for (int i = 0; i < kFieldCommas; ++i) {
    at = NextComma(at);
    if (at == nullptr) return false;
    commas[i] = at++;
  }
  return true;
}

// Every "_" after the first byte up to the line's end becomes a blank.
// Eight bytes at a time: the buffer ends in NULs, so the word that holds
// the line's end is the last one changed.
void BlankUnderscores() {
  if constexpr (wordscan::kEnabled) {
    constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;
    for (char* at = LineBuffer; at < LineBuffer + sizeof LineBuffer; at += 8) {
      const std::uint64_t word = wordscan::Load(at);
      const std::uint64_t ends = wordscan::EveryByteEqual(word, '\0');
      std::uint64_t underscores = wordscan::EveryByteEqual(word, '_');
      if (at == LineBuffer) underscores &= ~std::uint64_t{0x80};  // the first byte stays
      if (ends != 0) underscores &= (ends & (~ends + 1)) - 1;     // only before the end
      if (underscores != 0) {
        const std::uint64_t bytes = (underscores >> 7) * 0xFF;
        const std::uint64_t changed = (word & ~bytes) | (kBlanks & bytes);
        std::memcpy(at, &changed, sizeof changed);
      }
      if (ends != 0) return;
    }
    return;
  }
  for (char* c = LineBuffer + 1; *c != '\0'; ++c) {
    if (*c == '_') *c = ' ';
  }
}

// zone:net/node as "%d:%d/%d" would print it, cut to the 14 characters that
// NODEN_NDL holds, without a formatted print per node.
void FormatAddress(BBSLIJST& lijst) {
  const std::int16_t parts[] = {lijst.Zone, lijst.Net, lijst.Node};
  const char separators[] = {':', '/', '\0'};
  char text[3 * 8];  // "-32768:" three times, with room to spare
  char* at = text;
  char* const end = text + sizeof text;
  for (int i = 0; i < 3; ++i) {
    at = std::to_chars(at, end, parts[i]).ptr;
    if (separators[i] != '\0' && at < end) *at++ = separators[i];
  }
  const std::size_t length =
      std::min(static_cast<std::size_t>(at - text), sizeof lijst.NodeText - 1);
  std::memcpy(lijst.NodeText, text, length);
  lijst.NodeText[length] = '\0';
}

// What a node line asks for once it is cut.
enum class NodeAction : std::uint8_t { kNothing, kSpin, kStore };

// A node line cut into its pieces, given as offsets into its text.
struct CutNode {
  NodeAction action = NodeAction::kNothing;
  std::uint8_t telephone = 0;
  std::uint8_t name = 0;
  std::uint8_t location = 0;
  std::uint8_t sysop = 0;
  std::uint8_t flags = 0;
  char node_text[sizeof BBSLIJST::NodeText] = {};
};

std::uint8_t OffsetInLine(const char* at) { return static_cast<std::uint8_t>(at - LineBuffer); }

// Cuts the node's fields in LineBuffer: underscores to blanks, a NUL after
// each field, the Dutch number in its national form (31-70-1234567 becomes
// 070-1234567).
void CutFields(BBSLIJST& lijst, char* commas[kFieldCommas], bool dutch, CutNode* cut) {
  BlankUnderscores();
  for (int i = 1; i < kFieldCommas; ++i) *commas[i] = '\0';
  char* telephone = commas[3] + 1;
  if (dutch) {
    telephone += 2;
    *telephone = '0';
  }
  cut->action = NodeAction::kStore;
  cut->telephone = OffsetInLine(telephone);
  cut->name = OffsetInLine(commas[0] + 1);
  cut->location = OffsetInLine(commas[1] + 1);
  cut->sysop = OffsetInLine(commas[2] + 1);
  cut->flags = OffsetInLine(commas[4] + 1);
  FormatAddress(lijst);
  std::memcpy(cut->node_text, lijst.NodeText, sizeof cut->node_text);
}

// Reads the line in LineBuffer: the address it sets, and what it asks for.
CutNode CutNodelistLine(BBSLIJST& lijst) {
  CutNode cut;
  auto [kind, keyword_length] = Classify();
  if (kind == LineKind::kUnhandled) return cut;
  lijst.Cursor = LineBuffer + keyword_length;
  char* commas[kFieldCommas];
  // A line without all seven fields is left alone, address and all.
  if (!FindFieldCommas(lijst.Cursor, commas)) return cut;
  SetAddress(lijst, kind, ReadNumber(lijst.Cursor));
  const char* telephone = commas[3] + 1;
  bool dutch = telephone[0] == kDutchPrefix[0] && telephone[1] == kDutchPrefix[1] &&
               telephone[2] == kDutchPrefix[2];
  if (!dutch && !lijst.AllNodes) {
    cut.action = NodeAction::kSpin;
    return cut;
  }
  CutFields(lijst, commas, dutch, &cut);
  return cut;
}

// The entry of a cut line, its text in LineBuffer.
void StoreNode(BBSLIJST& lijst, char* text, const CutNode& cut) {
  BBSDATABASE& database = EnsureDatabase();
  lijst.CountEntry();
  database.StartRecord(text + cut.telephone);
  database.SetNAAM_NDL(text + cut.name);
  database.SetLOCAT_NDL(text + cut.location);
  database.SetSYSOP_NDL(text + cut.sysop);
  database.SetFLAGS_NDL(text + cut.flags);
  database.SetNODEN_NDL(cut.node_text);
  database.EndRecord();
}

void HandleNodelistLine(BBSLIJST& lijst) {
  const CutNode cut = CutNodelistLine(lijst);
  if (cut.action == NodeAction::kSpin) console::Spin();
  if (cut.action == NodeAction::kStore) StoreNode(lijst, LineBuffer, cut);
}

}  // namespace

int RecogniseNodelist() { return std::strncmp(LineBuffer, "Zone,", 5) == 0 ? 1 : 0; }

void ImportNodelist(BBSLIJST& lijst, bool all_nodes) {
  lijst.AllNodes = all_nodes;
  lists::Announce(console::Err(), "NODELIST herkend");
  HandleNodelistLine(lijst);
  while (lijst.ReadLine()) HandleNodelistLine(lijst);
}
