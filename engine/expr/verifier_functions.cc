// Function rules of TExpressionVerifier: argument checks and result types of
// every built-in function, aggregates, CASE, custom functions, CAST sizes and
// the result-argument rule of IF, IFNULL, COALESCE, NULLIF and CASE.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/lib/fixed_codec.h"
#include "engine/expr/verifier.h"

namespace vedrix {

namespace {

// The integer value of a constant node; 0 for a node without one.
std::int64_t IntegerValue(const TExpToken* node) {
  // Columns, NULLs and constants of other types all come out as 0, the same as a literal zero. A
  // caller that must tell them apart tests the node first, as REPEAT does; the length tests of
  // VerifyDataTypeToken refuse 0 anyway.
  if (node == nullptr || node->FTokenType != etCONST || node->FIsNull) return 0;
  const std::uint8_t* p = node->Value();
  switch (node->FDataType) {
    case dtSMALLINT: return DecodeInt16(p);
    case dtWORD: return DecodeFixed16(p);
    case dtINTEGER: return DecodeInt32(p);
    case dtLARGEINT: return DecodeInt64(p);
    default: return 0;
  }
}

// "like argument n": type (a BLOB gives BLOB memo), subtype and size, scale 0.
void TakeLike(TExpToken* node, const TExpToken* arg) {
  // Without an argument the node keeps the type and size it already had.
  if (arg == nullptr) return;
  if (arg->FDataType == dtBLOB) {
    node->FDataType = dtBLOB;
    node->FSubType = stMEMO;
  } else {
    node->FDataType = arg->FDataType;
    node->FSubType = arg->FSubType;
  }
  node->SetDataSize(arg->DataSize());
  node->FDataDecimals = 0;
}

// Copies the scale and the exact subtype too, which TakeLike does not. It reads `arg` without a
// test, so `arg` must not be null.
void TakeAll(TExpToken* node, const TExpToken* arg) {
  node->FDataType = arg->FDataType;
  node->FSubType = arg->FSubType;
  node->SetDataSize(arg->DataSize());
  node->FDataDecimals = arg->FDataDecimals;
}

// For results whose type does not depend on a subtype or scale: both are cleared, so nothing set
// on the node earlier shows through.
void SetResult(TExpToken* node, TEngineDataType type, std::int32_t size) {
  node->FDataType = type;
  node->FSubType = stNONE;
  node->SetDataSize(size);
  node->FDataDecimals = 0;
}

// SUM, RUNSUM, AVG: integers widen, an unknown type becomes FLOAT.
void SumResult(TExpToken* node, const TExpToken* arg) {
  // LARGEINT, FLOAT and BCD have no wider type here and keep the argument's type, size and scale.
  // The dates and times that AVG admits take the same default branch.
  switch (arg->FDataType) {
    case dtSMALLINT:
    case dtWORD: SetResult(node, dtINTEGER, 4); break;
    case dtINTEGER: SetResult(node, dtLARGEINT, 8); break;
    case dtUNKNOWN: SetResult(node, dtFLOAT, 8); break;
    default: TakeAll(node, arg); break;
  }
}

// Counts characters for STRING and bytes for BYTES and VARBYTES. A STRING of 512 characters
// therefore gets a data size of 513, while 512 bytes stay 512.
constexpr std::int32_t kMaxStringLength = 512;
const char kLengthError[] = "Length argument must be greater than 0 and less than or equal to 512";
const char kScaleError[] =
    "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0";

}  // namespace

// The target type and subtype must already be on the token; only size and scale are worked out
// here. Each of the three arguments may be absent, and the operand serves only as the source of a
// default size.
void TExpressionVerifier::VerifyDataTypeToken(TExpToken* token) {
  TExpToken* operand = token->GetArgumentExpToken(0);
  TExpToken* length = token->GetArgumentExpToken(1);
  TExpToken* scale = token->GetArgumentExpToken(2);
  // Passing false holds length and scale to integer types even when the walk itself tolerates
  // unknown types.
  if (length != nullptr) CheckIntegerTypes(length, false);
  if (scale != nullptr) CheckIntegerTypes(scale, false);
  std::int64_t n = IntegerValue(length);
  // Without a written length the operand's size is inherited, so casting a string of size 21 gives
  // 21 again. With no operand to ask, the size is 10.
  auto default_size = [operand]() -> std::int64_t { return operand ? operand->DataSize() : 10; };
  switch (token->FDataType) {
    case dtSTRING: {
      std::int64_t size;
      if (token->FSubType == stGUID) {
        // A GUID string has one fixed size; a length argument is type-checked above but has no
        // effect on it.
        size = 39;
      } else if (length != nullptr) {
        // A wide character takes two bytes; the bound is applied to the count
        // itself so that no length, however large, overflows the product.
        std::int64_t max_count = token->FSubType == stWIDE ? kMaxStringLength / 2 : kMaxStringLength;
        // The test runs on the 64-bit value, before the size is narrowed to 32 bits. A length that
        // is not an integer constant was read as 0 and is refused here as well.
        if (n < 1 || n > max_count) GeneralError(token, kLengthError);
        // The extra byte is the terminator: a length of 20 gives size 21. REPEAT and concatenation
        // subtract it again when they work out their own sizes.
        size = n + 1;
      } else {
        size = default_size();
      }
      token->SetDataSize(static_cast<std::int32_t>(size));
      token->FDataDecimals = 0;
      return;
    }
    case dtBYTES:
    case dtVARBYTES: {
      // Binary data has no terminator, so a length of 16 gives size 16. Unlike the STRING branch,
      // the bound also covers the inherited size: an operand larger than 512 raises the error even
      // when no length was written.
      std::int64_t size = length != nullptr ? n : default_size();
      if (size < 1 || size > kMaxStringLength) GeneralError(token, kLengthError);
      token->SetDataSize(static_cast<std::int32_t>(size));
      token->FDataDecimals = 0;
      return;
    }
    case dtBCD:
      token->SetDataSize(34);
      // The scale is taken only when precision and scale are both given; otherwise the node keeps
      // the one it has. That is why this case returns instead of breaking to the line that clears
      // the scale.
      if (length != nullptr && scale != nullptr) {
        std::int64_t s = IntegerValue(scale);
        if (s < 0 || s > 4) GeneralError(scale, kScaleError);
        token->FDataDecimals = static_cast<std::uint8_t>(s);
      }
      return;
    case dtDATE: case dtINTEGER: case dtTIME: token->SetDataSize(4); break;
    case dtBOOLEAN: case dtSMALLINT: case dtWORD: token->SetDataSize(2); break;
    case dtFLOAT: case dtTIMESTAMP: case dtLARGEINT: token->SetDataSize(8); break;
    case dtBLOB:
      if (operand != nullptr) token->SetDataSize(operand->DataSize());
      break;
    default:
      // Other types keep both their size and their scale, since the reset below is skipped.
      return;
  }
  token->FDataDecimals = 0;
}

// Works in four steps: refuse a list of nothing but NULLs, check neighbouring values against each
// other, start from the first value's type and move to larger ones, then correct the cases where
// size alone picks the wrong type. The boolean rewrite comes last because it needs the final type.
void TExpressionVerifier::VerifyResultArguments(const std::string& name, std::size_t first_index,
                                                TExpToken* node, TExpToken* parent, bool typed_by_first) {
  std::size_t count = node->ArgumentCount();
  if (first_index >= count) return;
  bool all_null = true;
  // A missing argument counts as NULL here, so one present non-NULL value is enough to pass.
  for (std::size_t i = first_index; i < count; ++i) {
    TExpToken* a = node->GetArgumentExpToken(i);
    if (a != nullptr && !a->FIsNull) all_null = false;
  }
  if (all_null) {
    GeneralError(node->GetArgumentExpToken(first_index),
                 "At least one of the " + name + " expression arguments must be a non-NULL value");
  }
  // n values need n - 1 checks, each value against the next. Date and time strings are converted
  // before the check, so a text constant beside a DATE column is compared as a DATE. Unknown types
  // are let through whatever the walk's setting, because a NULL literal has no type.
  for (std::size_t i = first_index; i + 1 < count; ++i) {
    TExpToken* a = node->GetArgumentExpToken(i);
    TExpToken* b = node->GetArgumentExpToken(i + 1);
    if (a == nullptr || b == nullptr) continue;
    VerifyDateTimeLiteralPair(a, b);
    CheckArgumentTypes(a, b, true);
  }
  TExpToken* first = node->GetArgumentExpToken(first_index);
  TakeAll(node, first);
  // NULLIF gives its first value or NULL, never the second: the result is
  // of the first value's type and size (a NULL literal, which has none,
  // leaves the choice to the rule below).
  if (typed_by_first && first != nullptr && first->FDataType != dtUNKNOWN) {
    TransformBoolean(node, parent);
    return;
  }
  for (std::size_t i = first_index; i < count; ++i) {
    TExpToken* a = node->GetArgumentExpToken(i);
    if (a == nullptr) continue;
    // A larger size or a larger scale brings the whole type along: INTEGER (4) followed by FLOAT
    // (8) becomes FLOAT, and strings of sizes 11 and 21 give 21. On a tie the earlier value stays,
    // so LARGEINT followed by FLOAT, both 8 bytes, is still LARGEINT at this point.
    if (a->DataSize() > node->DataSize() || a->FDataDecimals > node->FDataDecimals) TakeAll(node, a);
  }
  // A memo's size is that of its handle, not of its text: a result that may
  // be a memo is a memo, so that a longer string among the other results
  // never cuts the memo's text to the string's length. Otherwise results
  // whose types hold different values meet in one that holds both: SMALLINT
  // and WORD in INTEGER; LARGEINT or BCD and FLOAT in FLOAT, as in
  // arithmetic, so that no result is wrapped into the other's range or cut
  // to a whole number or to the BCD's scale.
  bool small = false, word = false;
  // A second pass is needed because the loop above remembers only the winner, not which other
  // types took part.
  const TExpToken* float_result = nullptr;
  const TExpToken* memo = nullptr;
  for (std::size_t i = first_index; i < count; ++i) {
    const TExpToken* a = node->GetArgumentExpToken(i);
    if (a == nullptr) continue;
    small = small || a->FDataType == dtSMALLINT;
    word = word || a->FDataType == dtWORD;
    if (a->FDataType == dtFLOAT && float_result == nullptr) float_result = a;
    if (a->FDataType == dtBLOB && a->FSubType == stMEMO && memo == nullptr) memo = a;
  }
  if (memo != nullptr) {
    TakeAll(node, memo);
  } else if ((node->FDataType == dtSMALLINT || node->FDataType == dtWORD) && small && word) {
    // Both types have 2 bytes, so the size rule keeps whichever came first. WORD 65535 does not
    // fit SMALLINT and -1 does not fit WORD; INTEGER holds both.
    SetResult(node, dtINTEGER, 4);
  } else if ((node->FDataType == dtLARGEINT || node->FDataType == dtBCD) && float_result != nullptr) {
    // With BCD (34 bytes) and FLOAT (8 bytes) the size rule picks BCD; this line turns the result
    // into FLOAT.
    TakeAll(node, float_result);
  }
  TransformBoolean(node, parent);
}

// The arguments were finished before this call, so their types can be relied on. An absent
// argument is a null pointer and its check is skipped. `parent` is only passed on for the boolean
// rewrite, which may leave `node` holding a different operator, so it is the last step wherever
// the function's own node is no longer needed.
void TExpressionVerifier::FinishFunction(TExpToken* node, TExpToken* parent) {
  const bool allow = FAllowUnknownTypes;
  TExpToken* a0 = node->GetArgumentExpToken(0);
  TExpToken* a1 = node->GetArgumentExpToken(1);
  TExpToken* a2 = node->GetArgumentExpToken(2);
  auto strings = [&](std::initializer_list<TExpToken*> args) {
    for (TExpToken* a : args) {
      if (a != nullptr) CheckStringTypes(a, allow);
    }
  };
  switch (node->FTokenOperator) {
    case eoSUM:
    case eoRUNSUM:
      if (a0 == nullptr) return;
      CheckNumericTypes(a0, allow);
      SumResult(node, a0);
      return;
    case eoAVG:
      if (a0 == nullptr) return;
      CheckNumericDateTimeTypes(a0, allow);
      SumResult(node, a0);
      return;
    case eoCOUNT:
      // The argument is not checked: COUNT accepts values of every type.
      SetResult(node, dtINTEGER, 4);
      return;
    case eoMIN:
    case eoMAX:
      if (a0 == nullptr) return;
      CheckStringNumericDateTimeTypes(a0, allow);
      if (a0->FDataType == dtUNKNOWN) {
        SetResult(node, dtFLOAT, 8);
      } else {
        TakeAll(node, a0);
        // The smallest or largest value of an autoincrement column is a plain number, so the
        // subtype is dropped while type and size stay.
        if (node->FSubType == stAUTOINC) node->FSubType = stNONE;
      }
      return;
    case eoSTDDEV:
      if (a0 != nullptr) CheckNumericTypes(a0, allow);
      SetResult(node, dtFLOAT, 8);
      return;
    case eoLIST:
      strings({a0, a1});
      node->FDataType = dtBLOB;
      node->FSubType = stMEMO;
      return;
    case eoUPPER:
    case eoLOWER:
      strings({a0});
      TakeLike(node, a0);
      return;
    case eoSUBSTRING:
      strings({a0});
      if (a1 != nullptr) CheckIntegerTypes(a1, allow);
      if (a2 != nullptr) CheckIntegerTypes(a2, allow);
      // The source's full size is announced even when the count is a constant; it serves as an
      // upper bound.
      TakeLike(node, a0);
      return;
    case eoREPLACE:
      strings({a0, a1, a2});
      // The result follows the third argument, not the first. The TRIM functions likewise follow
      // their second, so the argument order matters.
      TakeLike(node, a2);
      return;
    case eoPOS:
    case eoOCCURS:
      strings({a0, a1});
      SetResult(node, dtINTEGER, 4);
      return;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
      strings({a0, a1});
      TakeLike(node, a1);
      return;
    case eoLENGTH:
      strings({a0});
      SetResult(node, dtINTEGER, 4);
      return;
    case eoLEFT:
    case eoRIGHT:
      strings({a0});
      if (a1 != nullptr) CheckIntegerTypes(a1, allow);
      TakeLike(node, a0);
      return;
    case eoREPEAT: {
      strings({a0});
      if (a1 != nullptr) CheckIntegerTypes(a1, allow);
      // This size stands when the count is not a constant, because the real one is then unknown
      // until evaluation.
      TakeLike(node, a0);
      if (a0 != nullptr && a1 != nullptr && a1->FTokenType == etCONST && !a1->FIsNull) {
        // The announced size must stay allocatable: a count that cannot fit is
        // refused here, and a negative count repeats nothing.
        std::int64_t count = std::max<std::int64_t>(IntegerValue(a1), 0);
        // Text bytes without the terminator; the lower bound of 0 covers an operand of size 0.
        std::int64_t unit = std::max<std::int64_t>(a0->DataSize() - 1, 0);
        // Dividing the limit avoids a product that could overflow. With a unit of 5 the largest
        // count is 1048575 / 5 = 209715, which gives exactly 1048576 bytes with the terminator. A
        // unit of 0 fits any count.
        if (unit > 0 && count > (kMaxExpressionValueSize - 1) / unit)
          GeneralError(a1, "Count argument must not make the result exceed " +
                               std::to_string(kMaxExpressionValueSize) + " bytes");
        // A string of size 6 repeated 3 times gives 5 * 3 + 1 = 16.
        node->SetDataSize(static_cast<std::int32_t>(unit * count + 1));
      }
      return;
    }
    case eoCONCAT: {
      strings({a0, a1});
      if (a0 == nullptr || a1 == nullptr) return;
      bool blob = a0->FDataType == dtBLOB || a1->FDataType == dtBLOB;
      bool string = a0->FDataType == dtSTRING && a1->FDataType == dtSTRING;
      node->FDataType = blob ? dtBLOB : string ? dtSTRING : dtUNKNOWN;
      node->FSubType = blob ? stMEMO
                            : (a0->FSubType == stMONEY || a1->FSubType == stMONEY) ? stMONEY : stNONE;
      // Two terminators become one: sizes 11 and 6 give 16. The sum is 64-bit so that two large
      // sizes cannot overflow before the limit is tested.
      std::int64_t size = static_cast<std::int64_t>(a0->DataSize()) + a1->DataSize() - 1;
      if (size > kMaxExpressionValueSize)
        GeneralError(node, "Concatenated value must not exceed " + std::to_string(kMaxExpressionValueSize) + " bytes");
      node->SetDataSize(static_cast<std::int32_t>(size));
      node->FDataDecimals = 0;
      return;
    }
    case eoCAST:
      // A NULL constant may be cast to every type, so the check is skipped for it. The size
      // follows from the target type afterwards, and the boolean rewrite waits until both are set.
      if (a0 != nullptr && !(a0->FTokenType == etCONST && a0->FIsNull))
        CheckCastTypes(a0, node, allow);
      VerifyDataTypeToken(node);
      TransformBoolean(node, parent);
      return;
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY:
    case eoEXTRACTDAYOFWEEK: case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE:
    case eoEXTRACTSECOND: case eoEXTRACTMSECOND:
      if (a0 != nullptr) {
        VerifyExtractOperand(a0);
        CheckDateTimeTypes(a0, allow);
      }
      SetResult(node, dtINTEGER, 4);
      return;
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS:
    case eoMSECSMSECS: case eoSIGN:
      if (a0 != nullptr) CheckNumericTypes(a0, allow);
      SetResult(node, dtINTEGER, 4);
      return;
    case eoABS:
      if (a0 == nullptr) return;
      CheckNumericTypes(a0, allow);
      TakeAll(node, a0);
      return;
    case eoROUND:
    case eoTRUNCATE:
      if (a0 == nullptr) return;
      CheckNumericTypes(a0, allow);
      if (a1 != nullptr) CheckIntegerTypes(a1, allow);
      // The result keeps the first argument's type and scale, whatever number of places the second
      // asks for.
      TakeAll(node, a0);
      return;
    case eoMOD:
      if (a0 != nullptr) CheckIntegerTypes(a0, allow);
      if (a1 != nullptr) CheckIntegerTypes(a1, allow);
      // One LARGEINT operand is enough to make the result LARGEINT.
      if ((a0 && a0->FDataType == dtLARGEINT) || (a1 && a1->FDataType == dtLARGEINT)) {
        SetResult(node, dtLARGEINT, 8);
      } else {
        SetResult(node, dtINTEGER, 4);
      }
      return;
    case eoACOS: case eoASIN: case eoATAN: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP:
    case eoLOG: case eoLOG10: case eoRADIANS: case eoSIN: case eoSQRT: case eoTAN:
      if (a0 != nullptr) CheckNumericTypes(a0, allow);
      SetResult(node, dtFLOAT, 8);
      return;
    case eoATAN2:
    case eoPOWER:
      if (a0 != nullptr) CheckNumericTypes(a0, allow);
      if (a1 != nullptr) CheckNumericTypes(a1, allow);
      SetResult(node, dtFLOAT, 8);
      return;
    case eoCEILING:
    case eoFLOOR:
      if (a0 != nullptr) CheckNumericTypes(a0, allow);
      SetResult(node, dtLARGEINT, 8);
      return;
    case eoPI:
      SetResult(node, dtFLOAT, 8);
      return;
    case eoRAND:
      if (a0 != nullptr) CheckIntegerTypes(a0, allow);
      SetResult(node, dtFLOAT, 8);
      return;
    case eoIF:
      if (a0 != nullptr) CheckBooleanTypes(a0, allow);
      VerifyResultArguments("IF", 1, node, parent);
      return;
    case eoIFNULL:
      // Starting at 1 keeps argument 0 out of the result type and out of the all-NULL test.
      VerifyResultArguments("IFNULL", 1, node, parent);
      return;
    case eoCOALESCE:
      VerifyResultArguments("COALESCE", 0, node, parent);
      return;
    case eoNULLIF: {
      VerifyResultArguments("NULLIF", 0, node, parent, true);
      // A work node for the evaluator's comparison of the two values.
      auto work = std::make_unique<TExpToken>();
      work->FTokenType = etCONST;
      work->FDataType = dtBOOLEAN;
      work->SetDataSize(2);
      work->FLine = node->FLine;
      work->FColumn = node->FColumn;
      // After the boolean rewrite the NULLIF node is the Left child.
      TExpToken* holder = node->FTokenOperator == eoNULLIF ? node : node->LeftExpToken();
      // The children have already been walked, so the parent link must be set by hand.
      work->FUpperExpToken = holder;
      // Slot 2 follows the two compared values. It is filled only after VerifyResultArguments,
      // which runs over every argument from its first index and would otherwise treat this BOOLEAN
      // as a possible result.
      holder->SetArgumentExpToken(2, std::move(work));
      return;
    }
    case eoCASEOPTION:
      for (std::size_t i = 0; i < node->ArgumentCount(); ++i) {
        if (TExpToken* condition = node->GetArgumentExpToken(i)) CheckBooleanTypes(condition, allow);
      }
      return;
    case eoCASERESULT:
      VerifyResultArguments("CASE..THEN", 0, node, parent);
      return;
    case eoCASE:
      // Argument 1 was finished before this node, so its type can be copied as it is.
      if (a1 != nullptr) TakeAll(node, a1);
      return;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      strings({a0});
      if (a1 != nullptr) {
        CheckFieldTokenType(a1);
        CheckStringTypes(a1, allow);
      }
      if (node->FTokenOperator == eoTEXTSEARCH) {
        SetResult(node, dtBOOLEAN, 2);
        TransformBoolean(node, parent);
      } else {
        SetResult(node, dtINTEGER, 4);
      }
      return;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      if (a0 != nullptr) {
        CheckStringTypes(a0, allow);
        // The table name is resolved now, during the check, so it has to be a constant.
        CheckConstantTokenType(a0);
        // A node that already has its data source is not registered again.
        if (node->FDataSource == nullptr && FSourceTableHost != nullptr) {
          std::string name;
          if (!a0->FIsNull) {
            const char* text = reinterpret_cast<const char*>(a0->Value());
            std::size_t limit = static_cast<std::size_t>(std::max(0, a0->DataSize()));
            // The text need not end in a zero byte: the scan stops at the smaller of the announced
            // size and the real buffer. The lower bound of 0 above keeps a negative size from
            // turning into a huge unsigned one.
            name.assign(text, strnlen(text, std::min<std::size_t>(limit, a0->ValueBufferSize())));
          }
          node->FDataSource = FSourceTableHost->AddExtraSourceTable(name);
        }
      }
      SetResult(node, dtINTEGER, 4);
      return;
    case eoCUSTOMFUNC: {
      const TFunctionDefinition* definition =
          FFunctionDefinitions ? FFunctionDefinitions->GetFunctionDefinitionByName(node->FTokenLiteral)
                               : nullptr;
      if (definition != nullptr) {
        // Only pairs present on both sides are compared; a differing number of arguments is not
        // reported here.
        for (std::size_t i = 0; i < definition->ParamCount && i < node->ArgumentCount(); ++i) {
          TExpToken* arg = node->GetArgumentExpToken(i);
          if (arg == nullptr) continue;
          // A temporary node plays the declared parameter so that the ordinary argument check can
          // be used. It borrows the argument's text and position, so an error points at the call.
          TExpToken declared;
          declared.FDataType = definition->ParamDataTypes[i];
          declared.FSubType = definition->ParamSubTypes[i];
          declared.FTokenLiteral = arg->FTokenLiteral;
          declared.FLine = arg->FLine;
          declared.FColumn = arg->FColumn;
          CheckArgumentTypes(&declared, arg, allow);
        }
      }
      // No result type is set here; the node keeps the one it came with.
      TransformBoolean(node, parent);
      return;
    }
    default:
      // CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP, CURRENT_GUID: the
      // parser's preset stands.
      return;
  }
}

}  // namespace vedrix
