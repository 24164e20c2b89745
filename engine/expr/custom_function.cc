// Evaluation of custom function calls: builds the parameter record and the
// parameter descriptions from the evaluated arguments and calls the
// process's custom function host. A missing definition or host, no result
// and an exception of the implementation make the call NULL; the definition
// is taken from the host at each call, never from a pointer kept since the
// tree was checked; errors while
// evaluating the arguments (a field callback's) pass to the caller.
#include <algorithm>
#include <cstring>

#include "engine/expr/evaluator.h"
#include "engine/expr/operators.h"

namespace vedrix {

namespace {

constexpr std::size_t kMaxParamNameLength = 60;
constexpr std::int32_t kMaxShortString = 512;

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Parameter name: table (or qualifier), column and number for a column
// argument; "Param_" and the number for anything else.
std::string ParamName(const TExpToken& function, const TExpToken& argument, std::size_t k) {
  std::string name;
  if (argument.FTokenType == etFIELD) {
    std::string table = argument.FSourceAlias;
    if (function.FDataSource != nullptr) {
      if (auto* source = dynamic_cast<const TExpTableNameSource*>(argument.FDataSource)) {
        table = source->ExpTableName();
      }
    }
    name = table + "_" + argument.FFieldName + "_" + std::to_string(k);
  } else {
    name = "Param_" + std::to_string(k);
  }
  if (name.size() > kMaxParamNameLength) name.resize(kMaxParamNameLength);
  return name;
}

bool IsShortString(const TExpToken& node) {
  return node.FDataType == dtSTRING && node.DataSize() - 1 <= kMaxShortString;
}

void CallCustomFunction(TExpToken& node, TEvalContext& ctx) {
  TCustomFunctionHost* host = GetCustomFunctionHost();
  if (host == nullptr) {
    SetExpTokenNull(node);
    return;
  }
  // The definition is looked up on every call: the application may remove or
  // reload its functions after the tree was checked, which frees the
  // definition the node was given then. A function no longer declared gives
  // NULL.
  node.FFunctionDefinition = host->GetFunctionDefinitionByName(node.FTokenLiteral);
  const TFunctionDefinition* definition = node.FFunctionDefinition;
  if (definition == nullptr) {
    SetExpTokenNull(node);
    return;
  }
  std::size_t count = std::min<std::size_t>(definition->ParamCount, TFunctionDefinition::kMaxParameters);
  for (std::size_t i = 0; i < count; ++i) {
    if (TExpToken* argument = node.GetArgumentExpToken(i)) EvaluateExpToken(*argument, ctx);
  }

  std::vector<TCustomFunctionParam> params(count);
  std::vector<std::string_view> long_values;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TExpToken* argument = node.GetArgumentExpToken(i);
    TCustomFunctionParam& p = params[i];
    p.FieldNum = static_cast<std::uint16_t>(i + 1);
    p.Offset = static_cast<std::int32_t>(total);
    if (argument != nullptr) {
      p.FieldName = ParamName(node, *argument, i + 1);
      p.DataType = ExpTokenParamDataType(*argument);
      p.SubType = ExpTokenParamSubType(*argument);
      p.DataSize = std::max(0, ExpTokenParamDataSize(*argument));
      p.DataDecimals = argument->FDataDecimals;
    } else {
      p.FieldName = "Param_" + std::to_string(i + 1);
    }
    total += static_cast<std::size_t>(p.DataSize) + 1;
  }

  std::vector<std::uint8_t> record(total, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const TExpToken* argument = node.GetArgumentExpToken(i);
    if (argument == nullptr) continue;
    const TCustomFunctionParam& p = params[i];
    std::uint8_t* flag = record.data() + p.Offset;
    std::uint8_t* value = flag + 1;
    bool has_value = !argument->FIsNull;
    if (p.DataType == dtBLOB) {
      std::size_t length = std::min<std::size_t>(
          static_cast<std::size_t>(std::max(0, argument->DataSize())),
          static_cast<std::size_t>(argument->ValueBufferSize()));
      long_values.emplace_back(reinterpret_cast<const char*>(argument->Value()), length);
      ExpTokenParamValue(*argument, value, static_cast<std::uint32_t>(long_values.size()));
    } else {
      ExpTokenParamValue(*argument, value, 0);
      if (IsShortString(*argument) && p.DataSize > 0) {
        // Trailing blanks do not count (except for fixed-length strings); a
        // text of blanks only is no value.
        auto* text = reinterpret_cast<char*>(value);
        std::size_t length = strnlen(text, static_cast<std::size_t>(p.DataSize));
        if (argument->FSubType != stFIXED) {
          while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
        }
        has_value = has_value && length > 0;
      }
    }
    *flag = has_value ? 1 : 0;
  }

  std::vector<std::uint8_t> result;
  bool ok = false;
  try {
    ok = host->CustomFunction(UpperAscii(node.FTokenLiteral), static_cast<std::uint16_t>(count),
                              params, record, long_values, node.FDataType, node.FSubType, result);
  } catch (...) {
    // A failing implementation yields NULL for this record.
    ok = false;
  }
  if (!ok || result.empty()) {
    SetExpTokenNull(node);
    return;
  }
  node.SetDataSize(static_cast<std::int32_t>(result.size()));
  // An answer shorter than its type's width leaves zeros, not bytes of the
  // previous record's value, behind it.
  std::memset(node.Value(), 0, static_cast<std::size_t>(node.ValueBufferSize()));
  std::memcpy(node.Value(), result.data(),
              std::min(result.size(), static_cast<std::size_t>(node.ValueBufferSize())));
}

}  // namespace

void EvaluateCustomFunction(TExpToken& node, TEvalContext& ctx) {
  node.FIsNull = false;
  CallCustomFunction(node, ctx);
}

}  // namespace vedrix
