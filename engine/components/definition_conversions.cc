/*
 * Translates engine field definitions and rights sets into the dataset framework's terms.
 * ConvertFieldDefinition takes a first type from BaseType, refines it by subtype and sets a size
 * for the types that carry one. CheckFieldSize tests a type and size on its own and is not called
 * by the conversion. The rights routines keep the bit order and change only the container.
 */
#include "engine/components/definition_conversions.h"

#include "engine/components/component_messages.h"
#include "platform/db/db_error.h"

namespace vedrix {

namespace {

// Codes without a case, such as 14 or 20, give ftUnknown, and AddEngineFieldDef then leaves the
// field out of the dataset.
TFieldType BaseType(TEngineDataType type) {
  using F = TFieldType;
  switch (type) {
    case 1: return F::ftString;
    case 2: return F::ftDate;
    case 3: return F::ftBlob;
    case 4: return F::ftBoolean;
    case 5: return F::ftSmallint;
    case 6: return F::ftInteger;
    case 7: return F::ftFloat;
    case 8: return F::ftBCD;
    case 9: return F::ftBytes;
    case 10: return F::ftTime;
    case 11: return F::ftDateTime;
    case 12: return F::ftWord;
    case 13: return F::ftInteger;
    case 15: return F::ftVarBytes;
    case 18:
    case 19: return F::ftLargeint;
    case 21: return F::ftArray;
    default: return F::ftUnknown;
  }
}

}  // namespace

TConvertedFieldDefinition ConvertFieldDefinition(const TFieldDefinition& d) {
  TConvertedFieldDefinition out;
  out.Name = d.FieldName;
  out.FieldNo = d.FieldNum;
  out.Required = d.Required;
  out.CharCase = d.CharCase;
  out.Compression = d.Compression;
  out.Description = d.Description;
  out.MinValue = d.Minimum;
  out.MaxValue = d.Maximum;
  out.DefaultValue = d.Default;
  out.DataType = BaseType(d.DataType);
  switch (d.DataType) {
    case 1:
    case 9:
    case 15:
      // Code 1 with length 20 and subtype 31 becomes ftFixedChar of size 20. A subtype not listed
      // keeps the base type, here ftString.
      out.Size = d.Length;
      if (d.SubType == 31) out.DataType = TFieldType::ftFixedChar;
      else if (d.SubType == 32) out.DataType = TFieldType::ftWideString;
      else if (d.SubType == 50) out.DataType = TFieldType::ftGuid;
      break;
    case 3:
      if (d.SubType == 22 || d.SubType == 24 || d.SubType == 33) out.DataType = TFieldType::ftMemo;
      else if (d.SubType == 26) out.DataType = TFieldType::ftGraphic;
      break;
    case 6:
      if (d.SubType == 29) out.DataType = TFieldType::ftAutoInc;
      break;
    case 7:
      if (d.SubType == 21) out.DataType = TFieldType::ftCurrency;
      break;
    case 8:
      // For BCD the size means decimals, not length, which is why CheckFieldSize accepts 0 for
      // that type.
      out.Size = d.Decimals;
      break;
    default:
      break;
  }
  return out;
}

void CheckFieldSize(TFieldType type, int size) {
  bool ok = false;
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
      ok = size >= 1 && size <= 512;
      break;
    case TFieldType::ftBCD:
      ok = size >= 0 && size <= 32;
      break;
    default:
      ok = size == 0;
      break;
  }
  if (!ok) DatabaseError(SInvalidFieldSize);
}

std::uint16_t DatabaseRightsToWord(const TDatabaseRights& rights) {
  // The set has 11 bits, so the cast to 16 loses nothing.
  return static_cast<std::uint16_t>(rights.to_ulong());
}

// The mask keeps the low 11 bits: 0x0803 becomes 0x003, the first two rights, and bit 11 is
// dropped.
TDatabaseRights WordToDatabaseRights(std::uint16_t word) { return TDatabaseRights(word & 0x7FFu); }

std::uint8_t ProcedureRightsToByte(const TProcedureRights& rights) {
  return static_cast<std::uint8_t>(rights.to_ulong());
}

TProcedureRights ByteToProcedureRights(std::uint8_t byte) { return TProcedureRights(byte & 1u); }

}  // namespace vedrix
