// TExpToken: one node of an expression tree (filters, SQL expressions,
// computed columns, cursor conditions), with its node kinds and operator codes
// and the tree tools (deep copy, structural equality, free, search).
//
// Guarantees: a tree owns its children and argument sub-trees through
// unique_ptr; UpperExpToken, ParamExpToken, DataSource, SourceObject and
// FunctionDefinition are references only. Every live node has a value buffer of
// at least kMinValueBufferSize bytes, so the evaluator can write any value up to
// that size in place without allocating. Destruction and every tree routine in
// this file are iterative, so trees of any depth (a 10,000-term OR chain is
// 10,000 levels deep) never exhaust the stack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/lib/field_types.h"

namespace vedrix {

// Node kinds. The numbers travel in the packed form.
enum TExpTokenType : std::uint8_t {
  etNULL = 0,
  etUNARY = 1,
  etBINARY = 2,
  etCOMPARE = 3,
  etEXTBINARY = 4,
  etFIELD = 5,
  etCONST = 6,
  etTUPLE = 7,
  etFUNC = 8,
};

// Operators and functions. The numbers travel in the packed form and are fixed.
enum TExpOperator : std::uint8_t {
  eoNOTDEFINED = 0, eoISBLANK = 1, eoNOTBLANK = 2, eoEQ = 3, eoNE = 4, eoGT = 5, eoLT = 6,
  eoGE = 7, eoLE = 8, eoNOT = 9, eoAND = 10, eoOR = 11, eoTUPLE = 12, eoFIELD = 13,
  eoCONST = 14, eoMINUS = 15, eoPLUS = 16, eoADD = 17, eoSUB = 18, eoMUL = 19, eoDIV = 20,
  eoSUM = 21, eoRUNSUM = 22, eoCOUNT = 23, eoMIN = 24, eoMAX = 25, eoAVG = 26,
  eoSTDDEV = 27, eoLIKE = 28, eoIN = 29, eoSUBIN = 30, eoUPPER = 31, eoLOWER = 32,
  eoBETWEEN = 33, eoNOTBETWEEN = 34, eoNOTLIKE = 35, eoNOTIN = 36, eoNOTSUBIN = 37,
  eoSUBSTRING = 38, eoREPLACE = 39, eoPOS = 40, eoOCCURS = 41, eoTRIMLEADING = 42,
  eoTRIMTRAILING = 43, eoTRIMBOTH = 44, eoLENGTH = 45, eoLEFT = 46, eoRIGHT = 47,
  eoREPEAT = 48, eoCONCAT = 49, eoCAST = 50, eoEXTRACTYEAR = 51, eoEXTRACTMONTH = 52,
  eoEXTRACTWEEK = 53, eoEXTRACTDAY = 54, eoEXTRACTDAYOFWEEK = 55, eoEXTRACTDAYOFYEAR = 56,
  eoEXTRACTHOUR = 57, eoEXTRACTMINUTE = 58, eoEXTRACTSECOND = 59, eoEXTRACTMSECOND = 60,
  eoMSECSYEARS = 61, eoMSECSDAYS = 62, eoMSECSHOURS = 63, eoMSECSMINS = 64,
  eoMSECSSECS = 65, eoMSECSMSECS = 66, eoIF = 67, eoCOALESCE = 68, eoIFNULL = 69,
  eoABS = 70, eoROUND = 71, eoMOD = 72, eoACOS = 73, eoASIN = 74, eoATAN = 75,
  eoATAN2 = 76, eoCEILING = 77, eoCOS = 78, eoCOT = 79, eoDEGREES = 80, eoEXP = 81,
  eoFLOOR = 82, eoLOG = 83, eoLOG10 = 84, eoPI = 85, eoPOWER = 86, eoRADIANS = 87,
  eoRAND = 88, eoSIGN = 89, eoSIN = 90, eoSQRT = 91, eoTAN = 92, eoTRUNCATE = 93,
  eoTEXTSEARCH = 94, eoTEXTOCCURS = 95, eoLASTAUTOINC = 96, eoIDENTCURRENT = 97,
  eoCUSTOMFUNC = 98, eoCURDATE = 99, eoCURTIME = 100, eoCURTIMESTAMP = 101,
  eoCURGUID = 102, eoSUBEXISTS = 103, eoNOTSUBEXISTS = 104, eoNULLIF = 105, eoCASE = 106,
  eoCASEOPTION = 107, eoCASERESULT = 108, eoLIST = 109,
};

inline constexpr int kExpOperatorCount = 110;

// How far a condition can be answered from indexes (filled by the optimiser).
enum TOptimizeLevel : std::uint8_t { olNone = 0, olPartial = 1, olFull = 2 };

// Aggregate kind of an SQL result column.
enum TResultCalculation : std::uint8_t {
  rcNone = 0, rcSum = 1, rcRunSum = 2, rcMin = 3, rcMax = 4, rcAvg = 5, rcStdDev = 6,
  rcStdDevSum = 7, rcCount = 8, rcList = 9,
};

// Base of every object an expression node may reference without owning it
// (cursors, SQL queries, source tables). Lets the owning layer recover its own
// type with dynamic_cast.
class TExpContextObject {
 public:
  virtual ~TExpContextObject() = default;
};

struct TFunctionDefinition;

class TExpToken {
 public:
  // A requested value buffer size of 1..kMinValueBufferSize gives exactly this.
  static constexpr std::int32_t kMinValueBufferSize = 1024;

  // A new node: 1024-byte zero buffer, no arguments, every other field zero.
  TExpToken();
  // Frees the value buffer and every owned sub-tree (iteratively).
  ~TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Value buffer rule: 1..1024 gives exactly 1024 bytes (a larger buffer shrinks
  // back, keeping its first 1024 bytes); a larger size grows the buffer
  // (the new part zero-filled) and never shrinks it. 0 also gives the minimum:
  // the buffer is only released with the node.
  void SetValueBufferSize(std::int32_t size);
  std::int32_t ValueBufferSize() const { return FValueBufferSize; }
  std::uint8_t* Value() { return FValue.get(); }
  const std::uint8_t* Value() const { return FValue.get(); }

  std::int32_t DataSize() const { return FDataSize; }
  // When the value changes, applies the buffer rule to `value` and stores it.
  void SetDataSize(std::int32_t value);

  // Argument list (slots may be nil).
  std::size_t ArgumentCount() const { return FArgumentExpTokens.size(); }
  // The argument at `index`, nullptr at or past the end.
  TExpToken* GetArgumentExpToken(std::size_t index) const;
  // Grows the list to index + 1 slots when needed (new slots nil) and stores
  // `token` at `index`, freeing a sub-tree that held the slot before.
  void SetArgumentExpToken(std::size_t index, std::unique_ptr<TExpToken> token);
  void AddArgumentExpToken(std::unique_ptr<TExpToken> token);

  TExpToken* LeftExpToken() const { return FLeftExpToken.get(); }
  TExpToken* RightExpToken() const { return FRightExpToken.get(); }
  void SetLeftExpToken(std::unique_ptr<TExpToken> token) { FLeftExpToken = std::move(token); }
  void SetRightExpToken(std::unique_ptr<TExpToken> token) { FRightExpToken = std::move(token); }

  // Copies the node's own fields (literal, kind, operator, optimiser marks, level,
  // column, sources, the whole value buffer at the source's buffer size, flags,
  // type, subtype, size, scale and parent reference). Children are not touched:
  // they are owned by exactly one node (see TakeChildren and CopyExpTokenTree).
  // Line, Column, ParamExpToken, the pack fields and FunctionDefinition are
  // not copied.
  void Copy(const TExpToken& source);
  // Moves Left, Right and the argument list of `source` to this node and makes
  // this node their parent.
  void TakeChildren(TExpToken& source);
  // The value buffer, IsNull, InvalidValue, DataType, SubType, DataSize, DataDecimals.
  void CopyValue(const TExpToken& source);
  // Structural equality of the two nodes themselves (not their children).
  bool Compare(const TExpToken& other) const;

  // Fields. Published under the same names without the F.
  std::string FTokenLiteral;             // source text of the node
  TExpTokenType FTokenType = etNULL;
  TExpOperator FTokenOperator = eoNOTDEFINED;
  TOptimizeLevel FOptimizeLevel = olNone;
  std::int32_t FOptimizeCount = 0;
  std::int64_t FOptimizeCost = 0;
  std::int32_t FLevel = 0;               // nesting level, used by the SQL engine
  std::string FFieldName;                // column of an etFIELD node; "*" for all
  std::uint16_t FFieldNumber = 0;        // 1-based once resolved
  std::string FSourceAlias;              // table qualifier of a column
  TExpContextObject* FDataSource = nullptr;    // not owned
  TExpContextObject* FSourceObject = nullptr;  // not owned
  bool FIsNull = false;
  bool FInvalidValue = false;
  std::int32_t FPartialLength = 0;
  bool FCaseInsensitive = false;
  bool FDescending = false;
  TEngineDataType FDataType = dtUNKNOWN;
  TEngineSubType FSubType = stNONE;
  std::uint8_t FDataDecimals = 0;
  std::int32_t FLine = 0;
  std::int32_t FColumn = 0;
  TExpToken* FUpperExpToken = nullptr;   // parent, set by the type checker; not owned
  TExpToken* FParamExpToken = nullptr;   // used by the SQL engine; not owned
  std::int32_t FLeftPackOffset = 0;
  std::int32_t FRightPackOffset = 0;
  std::int32_t FExtraPackOffset = 0;
  std::int32_t FArgumentsPackOffset = 0;
  std::int32_t FPackPos = 0;
  std::int32_t FUnpackPos = 0;
  const TFunctionDefinition* FFunctionDefinition = nullptr;  // not owned

  // Owned children.
  std::unique_ptr<TExpToken> FLeftExpToken;
  std::unique_ptr<TExpToken> FRightExpToken;
  std::vector<std::unique_ptr<TExpToken>> FArgumentExpTokens;

 private:
  std::int32_t FValueBufferSize = 0;
  std::int32_t FDataSize = 0;
  std::unique_ptr<std::uint8_t[]> FValue;
};

using TExpTokenPtr = std::unique_ptr<TExpToken>;

// Deep copy (nullptr for nullptr). Each copy's UpperExpToken names its parent in
// the copy; the copied root has no parent.
TExpTokenPtr CopyExpTokenTree(const TExpToken* root);
// Both nullptr: true; one nullptr: false; otherwise same shape and Compare on
// every pair of nodes.
bool SameExpTokenTree(const TExpToken* a, const TExpToken* b);
// Frees the tree and clears the variable; nullptr does nothing.
void FreeExpTokenTree(TExpTokenPtr& root);
// First etFIELD node: unary operand; binary/compare Left then Right; extended
// binary and function arguments in order; other kinds give nullptr.
TExpToken* FindFieldToken(TExpToken* root);
const TExpToken* FindFieldToken(const TExpToken* root);
// The node of a sub-tree that stands last in the source text.
const TExpToken* LastPositionExpToken(const TExpToken* root);
// "SUM", "RUNSUM", "AVG", "STDDEV", "MIN", "MAX", "COUNT", "LIST" ignoring case;
// anything else eoNOTDEFINED.
TExpOperator AggregateOperatorByName(const std::string& name);

// Custom function parameters: a string longer than 512 characters travels as a
// memo descriptor, like a BLOB.
TEngineDataType ExpTokenParamDataType(const TExpToken& node);
TEngineSubType ExpTokenParamSubType(const TExpToken& node);
std::int32_t ExpTokenParamDataSize(const TExpToken& node);
// Copies DataSize value bytes to `dest`, or for a long string or a BLOB writes
// the 8-byte descriptor: Int32 length (DataSize - 1 for a memo node, else
// DataSize) and the 32-bit handle under which the caller registered the node's
// value buffer. Pointers never travel in 32-bit slots.
void ExpTokenParamValue(const TExpToken& node, std::uint8_t* dest, std::uint32_t value_handle);

}  // namespace vedrix
