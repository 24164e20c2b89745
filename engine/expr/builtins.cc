// EvaluateBuiltinFunction: the dispatcher of the built-in functions, the
// conditional functions (IF, IFNULL, NULLIF, COALESCE, CASE), CAST, the
// full-text and table functions, and the value helpers the function families
// share (builtins_internal.h).
//
// Guarantees: only the arguments a function's rule names are evaluated (IF,
// IFNULL, COALESCE and CASE evaluate the chosen branch alone); a result is
// assigned with the conversion rule of CastExpTokenValue; a NULL result is
// always zero-filled; no evaluation allocates.
#include "engine/expr/builtins.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/expr/builtins_internal.h"
#include "engine/expr/cast.h"
#include "engine/expr/operators.h"
#include "engine/expr/verifier.h"

namespace vedrix {

namespace builtins {

TExpToken* EvaluateArgument(TExpToken& node, std::size_t index, TEvalContext& ctx) {
  TExpToken* arg = node.GetArgumentExpToken(index);
  if (arg != nullptr) EvaluateExpToken(*arg, ctx);
  return arg;
}

std::string_view ArgText(const TExpToken* node) {
  // Empty texts still point somewhere, so that copying none of their bytes
  // never hands a null pointer to memcpy.
  if (node == nullptr || node->FIsNull) return std::string_view("", 0);
  std::size_t limit = static_cast<std::size_t>(node->ValueBufferSize());
  if (node->FDataType == dtBLOB) {
    limit = std::min(limit, static_cast<std::size_t>(std::max(node->DataSize(), 0)));
  }
  const char* text = reinterpret_cast<const char*>(node->Value());
  return {text, strnlen(text, limit)};
}

std::int32_t ArgInteger(const TExpToken* node) {
  if (ArgIsNull(node)) return 0;
  if (node->FDataType == dtLARGEINT) {
    // A count or position beyond 32 bits saturates: its low 32 bits would
    // make LEFT(s FOR 4294967297) one character and REPEAT of 2^32 + 2 two
    // copies.
    std::int64_t value = DecodeInt64(node->Value());
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  }
  return ExpValueToInteger(node->FDataType, node->Value());
}

void WriteIntegerResult(TExpToken& node, std::int64_t value) {
  std::uint8_t* p = node.Value();
  switch (node.FDataType) {
    case dtSMALLINT:
    case dtWORD:
    case dtBOOLEAN:
      EncodeFixed16(p, static_cast<std::uint16_t>(value));
      break;
    case dtLARGEINT:
      EncodeInt64(p, value);
      break;
    case dtFLOAT:
      EncodeDouble(p, static_cast<double>(value));
      break;
    default:
      EncodeFixed32(p, static_cast<std::uint32_t>(value));
      break;
  }
}

void WriteFloatResult(TExpToken& node, double value) { EncodeDouble(node.Value(), value); }

char* PrepareTextResult(TExpToken& node, std::size_t length) {
  node.SetDataSize(static_cast<std::int32_t>(length + 1));
  char* text = reinterpret_cast<char*>(node.Value());
  text[length] = 0;
  return text;
}

void SetEmptyTextResult(TExpToken& node) {
  node.SetDataSize(1);
  SetExpTokenNull(node);
}

void WriteTextResult(TExpToken& node, std::string_view text) {
  if (text.empty()) {
    SetEmptyTextResult(node);
    return;
  }
  std::memcpy(PrepareTextResult(node, text.size()), text.data(), text.size());
}

void RaiseEvaluationError(const std::string& message) {
  GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = message});
}

void RaiseInvalidFloatOperation() { RaiseEvaluationError("Invalid floating point operation"); }

void RaiseResultTooLarge(const char* function) {
  RaiseEvaluationError(std::string("Result of ") + function + " must not exceed " +
                       std::to_string(kMaxExpressionValueSize) + " bytes");
}

}  // namespace builtins

namespace {

// The assign rule, and a NULL result zero-filled over its whole buffer: a
// memo that shrinks to NULL keeps no bytes of a longer earlier value.
void AssignResult(TExpToken& node, const TExpToken& source) {
  CastExpTokenValue(node, source);
  if (node.FIsNull) SetExpTokenNull(node);
}

using builtins::ArgIsNull;
using builtins::ArgText;
using builtins::EvaluateArgument;

// IF: the condition decides which one branch is evaluated and assigned.
void EvaluateIf(TExpToken& node, TEvalContext& ctx) {
  TExpToken* condition = EvaluateArgument(node, 0, ctx);
  bool holds = condition != nullptr && ExpTokenIsTrue(*condition);
  TExpToken* chosen = EvaluateArgument(node, holds ? 1 : 2, ctx);
  if (chosen == nullptr) {
    SetExpTokenNull(node);
    return;
  }
  AssignResult(node, *chosen);
}

// IFNULL: the tested value decides which one branch is evaluated and assigned.
void EvaluateIfNull(TExpToken& node, TEvalContext& ctx) {
  TExpToken* tested = EvaluateArgument(node, 0, ctx);
  TExpToken* chosen = EvaluateArgument(node, ArgIsNull(tested) ? 1 : 2, ctx);
  if (chosen == nullptr) {
    SetExpTokenNull(node);
    return;
  }
  AssignResult(node, *chosen);
}

// The node takes over `source`'s value, NULL flag, type, subtype, size and
// decimals. Copies only the bytes the value occupies, so a node whose buffer
// is already large enough never reallocates.
void TakeOverValue(TExpToken& node, const TExpToken& source) {
  node.FDataType = source.FDataType;
  node.FSubType = source.FSubType;
  node.FDataDecimals = source.FDataDecimals;
  node.SetDataSize(source.DataSize());
  if (source.FIsNull) {
    SetExpTokenNull(node);
    return;
  }
  node.FIsNull = false;
  std::size_t n = static_cast<std::size_t>(
      std::clamp(source.DataSize(), 0, std::min(source.ValueBufferSize(), node.ValueBufferSize())));
  std::memcpy(node.Value(), source.Value(), n);
  // A text shorter than its size keeps its terminator; one that fills its
  // size gets one when the buffer has room.
  if (n < static_cast<std::size_t>(node.ValueBufferSize())) node.Value()[n] = 0;
}

// NULLIF: both values are compared by = into the work node the type checker
// appended; equal values make the node NULL, else the node takes the first.
void EvaluateNullIf(TExpToken& node, TEvalContext& ctx) {
  TExpToken* a = EvaluateArgument(node, 0, ctx);
  TExpToken* b = EvaluateArgument(node, 1, ctx);
  if (a == nullptr || b == nullptr) {
    SetExpTokenNull(node);
    return;
  }
  TExpToken* work = node.GetArgumentExpToken(2);
  if (work == nullptr) {
    // A tree that never went through the type checker: add the work node
    // once; later records reuse it.
    auto made = std::make_unique<TExpToken>();
    made->FTokenType = etCONST;
    made->FDataType = dtBOOLEAN;
    made->SetDataSize(2);
    made->FUpperExpToken = &node;
    work = made.get();
    node.SetArgumentExpToken(2, std::move(made));
  }
  work->FIsNull = false;
  EvaluateBinaryOperator(eoEQ, *a, *b, *work, ctx.LocaleID);
  if (ExpTokenIsTrue(*work)) {
    SetExpTokenNull(node);
    return;
  }
  // The node keeps the type the checker gave it (the first value's, or for
  // a NULL literal first the second's): a first value of another type is
  // converted, so that whoever reads the result by that type reads a value
  // of it.
  if (node.FDataType == a->FDataType || node.FDataType == dtUNKNOWN) {
    TakeOverValue(node, *a);
  } else {
    AssignResult(node, *a);
  }
}

// COALESCE: the first argument that is not NULL is assigned; the rest stay
// unevaluated.
void EvaluateCoalesce(TExpToken& node, TEvalContext& ctx) {
  TExpToken* last = nullptr;
  for (std::size_t i = 0; i < node.ArgumentCount(); ++i) {
    TExpToken* arg = EvaluateArgument(node, i, ctx);
    if (arg == nullptr) continue;
    last = arg;
    if (!arg->FIsNull) break;
  }
  if (last == nullptr) {
    SetExpTokenNull(node);
    return;
  }
  // All NULL: the assign rule makes the node NULL as well.
  AssignResult(node, *last);
}

// CASE: the first condition that holds selects its result; none selects the
// last result (ELSE, or the parser's NULL constant).
void EvaluateCase(TExpToken& node, TEvalContext& ctx) {
  TExpToken* options = node.GetArgumentExpToken(0);
  TExpToken* results = node.GetArgumentExpToken(1);
  if (results == nullptr || results->ArgumentCount() == 0) {
    SetExpTokenNull(node);
    return;
  }
  std::size_t chosen = results->ArgumentCount() - 1;
  if (options != nullptr) {
    for (std::size_t i = 0; i < options->ArgumentCount(); ++i) {
      TExpToken* condition = EvaluateArgument(*options, i, ctx);
      if (condition != nullptr && ExpTokenIsTrue(*condition)) {
        chosen = std::min(i, chosen);
        break;
      }
    }
  }
  TExpToken* result = EvaluateArgument(*results, chosen, ctx);
  if (result == nullptr) {
    SetExpTokenNull(node);
    return;
  }
  AssignResult(node, *result);
}

// A CASE option or result list evaluated on its own: every item in order.
void EvaluateCaseList(TExpToken& node, TEvalContext& ctx) {
  for (std::size_t i = 0; i < node.ArgumentCount(); ++i) EvaluateArgument(node, i, ctx);
}

void EvaluateCast(TExpToken& node, TEvalContext& ctx) {
  TExpToken* source = EvaluateArgument(node, 0, ctx);
  if (source == nullptr) {
    SetExpTokenNull(node);
    return;
  }
  AssignResult(node, *source);
}

TExpTableFunctionSource* TableFunctionSource(TExpContextObject* object) {
  return object == nullptr ? nullptr : dynamic_cast<TExpTableFunctionSource*>(object);
}

// TEXTSEARCH and TEXTOCCURS ask the cursor behind the column's data source.
void EvaluateTextFunction(TExpToken& node, TEvalContext& ctx) {
  TExpToken* words = EvaluateArgument(node, 0, ctx);
  TExpToken* column = EvaluateArgument(node, 1, ctx);
  TExpTableFunctionSource* source = column ? TableFunctionSource(column->FDataSource) : nullptr;
  if (node.FTokenOperator == eoTEXTSEARCH) {
    bool found = source != nullptr &&
                 source->ExpTextSearch(column->FFieldNumber, column->FFieldName, ArgText(words),
                                       ArgText(column));
    SetExpTokenBoolean(node, found);
    return;
  }
  std::uint16_t count = source == nullptr ? 0
                                          : source->ExpTextOccurs(column->FFieldNumber, column->FFieldName,
                                                                  ArgText(words), ArgText(column));
  builtins::WriteIntegerResult(node, count);
}

// LASTAUTOINC and IDENT_CURRENT: the table name argument was resolved into
// the node's data source when the expression was checked.
void EvaluateLastAutoInc(TExpToken& node) {
  TExpTableFunctionSource* source = TableFunctionSource(node.FDataSource);
  builtins::WriteIntegerResult(node, source == nullptr ? 0 : source->ExpLastAutoIncID());
}

}  // namespace

void EvaluateBuiltinFunction(TExpToken& node, TEvalContext& ctx) {
  switch (node.FTokenOperator) {
    case eoIF: EvaluateIf(node, ctx); return;
    case eoIFNULL: EvaluateIfNull(node, ctx); return;
    case eoNULLIF: EvaluateNullIf(node, ctx); return;
    case eoCOALESCE: EvaluateCoalesce(node, ctx); return;
    case eoCASE: EvaluateCase(node, ctx); return;
    case eoCASEOPTION:
    case eoCASERESULT: EvaluateCaseList(node, ctx); return;
    case eoCAST: EvaluateCast(node, ctx); return;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS: EvaluateTextFunction(node, ctx); return;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: EvaluateLastAutoInc(node); return;
    default: break;
  }
  if (builtins::EvaluateStringFunction(node, ctx)) return;
  if (builtins::EvaluateDateTimeFunction(node, ctx)) return;
  if (builtins::EvaluateNumericFunction(node, ctx)) return;
  // Only a damaged tree (for example a packed one from a peer) gets here.
  builtins::RaiseEvaluationError("Invalid function operator " +
                                 std::to_string(static_cast<int>(node.FTokenOperator)));
}

}  // namespace vedrix
