// The .DBF file of dBASE IV (no memo): a 32-byte header, one 32-byte
// descriptor per field, a 0x0D terminator, then the records, each a
// deletion mark followed by the fields' bytes, and one 0x1A at the end.
//
// Header (little-endian):
//    0  version (0x03; bits 0-2 = 3 for the dBASE III/IV family)
//    1  last update: year - 1900, month, day
//    4  u32 record count, deleted records included
//    8  u16 header length = 32 + 32 * fields + 1
//   10  u16 record length = 1 + sum of the field lengths
//   14  incomplete-transaction flag: 1 while a change is under way
//   15  encryption flag
//   28  production index flag: 1 when <base>.MDX belongs to the table
//   29  language driver (0x1B: code page 437)
// Field descriptor:
//    0  name, NUL-padded to 11 bytes
//   11  type letter
//   16  length
//   17  decimals (0 for C: some readers take it as a length's high byte)
//   31  1 when the field has a tag of its own name on just that field
#ifndef VALKR_XBASE_DBF_FORMAT_H_
#define VALKR_XBASE_DBF_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xbase::dbf {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::size_t kVersionOffset = 0;
constexpr std::size_t kDateOffset = 1;
constexpr std::size_t kCountOffset = 4;
constexpr std::size_t kHeaderLengthOffset = 8;
constexpr std::size_t kRecordLengthOffset = 10;
constexpr std::size_t kTransactionOffset = 14;
constexpr std::size_t kEncryptionOffset = 15;
constexpr std::size_t kProductionIndexOffset = 28;
constexpr std::size_t kLanguageOffset = 29;

constexpr std::size_t kFieldNameSize = 11;
constexpr std::size_t kFieldTypeOffset = 11;
constexpr std::size_t kFieldLengthOffset = 16;
constexpr std::size_t kFieldDecimalsOffset = 17;
constexpr std::size_t kFieldIndexFlagOffset = 31;

constexpr unsigned char kVersionDbase4 = 0x03;
constexpr unsigned char kLanguageCodePage437 = 0x1B;
constexpr unsigned char kHeaderTerminator = 0x0D;
constexpr unsigned char kEndOfFile = 0x1A;
constexpr char kActiveMark = ' ';
constexpr char kDeletedMark = '*';
constexpr int kMaxFields = 255;
constexpr int kMaxRecordLength = 65535;

struct Header {
  unsigned char version = kVersionDbase4;
  int year = 0;  // full year
  int month = 1;
  int day = 1;
  std::uint32_t record_count = 0;
  int header_length = 0;
  int record_length = 0;
  bool incomplete = false;
  bool encrypted = false;
  bool production_index = false;
  unsigned char language = kLanguageCodePage437;
};

struct FieldDescriptor {
  std::string name;  // as stored, without the NUL padding
  char type = 'C';
  int length = 0;
  int decimals = 0;
  bool index_flag = false;
  int offset = 0;  // in the record, after the deletion mark (>= 1)
};

void EncodeHeader(const Header& header, unsigned char out[kHeaderSize]);
Header DecodeHeader(const unsigned char in[kHeaderSize]);
void EncodeDescriptor(const FieldDescriptor& field, unsigned char out[kDescriptorSize]);
FieldDescriptor DecodeDescriptor(const unsigned char in[kDescriptorSize]);

// Checks a header and its descriptors as read from a file of file_size
// bytes (header_bytes holds the first min(file_size, header length) bytes).
// On success fills fields (with their offsets) and returns true; otherwise
// error names the fault, as the library shows it after the file name.
bool ParseLayout(const std::vector<unsigned char>& header_bytes, std::uint64_t file_size,
                 Header* header, std::vector<FieldDescriptor>* fields, std::string* error);

// Whole records that the file holds after the header.
std::uint64_t WholeRecords(const Header& header, std::uint64_t file_size);

// A field description dBASE IV can hold: empty error when it can.
std::string CheckFieldSpec(const char* name, char type, int length, int decimals);

}  // namespace xbase::dbf

#endif  // VALKR_XBASE_DBF_FORMAT_H_
