// How the text of a job file attribute becomes a number.
//
//   ParseInteger: optional leading white space and sign, then decimal digits
//     up to the first other character; no digits gives 0; values beyond the
//     32-bit range give INT32_MAX or INT32_MIN.
//   ParseUnsigned64: the same for an unsigned 64-bit value: a leading '-'
//     negates modulo 2^64 (as strtoull does); beyond the range gives
//     UINT64_MAX.
//   KeywordValue: the number of the table entry whose keyword equals the text
//     without regard to ASCII case, else the number of the table's end entry
//     (a null keyword), which is 0 for both tables.
#ifndef KESTRUN_JOB_ATTRIBUTE_VALUES_H_
#define KESTRUN_JOB_ATTRIBUTE_VALUES_H_

#include <cstdint>
#include <string_view>

int32_t ParseInteger(std::u16string_view text);
uint64_t ParseUnsigned64(std::u16string_view text);

struct KeywordEntry {
  const char16_t* keyword;  // null ends the table
  int32_t value;
};

// Table A: destination media types (`media_type` of `destination`).
extern const KeywordEntry kMediaTypeTable[];
// Table B: device types (`type` of a removable `item`).
extern const KeywordEntry kDeviceTypeTable[];
// Schedule kinds (`category` of `schedule`, read by edition 2 only).
extern const KeywordEntry kScheduleKindTable[];

int32_t KeywordValue(const KeywordEntry* table, std::u16string_view text);

#endif  // KESTRUN_JOB_ATTRIBUTE_VALUES_H_
