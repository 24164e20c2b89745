// The walk of TExpressionVerifier, the operand checks, the binary result
// rules, date literals, the boolean rewrite and the error messages. Function
// rules are in verifier_functions.cc.
#include "engine/expr/verifier.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/lib/fixed_codec.h"
#include "engine/lib/engine_base.h"
#include "platform/canonical_text.h"

namespace vedrix {

// Checks an expression tree from the leaves up, gives its nodes a data type, subtype, size and
// scale, and raises a positioned error when an operand does not fit. VerifyExpression keeps its
// own stack: children are finished first, AfterChild checks arguments as they complete, and
// FinishNode or FinishBinary then derives the parent's result from them. The operand checks meet
// in CheckTypes, which tests against bit sets built by MakeTypeSet. Nodes change in place, because
// string literals beside dates become dates and boolean operands become comparisons. The two
// option members are set when a walk starts and steer it to its end.
TDataTypeSet MakeTypeSet(std::initializer_list<int> codes) {
  TDataTypeSet set;
  for (int c : codes) set.set(static_cast<std::size_t>(c));
  return set;
}

namespace {

// Type sets and subtype sets come from the same builder, so nothing in these calls tells a dt code
// from an st code. Keep the two kinds apart by hand when adding a set.
const TDataTypeSet kIntegers = MakeTypeSet({dtSMALLINT, dtINTEGER, dtWORD, dtLARGEINT});
const TDataTypeSet kNumerics = MakeTypeSet({dtSMALLINT, dtINTEGER, dtWORD, dtLARGEINT, dtFLOAT, dtBCD});
const TSubTypeSet kSubNone = MakeTypeSet({stNONE});
const TSubTypeSet kSubNoneAutoInc = MakeTypeSet({stNONE, stAUTOINC});
const TSubTypeSet kSubNumeric = MakeTypeSet({stNONE, stMONEY, stAUTOINC});
const TSubTypeSet kSubStringOnly = MakeTypeSet({stNONE, stFIXED, stGUID});
const TSubTypeSet kSubStringOrMemo = MakeTypeSet({stNONE, stMEMO, stFIXED, stGUID});
const TSubTypeSet kSubAll = MakeTypeSet({stNONE, stMONEY, stMEMO, stGRAPHIC, stAUTOINC, stFIXED, stGUID});
// This is also the base set for the ordering comparisons, CheckArgumentTypes and the CAST target,
// so a type added here is let through as the left operand or target in those places too.
const TDataTypeSet kEqualLeftTypes =
    MakeTypeSet({dtSTRING, dtDATE, dtBLOB, dtBOOLEAN, dtSMALLINT, dtINTEGER, dtWORD, dtLARGEINT,
                 dtFLOAT, dtBCD, dtBYTES, dtTIME, dtTIMESTAMP, dtVARBYTES});
const TDataTypeSet kDateStamp = MakeTypeSet({dtDATE, dtTIMESTAMP});
const TDataTypeSet kDateTimeTypes = MakeTypeSet({dtDATE, dtTIME, dtTIMESTAMP});
const TDataTypeSet kBytesTypes = MakeTypeSet({dtBYTES, dtVARBYTES});

bool IsInteger(TEngineDataType t) { return kIntegers.test(t); }
bool IsNumeric(TEngineDataType t) { return kNumerics.test(t); }
// A memo is a BLOB told apart only by its subtype, so testing FDataType alone would mix text with
// binary data.
bool IsStringOrMemo(const TExpToken* n) {
  return n->FDataType == dtSTRING || (n->FDataType == dtBLOB && n->FSubType == stMEMO);
}

// Maps a type and subtype to the name printed in error messages. A type with several subtypes has
// one row per subtype, so a message can name exactly the ones that are accepted.
struct TypeName {
  TEngineDataType type;
  int sub_type;  // -1: any subtype of the set
  const char* name;
};
// The row order is the order of the names in the message. Several rows may share a type, and each
// one whose subtype is accepted is listed.
const TypeName kTypeNames[] = {
    {dtSTRING, stFIXED, "FixedChar"}, {dtSTRING, stGUID, "GUID"},    {dtSTRING, stNONE, "String"},
    {dtBYTES, -1, "Bytes"},           {dtVARBYTES, -1, "VarBytes"},  {dtBOOLEAN, -1, "Boolean"},
    {dtSMALLINT, -1, "SmallInt"},     {dtWORD, -1, "Word"},          {dtINTEGER, stAUTOINC, "AutoInc"},
    {dtINTEGER, stNONE, "Integer"},   {dtLARGEINT, -1, "LargeInt"},  {dtFLOAT, stMONEY, "Currency"},
    {dtFLOAT, stNONE, "Float"},       {dtBCD, -1, "BCD"},            {dtDATE, -1, "Date"},
    {dtTIME, -1, "Time"},             {dtTIMESTAMP, -1, "Timestamp"}, {dtBLOB, stMEMO, "Memo"},
    {dtBLOB, stGRAPHIC, "Graphic"},   {dtBLOB, stNONE, "BLOB"},
};

// Reads the node's value as text up to the first zero byte, or up to the limit if there is none.
// With a data size of 20, a buffer of 32 and a zero at offset 10, the result has 10 characters.
std::string NodeText(const TExpToken* node) {
  const std::uint8_t* v = node->Value();
  // The scan stays inside both the declared size and the real buffer, and a negative size counts
  // as zero, so a value without a terminator cannot be read past its end.
  std::size_t limit = static_cast<std::size_t>(std::max(0, std::min(node->DataSize(), node->ValueBufferSize())));
  const void* zero = std::memchr(v, 0, limit);
  std::size_t n = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - v) : limit;
  return std::string(reinterpret_cast<const char*>(v), n);
}

// Stores a converted date, time or timestamp into a constant node.
void StoreDateTime(TExpToken* node, TEngineDataType type, std::int32_t date_or_time, double stamp) {
  // The buffer still holds the literal's characters, and the encoded value may be shorter than
  // they were, so the whole buffer is cleared before encoding.
  std::memset(node->Value(), 0, static_cast<std::size_t>(node->ValueBufferSize()));
  if (type == dtTIMESTAMP) {
    EncodeDouble(node->Value(), stamp);
  } else {
    EncodeInt32(node->Value(), date_or_time);
  }
}

// Fills only the output that belongs to the type: stamp for TIMESTAMP, date_or_time for DATE and
// TIME. StoreDateTime picks between the two by the same test, so the type passed to both must
// match.
bool TryConvertDateTime(const std::string& text, TEngineDataType type, std::int32_t& date_or_time,
                        double& stamp) {
  switch (type) {
    case dtDATE: return TryCanonicalToDate(text, date_or_time);
    case dtTIME: return TryCanonicalToTime(text, date_or_time);
    case dtTIMESTAMP: return TryCanonicalToDateTime(text, stamp);
    default: return false;
  }
}

}  // namespace

// Builds the list of accepted operands. The integer types with stNONE and stAUTOINC give "NULL,
// SmallInt, Word, AutoInc, Integer, or LargeInt expression", while two empty sets give just "NULL
// expression".
std::string ExpectedTypesText(const TDataTypeSet& types, const TSubTypeSet& sub_types) {
  std::vector<const char*> names;
  for (const TypeName& t : kTypeNames) {
    if (!types.test(t.type)) continue;
    // A negative sub_type means the row applies whatever subtypes are accepted. It must be tested
    // first, because -1 cast to size_t would be far outside the bit set.
    if (t.sub_type >= 0 && !sub_types.test(static_cast<std::size_t>(t.sub_type))) continue;
    names.push_back(t.name);
  }
  std::string text = "NULL";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += ", ";
    if (names.size() > 1 && i + 1 == names.size()) text += "or ";
    text += names[i];
  }
  return text + " expression";
}

// ---- Errors ------------------------------------------------------------------

void TExpressionVerifier::GeneralError(std::int32_t line, std::int32_t column,
                                       const std::string& message) const {
  // The checks in this class carry on after an error call without testing for failure, so they
  // depend on RaiseError not returning to them. The context text is appended here and should not
  // be part of the message passed in.
  GetEngineBase().RaiseError(FErrorCode, {.DatabaseName = FErrorDBName,
                                          .TableName = FErrorTableName,
                                          .Message = message + " in " + FErrorContext,
                                          .Line = line,
                                          .Column = column});
}

void TExpressionVerifier::GeneralError(const TExpToken* token, const std::string& message) const {
  // The position comes from the token LastPositionExpToken finds, not necessarily from the token
  // passed in. When it finds none, line and column are reported as 0.
  const TExpToken* at = LastPositionExpToken(token);
  GeneralError(at ? at->FLine : 0, at ? at->FColumn : 0, message);
}

void TExpressionVerifier::ExpectedTypesError(const TExpToken* token, const TDataTypeSet& types,
                                             const TSubTypeSet& sub_types) const {
  GeneralError(token->FLine, token->FColumn,
               "Expected " + ExpectedTypesText(types, sub_types) + " but instead found " +
                   token->FTokenLiteral);
}

void TExpressionVerifier::ExpectedExpressionError(const TExpToken* token,
                                                  const std::string& expected) const {
  GeneralError(token->FLine, token->FColumn,
               "Expected " + expected + " but instead found " + token->FTokenLiteral);
}

// Names the accepted token kinds in the order of the table below, not in the caller's order. A
// kind without a table row is left out of the message. For etFIELD and etCONST the text is "column
// name, or constant value".
void TExpressionVerifier::ExpectedTokenTypesError(const TExpToken* token,
                                                  std::initializer_list<TExpTokenType> kinds) const {
  static const std::pair<TExpTokenType, const char*> kKindNames[] = {
      {etUNARY, "unary operator"},     {etBINARY, "binary operator"},
      {etCOMPARE, "compare operator"}, {etEXTBINARY, "extended binary operator"},
      {etFIELD, "column name"},        {etCONST, "constant value"},
      {etFUNC, "function name"},
  };
  std::vector<const char*> names;
  for (const auto& [kind, name] : kKindNames) {
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) names.push_back(name);
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += ", ";
    if (names.size() > 1 && i + 1 == names.size()) list += "or ";
    list += names[i];
  }
  ExpectedExpressionError(token, list);
}

// ---- Checks --------------------------------------------------------------------

void TExpressionVerifier::CheckTypes(TExpToken* token, const TDataTypeSet& types,
                                     const TSubTypeSet& sub_types, bool allow_unknown_types) {
  // An operand whose type is not known yet passes whatever its subtype is, but only when the
  // caller of the walk allowed that.
  if (allow_unknown_types && token->FDataType == dtUNKNOWN) return;
  // Type and subtype are tested separately, so the sets accept every combination of their members.
  // Where a subtype is valid for only one of the types, the caller has to split the check, as
  // CheckStringTypes does.
  if (types.test(token->FDataType) && sub_types.test(token->FSubType)) return;
  ExpectedTypesError(token, types, sub_types);
}

// Two checks are needed because one merged set would hold both dtBLOB and stNONE, and would then
// accept a plain BLOB as a string.
void TExpressionVerifier::CheckStringTypes(TExpToken* token, bool allow) {
  if (token->FDataType == dtSTRING) {
    CheckTypes(token, MakeTypeSet({dtSTRING}), kSubStringOnly, allow);
  } else {
    CheckTypes(token, MakeTypeSet({dtBLOB}), MakeTypeSet({stMEMO}), allow);
  }
}

void TExpressionVerifier::CheckBlobTypes(TExpToken* token, bool allow) {
  CheckTypes(token, MakeTypeSet({dtBLOB}), MakeTypeSet({stNONE, stMEMO, stGRAPHIC}), allow);
}

void TExpressionVerifier::CheckStringNumericDateTimeTypes(TExpToken* token, bool allow) {
  CheckTypes(token, kNumerics | MakeTypeSet({dtSTRING, dtDATE, dtTIME, dtTIMESTAMP}),
             MakeTypeSet({stNONE, stMONEY, stAUTOINC, stFIXED, stGUID}), allow);
}

// Integers are accepted as truth values here, unlike under AND, OR and NOT, whose operands must
// already be BOOLEAN when they are checked.
void TExpressionVerifier::CheckBooleanTypes(TExpToken* token, bool allow) {
  CheckTypes(token, kIntegers | MakeTypeSet({dtBOOLEAN}), kSubNoneAutoInc, allow);
}

void TExpressionVerifier::CheckNumericTypes(TExpToken* token, bool allow) {
  CheckTypes(token, kNumerics, kSubNumeric, allow);
}

void TExpressionVerifier::CheckNumericDateTimeTypes(TExpToken* token, bool allow) {
  CheckTypes(token, kNumerics | kDateTimeTypes, kSubNumeric, allow);
}

void TExpressionVerifier::CheckIntegerTypes(TExpToken* token, bool allow) {
  CheckTypes(token, kIntegers, kSubNoneAutoInc, allow);
}

void TExpressionVerifier::CheckDateTimeTypes(TExpToken* token, bool allow) {
  CheckTypes(token, kDateTimeTypes, kSubNone, allow);
}

void TExpressionVerifier::CheckFieldTokenType(TExpToken* token) {
  if (token->FTokenType != etFIELD) ExpectedTokenTypesError(token, {etFIELD});
}

void TExpressionVerifier::CheckConstantTokenType(TExpToken* token) {
  if (token->FTokenType != etCONST) ExpectedTokenTypesError(token, {etCONST});
}

void TExpressionVerifier::CheckFieldConstantTokenType(TExpToken* token) {
  if (token->FTokenType != etFIELD && token->FTokenType != etCONST)
    ExpectedTokenTypesError(token, {etFIELD, etCONST});
}

// NOT takes only BOOLEAN. An integer column below it passes because TransformBoolean has already
// made it a comparison, provided the walk was started with that rewrite switched on.
void TExpressionVerifier::CheckUnaryTypes(TExpOperator op, TExpToken* left, bool allow) {
  if (op == eoNOT) {
    CheckTypes(left, MakeTypeSet({dtBOOLEAN}), kSubNone, allow);
  } else {
    CheckNumericTypes(left, allow);
  }
}

// Checks the left operand first, then chooses the right operand's sets from the left type. An
// allowed unknown left type matches none of the branches, so the right operand then goes
// unchecked. The rules are not symmetric: INTEGER + DATE passes, but INTEGER - DATE does not.
void TExpressionVerifier::CheckBinaryTypes(TExpOperator op, TExpToken* left, TExpToken* right,
                                           bool allow) {
  TEngineDataType lt = left->FDataType;
  // Any BLOB that is not a memo. Such a value has no text to compare or join, so it is kept away
  // from the string rules.
  bool other_blob = lt == dtBLOB && left->FSubType != stMEMO;
  auto string_right = [&]() {
    if (right->FDataType == dtSTRING) {
      CheckTypes(right, MakeTypeSet({dtSTRING}), kSubStringOnly, allow);
    } else {
      CheckTypes(right, MakeTypeSet({dtSTRING, dtBLOB}), kSubStringOrMemo, allow);
    }
  };
  // No known type is a member of an empty set, so this rejects every right operand except one of
  // unknown type when those are allowed.
  auto nothing_right = [&]() { CheckTypes(right, TDataTypeSet(), TSubTypeSet(), allow); };
  switch (op) {
    case eoAND:
    case eoOR:
      CheckTypes(left, MakeTypeSet({dtBOOLEAN}), kSubNone, allow);
      // With an unknown left operand the right one is not tested, so the types still have to be
      // settled later.
      if (lt == dtBOOLEAN) CheckTypes(right, MakeTypeSet({dtBOOLEAN}), kSubNone, allow);
      return;
    case eoEQ:
    case eoNE:
      CheckTypes(left, kEqualLeftTypes, kSubAll, allow);
      if (IsStringOrMemo(left)) {
        string_right();
      } else if (other_blob) {
        nothing_right();
      } else if (kDateStamp.test(lt)) {
        // DATE and TIMESTAMP can be compared with each other, while TIME pairs only with TIME.
        CheckTypes(right, kDateStamp, kSubNone, allow);
      } else if (lt == dtTIME) {
        CheckTypes(right, MakeTypeSet({dtTIME}), kSubNone, allow);
      } else if (lt == dtBOOLEAN) {
        // BOOLEAN pairs with integers in either order, but not with FLOAT or BCD. This makes the
        // INTEGER = TRUE comparison produced by TransformBoolean a valid pair.
        CheckTypes(right, kIntegers | MakeTypeSet({dtBOOLEAN}), kSubNoneAutoInc, allow);
      } else if (IsInteger(lt)) {
        CheckTypes(right, kNumerics | MakeTypeSet({dtBOOLEAN}), kSubNumeric, allow);
      } else if (lt == dtFLOAT || lt == dtBCD) {
        CheckTypes(right, kNumerics, kSubNumeric, allow);
      } else if (kBytesTypes.test(lt)) {
        CheckTypes(right, kBytesTypes, kSubNone, allow);
      }
      return;
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: {
      // Ordering starts from the equality set and drops what has no order here: BOOLEAN and
      // graphic BLOBs. A plain BLOB still passes as the left operand, but then only an unknown
      // right operand is accepted.
      TDataTypeSet left_types = kEqualLeftTypes;
      left_types.reset(dtBOOLEAN);
      TSubTypeSet left_subs = kSubAll;
      left_subs.reset(stGRAPHIC);
      CheckTypes(left, left_types, left_subs, allow);
      if (IsStringOrMemo(left)) {
        string_right();
      } else if (other_blob) {
        nothing_right();
      } else if (IsNumeric(lt)) {
        CheckTypes(right, kNumerics, kSubNumeric, allow);
      } else if (kDateStamp.test(lt)) {
        CheckTypes(right, kDateStamp, kSubNone, allow);
      } else if (lt == dtTIME) {
        CheckTypes(right, MakeTypeSet({dtTIME}), kSubNone, allow);
      }
      // BYTES and VARBYTES: any right operand (compared bytewise).
      return;
    }
    case eoADD:
      CheckTypes(left, kNumerics | MakeTypeSet({dtSTRING, dtDATE, dtBLOB, dtTIME, dtTIMESTAMP}),
                 MakeTypeSet({stNONE, stMONEY, stMEMO, stAUTOINC, stFIXED, stGUID}), allow);
      if (IsStringOrMemo(left)) {
        string_right();
      } else if (other_blob) {
        nothing_right();
      } else if (IsInteger(lt)) {
        // An integer may come before a date or time as well as after it, so 7 + DATE is valid.
        // FLOAT and BCD cannot be added to dates in either order.
        CheckTypes(right, kNumerics | kDateTimeTypes, kSubNumeric, allow);
      } else if (lt == dtFLOAT || lt == dtBCD) {
        CheckTypes(right, kNumerics, kSubNumeric, allow);
      } else if (kDateTimeTypes.test(lt)) {
        CheckTypes(right, kIntegers, kSubNoneAutoInc, allow);
      }
      return;
    case eoSUB:
      CheckTypes(left, kNumerics | kDateTimeTypes, kSubNumeric, allow);
      if (IsNumeric(lt)) {
        CheckTypes(right, kNumerics, kSubNumeric, allow);
      } else if (lt == dtDATE) {
        // Subtracting an integer shifts a date, and subtracting a date gives a difference. DATE -
        // TIMESTAMP is refused, while TIMESTAMP - DATE is accepted by the TIMESTAMP branch.
        CheckTypes(right, kIntegers | MakeTypeSet({dtDATE}), kSubNoneAutoInc, allow);
      } else if (lt == dtTIME) {
        CheckTypes(right, kIntegers | MakeTypeSet({dtTIME}), kSubNoneAutoInc, allow);
      } else if (lt == dtTIMESTAMP) {
        CheckTypes(right, kIntegers | kDateTimeTypes, kSubNoneAutoInc, allow);
      }
      return;
    case eoMUL:
    case eoDIV:
      CheckNumericTypes(left, allow);
      if (IsNumeric(lt)) CheckNumericTypes(right, allow);
      return;
    case eoMOD:
      CheckIntegerTypes(left, allow);
      if (IsInteger(lt)) CheckIntegerTypes(right, allow);
      return;
    default:
      return;
  }
}

// Checks that a second argument can stand beside the first. It follows the equality rules closely,
// except that a non-memo BLOB accepts another BLOB of the listed subtypes instead of nothing.
void TExpressionVerifier::CheckArgumentTypes(TExpToken* left, TExpToken* right, bool allow) {
  CheckTypes(left, kEqualLeftTypes, kSubAll, allow);
  TEngineDataType lt = left->FDataType;
  bool right_is_string = right->FDataType == dtSTRING;
  if (lt == dtSTRING) {
    if (right_is_string) {
      CheckTypes(right, MakeTypeSet({dtSTRING}), kSubStringOnly, allow);
    } else {
      CheckTypes(right, MakeTypeSet({dtSTRING, dtBLOB}), kSubStringOrMemo, allow);
    }
  } else if (lt == dtBLOB && left->FSubType == stMEMO) {
    if (right_is_string) {
      CheckTypes(right, MakeTypeSet({dtSTRING}), kSubStringOnly, allow);
    } else {
      CheckTypes(right, MakeTypeSet({dtBLOB}), MakeTypeSet({stMEMO}), allow);
    }
  } else if (lt == dtBLOB) {
    CheckTypes(right, MakeTypeSet({dtBLOB}), MakeTypeSet({stNONE, stMEMO, stGRAPHIC}), allow);
  } else if (kDateStamp.test(lt)) {
    CheckTypes(right, kDateStamp, kSubNone, allow);
  } else if (lt == dtTIME) {
    CheckTypes(right, MakeTypeSet({dtTIME}), kSubNone, allow);
  } else if (lt == dtBOOLEAN) {
    CheckTypes(right, kIntegers | MakeTypeSet({dtBOOLEAN}), kSubNoneAutoInc, allow);
  } else if (IsInteger(lt)) {
    CheckTypes(right, kNumerics | MakeTypeSet({dtBOOLEAN}), kSubNumeric, allow);
  } else if (lt == dtFLOAT || lt == dtBCD) {
    CheckTypes(right, kNumerics, kSubNumeric, allow);
  } else if (kBytesTypes.test(lt)) {
    CheckTypes(right, kBytesTypes, kSubNone, allow);
  }
}

// Only the type of dest matters here; it selects what source may be. Targets with a fixed
// representation restrict the source, and none of those accept a BLOB or a GUID string.
void TExpressionVerifier::CheckCastTypes(TExpToken* source, TExpToken* dest, bool allow) {
  CheckTypes(dest, kEqualLeftTypes, kSubAll, allow);
  TEngineDataType target = dest->FDataType;
  if (target == dtBOOLEAN || IsNumeric(target)) {
    CheckTypes(source, kNumerics | MakeTypeSet({dtSTRING, dtBOOLEAN, dtBYTES, dtVARBYTES}),
               MakeTypeSet({stNONE, stMONEY, stAUTOINC, stFIXED}), allow);
  } else if (target == dtDATE) {
    CheckTypes(source, MakeTypeSet({dtSTRING, dtDATE, dtBYTES, dtTIMESTAMP, dtVARBYTES}),
               MakeTypeSet({stNONE, stFIXED}), allow);
  } else if (target == dtTIME) {
    // A TIMESTAMP can supply a time but a DATE cannot, just as a TIME cannot be cast to DATE. A
    // TIMESTAMP target accepts either.
    CheckTypes(source, MakeTypeSet({dtSTRING, dtBYTES, dtTIME, dtTIMESTAMP, dtVARBYTES}),
               MakeTypeSet({stNONE, stFIXED}), allow);
  } else if (target == dtTIMESTAMP) {
    CheckTypes(source, MakeTypeSet({dtSTRING, dtDATE, dtBYTES, dtTIME, dtTIMESTAMP, dtVARBYTES}),
               MakeTypeSet({stNONE, stFIXED}), allow);
  }
  // STRING, BLOB, BYTES and VARBYTES targets take any operand.
}

// ---- Date literals and the boolean rewrite -------------------------------------

void TExpressionVerifier::VerifyDateTimeLiteral(TExpToken* left, TExpToken* right) {
  // Left supplies the type and right is the literal to convert in place. When the pair does not
  // match, the method does nothing and leaves any complaint to the type checks, so it can be
  // called on every pair of operands.
  if (left == nullptr || right == nullptr) return;
  if (!kDateTimeTypes.test(left->FDataType)) return;
  if (right->FTokenType != etCONST || right->FDataType != dtSTRING) return;
  // The buffer of a null constant is not read; its text is taken as empty.
  std::string text = right->FIsNull ? std::string() : NodeText(right);
  std::int32_t date_or_time = 0;
  double stamp = 0;
  if (!TryConvertDateTime(text, left->FDataType, date_or_time, stamp))
    ExpectedTypesError(right, kDateTimeTypes, kSubNone);
  TEngineDataType type = left->FDataType;
  // The literal takes the size of its partner when that is known. Otherwise the encoding decides:
  // 8 bytes for a TIMESTAMP stored as a double, 4 for a DATE or TIME stored as an integer.
  // FTokenLiteral is left alone, so later errors still show the original text.
  std::int32_t size = left->DataSize() > 0 ? left->DataSize() : (type == dtTIMESTAMP ? 8 : 4);
  StoreDateTime(right, type, date_or_time, stamp);
  right->FDataType = type;
  right->SetDataSize(size);
  right->FDataDecimals = left->FDataDecimals;
}

// Here no typed partner says what the text should be, so its form decides. Operands that are not
// STRING are left unchanged for the caller to judge.
void TExpressionVerifier::VerifyExtractOperand(TExpToken* operand) {
  if (operand->FDataType != dtSTRING) return;
  std::string text = operand->FIsNull ? std::string() : NodeText(operand);
  std::int32_t value = 0;
  double stamp = 0;
  TEngineDataType type = dtUNKNOWN;
  // The first conversion that succeeds sets the type, so the order DATE, TIME, TIMESTAMP is part
  // of the result for any text that more than one of them accepts.
  if (TryCanonicalToDate(text, value)) {
    type = dtDATE;
  } else if (TryCanonicalToTime(text, value)) {
    type = dtTIME;
  } else if (TryCanonicalToDateTime(text, stamp)) {
    type = dtTIMESTAMP;
  } else {
    ExpectedTypesError(operand, kDateTimeTypes, kSubNone);
  }
  StoreDateTime(operand, type, value, stamp);
  operand->FDataType = type;
  operand->FSubType = stNONE;
  operand->SetDataSize(type == dtTIMESTAMP ? 8 : 4);
  operand->FDataDecimals = 0;
}

// Turns a boolean or integer operand into a comparison with TRUE. For a SMALLINT column flag in
// "flag AND x", the node becomes "=" with flag on the left and TRUE on the right, so the AND above
// it sees a BOOLEAN.
void TExpressionVerifier::TransformBoolean(TExpToken* node, TExpToken* parent) {
  if (!FTransformBooleans) return;
  TEngineDataType t = node->FDataType;
  if (t != dtBOOLEAN && !IsInteger(t)) return;
  // Only the root and direct operands of NOT, AND and OR are truth values. In "flag = 1" the
  // parent is eoEQ, so flag stays a plain operand.
  if (parent != nullptr && parent->FTokenOperator != eoNOT && parent->FTokenOperator != eoAND &&
      parent->FTokenOperator != eoOR)
    return;
  // The node keeps its identity (its parent and the caller hold it); its
  // former content moves into a new Left child.
  auto operand = std::make_unique<TExpToken>();
  // The copy and the transfer of children must come before the node's own fields are overwritten
  // below, or the original operand and a function's arguments would be lost.
  operand->Copy(*node);
  operand->TakeChildren(*node);
  operand->FLine = node->FLine;
  operand->FColumn = node->FColumn;
  operand->FFunctionDefinition = node->FFunctionDefinition;
  operand->FUpperExpToken = node;
  auto true_constant = std::make_unique<TExpToken>();
  true_constant->FTokenType = etCONST;
  true_constant->FTokenLiteral = "TRUE";
  true_constant->FDataType = dtBOOLEAN;
  true_constant->SetDataSize(2);
  true_constant->Value()[0] = 1;
  true_constant->FLine = node->FLine;
  true_constant->FColumn = node->FColumn;
  true_constant->FSourceObject = node->FSourceObject;
  true_constant->FUpperExpToken = node;
  node->FTokenType = etBINARY;
  node->FTokenOperator = eoEQ;
  node->FTokenLiteral = "=";
  node->FDataType = dtBOOLEAN;
  node->FSubType = stNONE;
  node->SetDataSize(2);
  node->FDataDecimals = 0;
  node->FArgumentExpTokens.clear();
  node->SetLeftExpToken(std::move(operand));
  node->SetRightExpToken(std::move(true_constant));
}

// ---- Walk ------------------------------------------------------------------------

void TExpressionVerifier::VerifyExpression(TExpToken* expression, bool transform_booleans,
                                           bool allow_unknown_types) {
  // Visits children before parents with an explicit stack, so a deeply nested expression uses heap
  // memory rather than call stack. It also sets the parent link of the nodes it visits, starting
  // with null at the root.
  if (expression == nullptr) return;
  FTransformBooleans = transform_booleans;
  FAllowUnknownTypes = allow_unknown_types;
  struct Frame {
    TExpToken* node;
    TExpToken* parent;
    std::size_t next;  // next child to verify
  };
  auto children = [](TExpToken* n) -> std::size_t {
    switch (n->FTokenType) {
      case etUNARY: return 1;
      case etBINARY: return 2;
      case etEXTBINARY:
      case etFUNC: return n->ArgumentCount();
      default: return 0;
    }
  };
  auto child = [](TExpToken* n, std::size_t i) -> TExpToken* {
    if (n->FTokenType == etUNARY) return n->LeftExpToken();
    if (n->FTokenType == etBINARY) return i == 0 ? n->LeftExpToken() : n->RightExpToken();
    return n->GetArgumentExpToken(i);
  };
  std::vector<Frame> stack{{expression, nullptr, 0}};
  expression->FUpperExpToken = nullptr;
  while (!stack.empty()) {
    Frame& f = stack.back();
    // A frame returns to the top when a child has finished, and next was advanced before that
    // child was pushed, so next - 1 is its index. On the first visit next is 0 and there is
    // nothing to report.
    if (f.next > 0) AfterChild(f.node, f.next - 1);
    // Skip absent children.
    while (f.next < children(f.node) && child(f.node, f.next) == nullptr) ++f.next;
    if (f.next < children(f.node)) {
      TExpToken* c = child(f.node, f.next);
      // Both this step and the parent link must be done before the push, since growing the vector
      // can invalidate f. The loop restarts afterwards and takes a fresh reference.
      ++f.next;
      c->FUpperExpToken = f.node;
      stack.push_back({c, f.node, 0});
      continue;
    }
    TExpToken* node = f.node;
    TExpToken* parent = f.parent;
    // The frame goes before the node is finished. TransformBoolean may turn a leaf into a binary
    // node, and with its frame still on the stack the walk would enter the new children and verify
    // the operand again.
    stack.pop_back();
    FinishNode(node, parent);
  }
}

// Checks one argument of an extended operator as soon as its type is known. For BETWEEN with three
// arguments, index 0 is skipped, then 1 and 2 are compared with argument 0. Operators missing from
// the switch get no argument check here.
void TExpressionVerifier::AfterChild(TExpToken* node, std::size_t index) {
  if (node->FTokenType != etEXTBINARY) return;
  TExpToken* arg = node->GetArgumentExpToken(index);
  if (arg == nullptr) return;
  switch (node->FTokenOperator) {
    case eoLIKE:
    case eoNOTLIKE:
      CheckStringTypes(arg, FAllowUnknownTypes);
      return;
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN:
    case eoSUBIN:
    case eoNOTSUBIN: {
      if (index == 0) return;
      TExpToken* value = node->GetArgumentExpToken(0);
      if (value == nullptr) return;
      // Literals have to be converted before the type check: a DATE value accepts only DATE or
      // TIMESTAMP beside it, so a literal still typed as STRING would be rejected.
      VerifyDateTimeLiteralPair(value, arg);
      CheckBinaryTypes(eoEQ, value, arg, FAllowUnknownTypes);
      return;
    }
    default:
      return;
  }
}

// Runs once the children have their final types. Leaves can be rewritten as booleans here, but
// unary and binary results are not, so "(a + b) AND c" with integer columns is refused at the AND.
void TExpressionVerifier::FinishNode(TExpToken* node, TExpToken* parent) {
  switch (node->FTokenType) {
    case etUNARY: {
      TExpToken* operand = node->LeftExpToken();
      if (operand == nullptr) return;
      CheckUnaryTypes(node->FTokenOperator, operand, FAllowUnknownTypes);
      if (node->FTokenOperator == eoNOT) {
        node->FDataType = dtBOOLEAN;
        node->FSubType = stNONE;
      } else {
        // A sign keeps the operand's type and subtype, so a negated money value remains money.
        node->FDataType = operand->FDataType;
        node->FSubType = operand->FSubType;
      }
      node->SetDataSize(operand->DataSize());
      node->FDataDecimals = operand->FDataDecimals;
      return;
    }
    case etBINARY:
      FinishBinary(node);
      return;
    case etEXTBINARY:
      // The arguments were already checked one by one in AfterChild, so only the fixed result is
      // left to set: a two-byte BOOLEAN.
      node->FDataType = dtBOOLEAN;
      node->FSubType = stNONE;
      node->SetDataSize(2);
      node->FDataDecimals = 0;
      return;
    case etFIELD:
      // The star stands for no single column, so it is neither looked up nor given a type.
      if (node->FFieldName == "*") return;
      if (FFieldCallback == nullptr) return;
      // The callback has to run before the boolean rewrite, which reads the data type of the
      // column. A false return is reported as a missing column name.
      if (!FFieldCallback(FFieldClientData, node)) ExpectedTokenTypesError(node, {etFIELD});
      TransformBoolean(node, parent);
      return;
    case etCONST:
      TransformBoolean(node, parent);
      return;
    case etFUNC:
      FinishFunction(node, parent);
      return;
    default:
      return;
  }
}

// Checks the two operands and then derives type, subtype, size and scale in that order, since the
// size depends on the type. If either child is missing, the node is left as it was.
void TExpressionVerifier::FinishBinary(TExpToken* node) {
  TExpToken* left = node->LeftExpToken();
  TExpToken* right = node->RightExpToken();
  if (left == nullptr || right == nullptr) return;
  VerifyDateTimeLiteralPair(left, right);
  TExpOperator op = node->FTokenOperator;
  CheckBinaryTypes(op, left, right, FAllowUnknownTypes);

  // The types are read only after the literal step, which can change the type of a constant
  // operand.
  TEngineDataType lt = left->FDataType, rt = right->FDataType;
  auto either = [&](TEngineDataType t) { return lt == t || rt == t; };
  auto pair = [&](TEngineDataType a, TEngineDataType b) { return lt == a && rt == b; };
  auto any_order = [&](TEngineDataType a, bool (*is_b)(TEngineDataType)) {
    return (lt == a && is_b(rt)) || (rt == a && is_b(lt));
  };
  // Stays unknown when no rule below matches, which happens for arithmetic on an allowed operand
  // of unknown type. Comparisons, AND and OR give BOOLEAN even then.
  TEngineDataType result = dtUNKNOWN;
  switch (op) {
    case eoEQ: case eoNE: case eoGT: case eoLT: case eoGE: case eoLE: case eoAND: case eoOR:
      result = dtBOOLEAN;
      break;
    case eoADD: case eoSUB: case eoMUL: case eoDIV: case eoMOD:
      if (IsNumeric(lt) && IsNumeric(rt)) {
        if (op == eoMOD) {
          // Integer results have only two widths, so SMALLINT + WORD gives INTEGER and one
          // LARGEINT operand makes the result LARGEINT.
          result = either(dtLARGEINT) ? dtLARGEINT : dtINTEGER;
        } else if (either(dtFLOAT)) {
          // FLOAT wins over BCD, and BCD over the integers. The order matters for division: BCD /
          // INTEGER stays BCD, while INTEGER / INTEGER falls through to FLOAT.
          result = dtFLOAT;
        } else if (either(dtBCD)) {
          result = dtBCD;
        } else if (op == eoDIV) {
          result = dtFLOAT;
        } else {
          result = either(dtLARGEINT) ? dtLARGEINT : dtINTEGER;
        }
      } else if (op == eoADD) {
        bool ls = lt == dtSTRING || lt == dtBLOB, rs = rt == dtSTRING || rt == dtBLOB;
        if (ls && rs) {
          // Joining two STRING values gives a STRING. One BLOB operand is enough to make the
          // result a BLOB, which is marked as a memo below.
          result = pair(dtSTRING, dtSTRING) ? dtSTRING : dtBLOB;
        } else if (any_order(dtDATE, IsInteger)) {
          result = dtDATE;
        } else if (any_order(dtTIME, IsInteger)) {
          result = dtTIME;
        } else if (any_order(dtTIMESTAMP, IsInteger)) {
          result = dtTIMESTAMP;
        }
      } else if (op == eoSUB) {
        // This comes before the shift rules because two operands of the same kind give a
        // difference: DATE - DATE is an INTEGER, but DATE - 3 is a DATE.
        if (pair(dtDATE, dtDATE) || pair(dtTIME, dtTIME)) {
          result = dtINTEGER;
        } else if (any_order(dtDATE, IsInteger)) {
          result = dtDATE;
        } else if (any_order(dtTIME, IsInteger)) {
          result = dtTIME;
        } else if (any_order(dtTIMESTAMP, IsInteger)) {
          result = dtTIMESTAMP;
        } else if (either(dtTIMESTAMP) && kDateTimeTypes.test(lt) && kDateTimeTypes.test(rt)) {
          // A difference that involves a TIMESTAMP is a FLOAT, so TIMESTAMP - DATE does not have
          // the same type as DATE - DATE.
          result = dtFLOAT;
        }
      }
      break;
    default:
      break;
  }
  node->FDataType = result;

  // One money operand makes an arithmetic result money, so a price times a quantity stays a
  // currency value. For addition the memo mark takes precedence, and MOD and comparisons drop the
  // subtype.
  bool money = left->FSubType == stMONEY || right->FSubType == stMONEY;
  if (op == eoADD) {
    node->FSubType = result == dtBLOB ? stMEMO : money ? stMONEY : stNONE;
  } else if (op == eoSUB || op == eoMUL || op == eoDIV) {
    node->FSubType = money ? stMONEY : stNONE;
  } else {
    node->FSubType = stNONE;
  }

  bool ls = lt == dtSTRING || lt == dtBLOB, rs = rt == dtSTRING || rt == dtBLOB;
  std::int64_t size = node->DataSize();
  std::uint8_t scale = node->FDataDecimals;
  if (op == eoADD && ls && rs) {
    // One byte comes off because the joined value needs one terminating zero, not two: sizes 11
    // and 21 give 31. The sum is taken in 64 bits so that large sizes cannot overflow before the
    // limit below is tested.
    size = static_cast<std::int64_t>(left->DataSize()) + right->DataSize() - 1;
    scale = 0;
    if (size > kMaxExpressionValueSize)
      GeneralError(node, "Concatenated value must not exceed " + std::to_string(kMaxExpressionValueSize) + " bytes");
  } else {
    scale = 0;
    switch (result) {
      case dtSTRING: size = std::max(left->DataSize(), right->DataSize()); break;
      case dtDATE: case dtINTEGER: case dtTIME: size = 4; break;
      case dtBLOB: case dtFLOAT: case dtTIMESTAMP: case dtLARGEINT: size = 8; break;
      case dtBOOLEAN: case dtSMALLINT: case dtWORD: size = 2; break;
      case dtBCD:
        size = 34;
        // A BCD result keeps the larger scale of its operands, so scales 2 and 4 give 4, whichever
        // operator is used.
        scale = std::max(left->FDataDecimals, right->FDataDecimals);
        break;
      default:
        // For an unknown result the scale the node already had is put back, and the size also
        // keeps its earlier value.
        scale = node->FDataDecimals;
        break;
    }
  }
  // Narrowing to 32 bits comes last, after a concatenated size has been tested against the limit.
  node->SetDataSize(static_cast<std::int32_t>(size));
  node->FDataDecimals = scale;
}

}  // namespace vedrix
