// The record layout shared by BBS.DBF and its archive BBSOLD.DBF.  Field
// numbers (1-based, in this order) are how the merge and the reports reach
// the fields.
#include "database/bbsdatabase.h"

// Each row is name, type, width and decimals; the row with the null name ends the list. Purge
// copies records byte for byte into the archive, so a changed order or width no longer fits files
// made before it. NAAM_AMIL's 25 characters also matter to the Amiga import, which lets the field
// width stop the name before the telephone number.
const xbase::FieldSpec BbsFields[] = {
    {"TELEFOONNR", 'C', 16, 0}, {"NAAM_NNBL", 'C', 30, 0},  {"NAAM_ABN", 'C', 28, 0},
    {"NAAM_BBSL", 'C', 25, 0},  {"NAAM_AMIL", 'C', 25, 0},  {"NAAM_NDL", 'C', 30, 0},
    {"LOCAT_NDL", 'C', 25, 0},  {"SYSOP_BBSL", 'C', 20, 0}, {"SYSOP_NNBL", 'C', 27, 0},
    {"SYSOP_AMIL", 'C', 20, 0}, {"SYSOP_NDL", 'C', 25, 0},  {"NODEN_ABN", 'C', 14, 0},
    {"NODEN_BBSL", 'C', 14, 0}, {"NODEN_NDL", 'C', 14, 0},  {"SOORT_ABN", 'C', 1, 0},
    {"SOORT_NNBL", 'C', 14, 0}, {"SOORT_BBSL", 'C', 36, 0}, {"CODE_ABN", 'C', 1, 0},
    {"CODE_BBSL", 'C', 1, 0},   {"OTIJD_ABN", 'C', 17, 0},  {"OTIJD_NNBL", 'C', 5, 0},
    {"LIJNN_NNBL", 'C', 2, 0},  {"LIJNN_AMIL", 'C', 5, 0},  {"KONTR_NNBL", 'D', 8, 0},
    {"OPME1_ABN", 'C', 50, 0},  {"OPME2_ABN", 'C', 50, 0},  {"OPME3_ABN", 'C', 50, 0},
    {"OPME4_ABN", 'C', 50, 0},  {"OPME1_BBSL", 'C', 60, 0}, {"OPME2_BBSL", 'C', 60, 0},
    {"OPME3_BBSL", 'C', 60, 0}, {"SPECI_NNBL", 'C', 12, 0}, {"CDROM_ABN", 'C', 16, 0},
    {"MODEM_ABN", 'C', 12, 0},  {"MODEM_BBSL", 'C', 35, 0}, {"MODEM_NNBL", 'C', 9, 0},
    {"MODEM_AMIL", 'C', 13, 0}, {"FLAGS_NDL", 'C', 30, 0},  {"LAST_DATE", 'D', 8, 0},
    {nullptr, 0, 0, 0},
};

// FindDuplicates compares each number only with the one before it, so it needs this order on
// TELEFOONNR to bring equal numbers together.
const xbase::TagSpec BbsTags[] = {
    {"NUMMER", "TELEFOONNR", "", 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};
