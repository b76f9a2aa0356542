/*
 * Converts a table's header and field descriptors between structs and their raw bytes, and decides
 * whether bytes read from a file form a consistent layout. ParseLayout carries the reading path:
 * it decodes and checks the header, then decodes each descriptor and works out the field offsets,
 * which the file does not store. WholeRecords relies on the lengths in a decoded header.
 * CheckFieldSpec stands apart and vets a field description by stricter rules than reading applies.
 * Nothing here keeps state between calls or touches a file.
 */
#include "xbase/dbf_format.h"

#include <cstring>

namespace xbase::dbf {

namespace {

// Writes the low byte first whatever the machine's own order: 97 becomes 0x61 0x00. Bits above the
// sixteenth are dropped.
void Put16(unsigned char* out, unsigned value) {
  out[0] = static_cast<unsigned char>(value & 0xFF);
  out[1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void Put32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

unsigned Get16(const unsigned char* in) { return in[0] | (unsigned{in[1]} << 8); }

// Each upper byte is widened to 32 unsigned bits before its shift; a byte promoted to plain int
// and shifted by 24 could run into the sign bit.
std::uint32_t Get32(const unsigned char* in) {
  return in[0] | (std::uint32_t{in[1]} << 8) | (std::uint32_t{in[2]} << 16) |
         (std::uint32_t{in[3]} << 24);
}

// 'M' passes here, so a table with such a field gets through ParseLayout, although CheckFieldSpec
// refuses the type.
bool KnownType(char type) {
  return type == 'C' || type == 'D' || type == 'N' || type == 'L' || type == 'F' || type == 'M';
}

bool ValidNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void EncodeHeader(const Header& header, unsigned char out[kHeaderSize]) {
  std::memset(out, 0, kHeaderSize);
  out[kVersionOffset] = header.version;
  // One byte covers the years 1900 to 2155; 2024 is stored as 124.
  out[kDateOffset] = static_cast<unsigned char>(header.year - 1900);
  out[kDateOffset + 1] = static_cast<unsigned char>(header.month);
  out[kDateOffset + 2] = static_cast<unsigned char>(header.day);
  Put32(out + kCountOffset, header.record_count);
  Put16(out + kHeaderLengthOffset, static_cast<unsigned>(header.header_length));
  Put16(out + kRecordLengthOffset, static_cast<unsigned>(header.record_length));
  out[kTransactionOffset] = header.incomplete ? 1 : 0;
  out[kEncryptionOffset] = header.encrypted ? 1 : 0;
  out[kProductionIndexOffset] = header.production_index ? 1 : 0;
  out[kLanguageOffset] = header.language;
}

Header DecodeHeader(const unsigned char in[kHeaderSize]) {
  Header header;
  header.version = in[kVersionOffset];
  header.year = 1900 + in[kDateOffset];
  header.month = in[kDateOffset + 1];
  header.day = in[kDateOffset + 2];
  header.record_count = Get32(in + kCountOffset);
  header.header_length = static_cast<int>(Get16(in + kHeaderLengthOffset));
  header.record_length = static_cast<int>(Get16(in + kRecordLengthOffset));
  // For the three flags just the value 1 counts as set; another non-zero byte decodes as false.
  header.incomplete = in[kTransactionOffset] == 1;
  header.encrypted = in[kEncryptionOffset] == 1;
  header.production_index = in[kProductionIndexOffset] == 1;
  header.language = in[kLanguageOffset];
  return header;
}

void EncodeDescriptor(const FieldDescriptor& field, unsigned char out[kDescriptorSize]) {
  std::memset(out, 0, kDescriptorSize);
  // At most 10 bytes are copied, so a zero from the memset still ends the name; a longer name is
  // cut.
  std::memcpy(out, field.name.data(), std::min(field.name.size(), kFieldNameSize - 1));
  out[kFieldTypeOffset] = static_cast<unsigned char>(field.type);
  out[kFieldLengthOffset] = static_cast<unsigned char>(field.length);
  out[kFieldDecimalsOffset] = static_cast<unsigned char>(field.decimals);
  out[kFieldIndexFlagOffset] = field.index_flag ? 1 : 0;
}

FieldDescriptor DecodeDescriptor(const unsigned char in[kDescriptorSize]) {
  FieldDescriptor field;
  // The bound matters when all 11 bytes are in use: without a NUL the scan would run on into the
  // type byte.
  std::size_t length = 0;
  while (length < kFieldNameSize && in[length] != 0) ++length;
  field.name.assign(reinterpret_cast<const char*>(in), length);
  field.type = static_cast<char>(in[kFieldTypeOffset]);
  field.length = in[kFieldLengthOffset];
  field.decimals = in[kFieldDecimalsOffset];
  field.index_flag = in[kFieldIndexFlagOffset] == 1;
  return field;
}

// The checks are ordered so that each one makes the reads and arithmetic after it valid. After a
// failure *header may already be overwritten and *fields may hold the descriptors accepted so far,
// so go by the return value.
bool ParseLayout(const std::vector<unsigned char>& header_bytes, std::uint64_t file_size,
                 Header* header, std::vector<FieldDescriptor>* fields, std::string* error) {
  fields->clear();
  if (file_size == 0) {
    *error = "the file is empty";
    return false;
  }
  if (file_size < kHeaderSize || header_bytes.size() < kHeaderSize) {
    *error = "the file is too short for a table header (" + std::to_string(file_size) + " bytes)";
    return false;
  }
  *header = DecodeHeader(header_bytes.data());
  // Only the low three bits decide: 0x83 passes, 0x04 does not.
  if ((header->version & 0x07) != 0x03) {
    *error = "not a dBASE table (version byte " + std::to_string(header->version) + ")";
    return false;
  }
  if (header->encrypted) {
    *error = "the table is encrypted";
    return false;
  }
  const int header_length = header->header_length;
  // The smallest length is 32 + 32 + 1 = 65, one field. Testing this first also keeps
  // header_length - 1 from being negative in the remainder.
  if (header_length < static_cast<int>(kHeaderSize + kDescriptorSize + 1) ||
      (header_length - 1) % kDescriptorSize != 0) {
    *error = "header length " + std::to_string(header_length) + " is not 32 + 32 per field + 1";
    return false;
  }
  // The buffer is checked as well as the file, because the code below indexes header_bytes up to
  // header_length - 1.
  if (static_cast<std::uint64_t>(header_length) > file_size ||
      header_bytes.size() < static_cast<std::size_t>(header_length)) {
    *error = "header length " + std::to_string(header_length) +
             " reaches past the end of the file (" + std::to_string(file_size) + " bytes)";
    return false;
  }
  // A header length of 97 gives (97 - 1 - 32) / 32 = 2 fields.
  const int field_count = (header_length - 1 - static_cast<int>(kHeaderSize)) / kDescriptorSize;
  if (field_count > kMaxFields) {
    *error = "too many fields (" + std::to_string(field_count) + ")";
    return false;
  }
  if (header_bytes[header_length - 1] != kHeaderTerminator) {
    *error = "no 0x0D after the field descriptors";
    return false;
  }
  // Byte 0 of a record is the deletion mark, so the first field starts at 1.
  int offset = 1;
  for (int i = 0; i < field_count; ++i) {
    const unsigned char* slot = header_bytes.data() + kHeaderSize + i * kDescriptorSize;
    // A terminator where a name should begin means the list ends before the header length says it
    // does.
    if (slot[0] == kHeaderTerminator) {
      *error = "the field descriptors end after " + std::to_string(i) +
               " fields, the header length says " + std::to_string(field_count);
      return false;
    }
    FieldDescriptor field = DecodeDescriptor(slot);
    if (field.name.empty()) {
      *error = "field " + std::to_string(i + 1) + " has no name";
      return false;
    }
    if (!KnownType(field.type)) {
      *error = "field " + field.name + " has an unknown type (" +
               std::to_string(static_cast<unsigned char>(field.type)) + ")";
      return false;
    }
    if (field.length == 0) {
      *error = "field " + field.name + " has length 0";
      return false;
    }
    field.offset = offset;
    offset += field.length;
    fields->push_back(std::move(field));
  }
  // By now offset is one past the last field: lengths 10 and 8 give offsets 1 and 11 and a record
  // length of 19.
  if (offset != header->record_length) {
    *error = "record length in header (" + std::to_string(header->record_length) +
             ") does not match the fields (" + std::to_string(offset) + ")";
    return false;
  }
  return true;
}

// With a header of 97 bytes and records of 19, a file of 155 bytes holds 58 / 19 = 3 records; the
// odd byte is ignored. The guard prevents an unsigned wrap and a division by zero.
std::uint64_t WholeRecords(const Header& header, std::uint64_t file_size) {
  if (file_size <= static_cast<std::uint64_t>(header.header_length) || header.record_length <= 0)
    return 0;
  return (file_size - header.header_length) / header.record_length;
}

// The name must not be null, since its length is taken at once. An empty string means the
// description is accepted.
std::string CheckFieldSpec(const char* name, char type, int length, int decimals) {
  const std::size_t name_length = std::strlen(name);
  if (name_length == 0 || name_length > kFieldNameSize - 1)
    return "field name \"" + std::string(name) + "\" is not 1 to 10 characters";
  for (std::size_t i = 0; i < name_length; ++i) {
    if (!ValidNameCharacter(name[i]))
      return "field name \"" + std::string(name) + "\" holds a character dBASE does not allow";
  }
  const std::string what = "field " + std::string(name) + ": ";
  switch (type) {
    case 'C':
      if (length < 1 || length > 254) return what + "a character field holds 1 to 254 bytes";
      if (decimals != 0) return what + "a character field has no decimals";
      return "";
    case 'D':
      if (length != 8) return what + "a date field is 8 bytes long";
      return "";
    case 'L':
      if (length != 1) return what + "a logical field is 1 byte long";
      return "";
    case 'N':
    case 'F':
      if (length < 1 || length > 20) return what + "a numeric field holds 1 to 20 digits";
      // Decimals leave room for the point and one digit before it: length 8 allows up to 6. Zero
      // decimals suit any length, even 1.
      if (decimals < 0 || (decimals > 0 && decimals > length - 2))
        return what + "the decimals do not fit the length";
      return "";
    default:
      return what + "type " + std::string(1, type) + " is not C, D, L, N or F";
  }
}

}  // namespace xbase::dbf
