// What Vornlearn and Vorn agree on about a model: the name of the model file,
// the byte layout of its entries, and the model orders each program takes.
// The one home of these values; both the writer and the loader read them
// from here, so they cannot drift apart.
#pragma once

#include <cstdint>

namespace vorn::model_file {

// Looked for in the current folder by Vorn, written there by Vornlearn.
inline constexpr const char* FileName = "!Vorn.mdl";

// Model orders. Below 2 a model is little more than order-0 counts; Vorn
// codes up to 16, while Vornlearn trains up to 8, so no stored record lies
// deeper than 8 below the root.
inline constexpr int MinOrder = 2;
inline constexpr int MaxCodingOrder = 16;
inline constexpr int MaxTrainedOrder = 8;

// Each entry of a record is an EntryInfo byte and a symbol byte. EntryInfo
// bit 7 says the entry's child record is stored; bits 0-6 hold a value:
//   one-symbol record        OnlyFrequency  1..127
//   multi-symbol entry 0     EscapeValue    1..127 (escapes per 64 of the top count)
//   multi-symbol entry k>0   FrequencyDrop  0..63  (F(k-1) - F(k), F(0) = 64)
inline constexpr uint8_t ChildFlag = 0x80;
inline constexpr uint8_t ValueBits = 0x7F;
// Frequencies are stored scaled so that the top count of a record is 64,
// which leaves every drop and escape value room in the 7 value bits.
inline constexpr uint32_t TopScaledFrequency = 64;
inline constexpr uint32_t MaxEntryValue = ValueBits;

}  // namespace vorn::model_file
