// Conversions between the engine's encodings and the dataset framework's:
// an engine field definition becomes the values of a field definition, a
// field type and size are checked before a definition is accepted, and the
// rights sets of the server administration become the engine's bit words
// and back. Free routines without state.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "engine/core/data_file.h"
#include "platform/db/db_types.h"

namespace vedrix {

enum class TDatabaseRight : std::uint8_t {
  drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain, drBackup, drRestore
};
using TDatabaseRights = std::bitset<11>;
enum class TProcedureRight : std::uint8_t { prExecute };
using TProcedureRights = std::bitset<1>;

// The values a dataset turns into a field definition.
struct TConvertedFieldDefinition {
  std::uint16_t FieldNo = 0;
  std::string Name;
  std::uint8_t Compression = 0;
  std::uint8_t CharCase = 0;
  std::string Description;
  std::string MaxValue;
  std::string MinValue;
  std::string DefaultValue;
  bool Required = false;
  int Size = 0;
  TFieldType DataType = TFieldType::ftUnknown;
};

// Engine types the framework has no type for (the object types 20, 22 and
// 23) and unknown codes give ftUnknown.
TConvertedFieldDefinition ConvertFieldDefinition(const TFieldDefinition& definition);

// Text types and byte types take 1 to 512, BCD 0 to 32, every other type 0;
// anything else raises EDatabaseError with the invalid-field-size text.
void CheckFieldSize(TFieldType type, int size);

std::uint16_t DatabaseRightsToWord(const TDatabaseRights& rights);
TDatabaseRights WordToDatabaseRights(std::uint16_t word);  // bits above 10 ignored
std::uint8_t ProcedureRightsToByte(const TProcedureRights& rights);
TProcedureRights ByteToProcedureRights(std::uint8_t byte);  // bits above 0 ignored

}  // namespace vedrix
