#include "lists/formats.h"

namespace {

template <void (*Import)(BBSLIJST&)>
void ImportIgnoringAllNodes(BBSLIJST& lijst, bool) {
  Import(lijst);
}

bool Accepts(const ListFormat& format) {
  int answer = format.recognise();
  return format.accepted_answer == 0 ? answer != 0 : answer == format.accepted_answer;
}

}  // namespace

// The order decides between layouts that would both accept a line: the ABN
// list goes first, the nodelist last.  A remark line (answer 2) of the 01/96
// and 02/97 BBSLijst never selects its layout.
const ListFormat ListFormats[] = {
    {"ABNLijst", RecogniseABNLijst, 0, ImportIgnoringAllNodes<ImportABNLijst>},
    {"BBSLijst", RecogniseBBSLijst, 0, ImportIgnoringAllNodes<ImportBBSLijst>},
    {"BBSLijst (nieuw 06/94)", RecogniseBBSLijst0694, 0,
     ImportIgnoringAllNodes<ImportBBSLijst0694>},
    {"BBSLijst (nieuw 03/95)", RecogniseBBSLijst0395, 0,
     ImportIgnoringAllNodes<ImportBBSLijst0395>},
    {"BBSLijst (nieuw 01/96)", RecogniseBBSLijst0196, 1,
     ImportIgnoringAllNodes<ImportBBSLijst0196>},
    {"BBSLijst (02/97)", RecogniseBBSLijst0297, 1, ImportIgnoringAllNodes<ImportBBSLijst0297>},
    {"NNBLijst 132 koloms", RecogniseNNBLijst132, 0, ImportIgnoringAllNodes<ImportNNBLijst132>},
    {"NNBLijst 80 koloms", RecogniseNNBLijst80, 0, ImportIgnoringAllNodes<ImportNNBLijst80>},
    {"NNBLijst 132 koloms (nieuw 06/94)", RecogniseNNBLijst132Nieuw, 0,
     ImportIgnoringAllNodes<ImportNNBLijst132Nieuw>},
    {"Amiga BBS Lijst", RecogniseAmigaLijst, 0, ImportIgnoringAllNodes<ImportAmigaLijst>},
    {"Amiga BBS Lijst (nieuw 01/96)", RecogniseAmigaLijst0196, 0,
     ImportIgnoringAllNodes<ImportAmigaLijst0196>},
    {"NODELIST", RecogniseNodelist, 0, ImportNodelist},
    {nullptr, nullptr, 0, nullptr},
};

const ListFormat* DetectListFormat() {
  for (const ListFormat* format = ListFormats; format->name != nullptr; ++format) {
    if (Accepts(*format)) return format;
  }
  return nullptr;
}

void ImportListFile(const char* file_name, bool all_nodes) {
  BBSLIJST lijst(file_name);
  if (!lijst.good()) return;
  // Titles and headers before the first entry are dropped; the file is
  // handed whole to the first layout that accepts a line.
  while (lijst.ReadLine()) {
    const ListFormat* format = DetectListFormat();
    if (format != nullptr) {
      format->import(lijst, all_nodes);
      return;
    }
  }
}
