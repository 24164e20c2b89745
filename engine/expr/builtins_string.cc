// String functions of the expression language: UPPER, LOWER, SUBSTRING,
// REPLACE, POS, OCCURS, the TRIM forms, LENGTH, LEFT, RIGHT, REPEAT and
// CONCAT.
//
// Guarantees: texts are read only up to their zero byte and never past their
// buffer; counts and positions are clamped to the text, so a result is never
// larger than its inputs allow; REPEAT and REPLACE results beyond
// kMaxExpressionValueSize raise an error instead of allocating; an empty
// result makes the node NULL; results are written into the node's own
// buffer without temporary strings.
#include <algorithm>
#include <cstring>

#include "engine/lib/text/casing.h"
#include "engine/expr/builtins_internal.h"
#include "engine/expr/operators.h"
#include "engine/expr/verifier.h"

namespace vedrix::builtins {

namespace {

// Number of non-overlapping occurrences of `sub` in `text`, left to right;
// 0 for an empty `sub`.
std::size_t CountOccurrences(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = text.find(sub); at != std::string_view::npos;
       at = text.find(sub, at + sub.size())) {
    ++count;
  }
  return count;
}

// The node takes over the string argument `source` (type, subtype, size and
// text) and hands back its own text for changing in place.
std::size_t TakeOverText(TExpToken& node, const TExpToken* source) {
  std::string_view text = ArgText(source);
  if (source != nullptr) {
    node.FDataType = source->FDataType;
    node.FSubType = source->FSubType;
  }
  std::int64_t size = std::max<std::int64_t>(source ? source->DataSize() : 0,
                                             static_cast<std::int64_t>(text.size()) + 1);
  node.SetDataSize(static_cast<std::int32_t>(size));
  std::memcpy(node.Value(), text.data(), text.size());
  node.Value()[text.size()] = 0;
  return text.size();
}

// UPPER and LOWER: the argument's text cased in place under the locale.
void EvaluateCase(TExpToken& node, TEvalContext& ctx) {
  TExpToken* source = EvaluateArgument(node, 0, ctx);
  if (ArgIsNull(source)) {
    if (source != nullptr) node.SetDataSize(source->DataSize());
    SetExpTokenNull(node);
    return;
  }
  std::size_t length = TakeOverText(node, source);
  if (length == 0) {
    SetExpTokenNull(node);
    return;
  }
  const TCaseTable& table = node.FTokenOperator == eoUPPER ? GetLocaleUpperTable(ctx.LocaleID)
                                                           : GetLocaleLowerTable(ctx.LocaleID);
  std::uint8_t* text = node.Value();
  for (std::size_t i = 0; i < length; ++i) text[i] = table[text[i]];
  if (node.FDataType == dtBLOB) node.SetDataSize(static_cast<std::int32_t>(length + 1));
}

// SUBSTRING(s FROM start [FOR len]): positions below 1 count from 1; the
// count is limited to what the text holds from there.
void EvaluateSubstring(TExpToken& node, TEvalContext& ctx) {
  TExpToken* source = EvaluateArgument(node, 0, ctx);
  TExpToken* start_arg = EvaluateArgument(node, 1, ctx);
  TExpToken* length_arg = EvaluateArgument(node, 2, ctx);
  std::string_view text = ArgText(source);
  std::int64_t start = std::max<std::int64_t>(ArgInteger(start_arg), 1);
  std::int64_t count = static_cast<std::int64_t>(text.size()) - start + 1;
  if (length_arg != nullptr) count = std::min<std::int64_t>(count, ArgInteger(length_arg));
  if (count <= 0) {
    SetEmptyTextResult(node);
    return;
  }
  WriteTextResult(node, text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

// REPLACE(search WITH repl IN s): every non-overlapping occurrence of search,
// left to right, replaced by repl.
void EvaluateReplace(TExpToken& node, TEvalContext& ctx) {
  TExpToken* source = EvaluateArgument(node, 2, ctx);
  TExpToken* replacement = EvaluateArgument(node, 1, ctx);
  TExpToken* search = EvaluateArgument(node, 0, ctx);
  std::string_view text = ArgText(source);
  std::string_view old_text = ArgText(search);
  std::string_view new_text = ArgText(replacement);
  if (old_text.empty() || old_text == new_text) {
    WriteTextResult(node, text);
    return;
  }
  std::size_t count = CountOccurrences(old_text, text);
  std::int64_t length = static_cast<std::int64_t>(text.size()) +
                        static_cast<std::int64_t>(count) *
                            (static_cast<std::int64_t>(new_text.size()) -
                             static_cast<std::int64_t>(old_text.size()));
  if (length + 1 > kMaxExpressionValueSize) RaiseResultTooLarge("REPLACE");
  if (length <= 0) {
    SetEmptyTextResult(node);
    return;
  }
  char* out = PrepareTextResult(node, static_cast<std::size_t>(length));
  std::size_t from = 0;
  for (std::size_t at = text.find(old_text); at != std::string_view::npos;
       at = text.find(old_text, from)) {
    std::memcpy(out, text.data() + from, at - from);
    out += at - from;
    std::memcpy(out, new_text.data(), new_text.size());
    out += new_text.size();
    from = at + old_text.size();
  }
  std::memcpy(out, text.data() + from, text.size() - from);
}

// POS(sub IN s): 1-based byte position of the first occurrence, 0 when there
// is none or either text is empty or NULL.
void EvaluatePos(TExpToken& node, TEvalContext& ctx) {
  std::string_view sub = ArgText(EvaluateArgument(node, 0, ctx));
  std::string_view text = ArgText(EvaluateArgument(node, 1, ctx));
  std::size_t at = sub.empty() ? std::string_view::npos : text.find(sub);
  WriteIntegerResult(node, at == std::string_view::npos ? 0 : static_cast<std::int64_t>(at) + 1);
}

void EvaluateOccurs(TExpToken& node, TEvalContext& ctx) {
  std::string_view sub = ArgText(EvaluateArgument(node, 0, ctx));
  std::string_view text = ArgText(EvaluateArgument(node, 1, ctx));
  WriteIntegerResult(node, static_cast<std::int64_t>(CountOccurrences(sub, text)));
}

// The TRIM forms: the character is the first of argument 0; argument 1 is
// the text. A constant character is taken as it was built; any other
// expression there (a column) is evaluated, so that its value and not a
// stale buffer decides.
void EvaluateTrim(TExpToken& node, TEvalContext& ctx) {
  TExpToken* character = node.GetArgumentExpToken(0);
  if (character != nullptr && character->FTokenType != etCONST) EvaluateExpToken(*character, ctx);
  TExpToken* source = EvaluateArgument(node, 1, ctx);
  std::string_view characters = ArgText(character);
  std::string_view text = ArgText(source);
  if (!characters.empty()) {
    char c = characters.front();
    if (node.FTokenOperator != eoTRIMTRAILING) {
      std::size_t first = text.find_first_not_of(c);
      text.remove_prefix(first == std::string_view::npos ? text.size() : first);
    }
    if (node.FTokenOperator != eoTRIMLEADING) {
      std::size_t last = text.find_last_not_of(c);
      text = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
  }
  if (text.empty()) {
    SetEmptyTextResult(node);
    return;
  }
  // The result keeps the argument's size; a memo's size follows its text.
  std::size_t length = text.size();
  std::int32_t size = std::max<std::int32_t>(source ? source->DataSize() : 0,
                                             static_cast<std::int32_t>(length + 1));
  if (node.FDataType == dtBLOB) size = static_cast<std::int32_t>(length + 1);
  node.SetDataSize(size);
  std::memcpy(node.Value(), text.data(), length);
  node.Value()[length] = 0;
}

void EvaluateLength(TExpToken& node, TEvalContext& ctx) {
  WriteIntegerResult(node, static_cast<std::int64_t>(ArgText(EvaluateArgument(node, 0, ctx)).size()));
}

// LEFT and RIGHT: the count is clamped to 0 .. length of the text.
void EvaluateLeftRight(TExpToken& node, TEvalContext& ctx) {
  std::string_view text = ArgText(EvaluateArgument(node, 0, ctx));
  std::int64_t count = std::clamp<std::int64_t>(ArgInteger(EvaluateArgument(node, 1, ctx)), 0,
                                                static_cast<std::int64_t>(text.size()));
  std::size_t n = static_cast<std::size_t>(count);
  WriteTextResult(node, node.FTokenOperator == eoLEFT ? text.substr(0, n) : text.substr(text.size() - n));
}

// REPEAT(s FOR n): a result beyond the value size limit is an error.
void EvaluateRepeat(TExpToken& node, TEvalContext& ctx) {
  std::string_view text = ArgText(EvaluateArgument(node, 0, ctx));
  std::int64_t count = std::max<std::int64_t>(ArgInteger(EvaluateArgument(node, 1, ctx)), 0);
  if (text.empty() || count == 0) {
    SetEmptyTextResult(node);
    return;
  }
  if (count > (kMaxExpressionValueSize - 1) / static_cast<std::int64_t>(text.size()))
    RaiseResultTooLarge("REPEAT");
  std::size_t length = static_cast<std::size_t>(count) * text.size();
  char* out = PrepareTextResult(node, length);
  for (std::int64_t i = 0; i < count; ++i, out += text.size()) std::memcpy(out, text.data(), text.size());
}

// CONCAT(s WITH t): a NULL side contributes nothing.
void EvaluateConcat(TExpToken& node, TEvalContext& ctx) {
  TExpToken* first = EvaluateArgument(node, 0, ctx);
  TExpToken* second = EvaluateArgument(node, 1, ctx);
  std::string_view a = ArgText(first);
  std::string_view b = ArgText(second);
  // Beside an untyped NULL argument the checker leaves the type open; the
  // result is a text all the same.
  if (node.FDataType != dtSTRING && node.FDataType != dtBLOB) node.FDataType = dtSTRING;
  node.FDataDecimals = 0;
  std::size_t length = a.size() + b.size();
  if (length == 0) {
    SetEmptyTextResult(node);
    return;
  }
  // Room for both sizes, as the + rule gives it, and never less than the text.
  std::int64_t size = static_cast<std::int64_t>(first ? first->DataSize() : 0) +
                      (second ? second->DataSize() : 0) - 1;
  if (node.FDataType == dtBLOB || size < static_cast<std::int64_t>(length) + 1) {
    size = static_cast<std::int64_t>(length) + 1;
  }
  node.SetDataSize(static_cast<std::int32_t>(size));
  char* out = reinterpret_cast<char*>(node.Value());
  std::memcpy(out, a.data(), a.size());
  std::memcpy(out + a.size(), b.data(), b.size());
  out[length] = 0;
}

}  // namespace

bool EvaluateStringFunction(TExpToken& node, TEvalContext& ctx) {
  switch (node.FTokenOperator) {
    case eoUPPER:
    case eoLOWER: EvaluateCase(node, ctx); return true;
    case eoSUBSTRING: EvaluateSubstring(node, ctx); return true;
    case eoREPLACE: EvaluateReplace(node, ctx); return true;
    case eoPOS: EvaluatePos(node, ctx); return true;
    case eoOCCURS: EvaluateOccurs(node, ctx); return true;
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: EvaluateTrim(node, ctx); return true;
    case eoLENGTH: EvaluateLength(node, ctx); return true;
    case eoLEFT:
    case eoRIGHT: EvaluateLeftRight(node, ctx); return true;
    case eoREPEAT: EvaluateRepeat(node, ctx); return true;
    case eoCONCAT: EvaluateConcat(node, ctx); return true;
    default: return false;
  }
}

}  // namespace vedrix::builtins
