// The twelve list layouts.  A recogniser looks only at LineBuffer and
// changes nothing: 0 rejects the line (the 01/96 and 02/97 BBSLijst ones
// answer 2 for a remark line).  An importer announces its layout and turns
// the current line and the rest of the file into records.
#ifndef VALKR_LISTS_FORMATS_H_
#define VALKR_LISTS_FORMATS_H_

#include "lists/bbslijst.h"

int RecogniseABNLijst();
void ImportABNLijst(BBSLIJST& lijst);

int RecogniseBBSLijst();
void ImportBBSLijst(BBSLIJST& lijst);
int RecogniseBBSLijst0694();
void ImportBBSLijst0694(BBSLIJST& lijst);
int RecogniseBBSLijst0395();
void ImportBBSLijst0395(BBSLIJST& lijst);
int RecogniseBBSLijst0196();
void ImportBBSLijst0196(BBSLIJST& lijst);
int RecogniseBBSLijst0297();
void ImportBBSLijst0297(BBSLIJST& lijst);

int RecogniseNNBLijst132();
void ImportNNBLijst132(BBSLIJST& lijst);
int RecogniseNNBLijst80();
void ImportNNBLijst80(BBSLIJST& lijst);
int RecogniseNNBLijst132Nieuw();
void ImportNNBLijst132Nieuw(BBSLIJST& lijst);

int RecogniseAmigaLijst();
void ImportAmigaLijst(BBSLIJST& lijst);
int RecogniseAmigaLijst0196();
void ImportAmigaLijst0196(BBSLIJST& lijst);

int RecogniseNodelist();
void ImportNodelist(BBSLIJST& lijst, bool all_nodes);

// One row of the detection chain.
struct ListFormat {
  const char* name;  // as its announcement names it
  int (*recognise)();
  int accepted_answer;  // 0: any non-zero answer selects the layout
  void (*import)(BBSLIJST& lijst, bool all_nodes);
};

// The chain in the order the layouts are tried, closed by a row without a
// name.
extern const ListFormat ListFormats[];

// The first layout of the chain that accepts the line in LineBuffer, or
// null.
const ListFormat* DetectListFormat();

#endif  // VALKR_LISTS_FORMATS_H_
