// Engine data type and subtype codes: one type byte and one subtype byte per
// field, stored as they are in field definitions, expression nodes, packed
// expressions and wire records. The codes are fixed; never renumber them.
#pragma once

#include <cstdint>

namespace vedrix {

// TEngineDataType: the stored type of a value.
using TEngineDataType = std::uint8_t;

inline constexpr TEngineDataType dtUNKNOWN = 0;     // not known (a NULL literal, an unbound parameter)
inline constexpr TEngineDataType dtSTRING = 1;      // zero-terminated 8-bit text, declared length + 1 bytes
inline constexpr TEngineDataType dtDATE = 2;        // int32 day count, 1 January of year 1 is day 1
inline constexpr TEngineDataType dtBLOB = 3;        // handle into the BLOB file
inline constexpr TEngineDataType dtBOOLEAN = 4;     // 16 bits, 0 false, anything else true
inline constexpr TEngineDataType dtSMALLINT = 5;    // int16
inline constexpr TEngineDataType dtINTEGER = 6;     // int32
inline constexpr TEngineDataType dtFLOAT = 7;       // IEEE double
inline constexpr TEngineDataType dtBCD = 8;         // 34-byte BCD record
inline constexpr TEngineDataType dtBYTES = 9;       // fixed-length bytes
inline constexpr TEngineDataType dtTIME = 10;       // int32 milliseconds since midnight
inline constexpr TEngineDataType dtTIMESTAMP = 11;  // double: day count * 86,400,000 + milliseconds
inline constexpr TEngineDataType dtWORD = 12;       // uint16
inline constexpr TEngineDataType dtVARBYTES = 15;   // variable-length bytes
inline constexpr TEngineDataType dtLARGEINT = 18;   // int64

// TEngineSubType: a refinement of the data type; 0 when there is none.
using TEngineSubType = std::uint8_t;

inline constexpr TEngineSubType stNONE = 0;
inline constexpr TEngineSubType stMONEY = 21;     // float shown as currency
inline constexpr TEngineSubType stMEMO = 22;      // BLOB holding text
inline constexpr TEngineSubType stGRAPHIC = 26;   // BLOB holding a picture
inline constexpr TEngineSubType stAUTOINC = 29;   // integer assigned by the engine
inline constexpr TEngineSubType stFIXED = 31;     // string of fixed length
inline constexpr TEngineSubType stWIDE = 32;      // string of UTF-16LE code units
inline constexpr TEngineSubType stGUID = 50;      // string holding a GUID in text form

}  // namespace vedrix
