// The expression evaluator: walks an evaluation tree for one record. See
// evaluator.h for the guarantees.
#include "engine/expr/evaluator.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/expr/operators.h"
#include "engine/lib/text/pattern_match.h"

namespace vedrix {

namespace {

std::atomic<TCustomFunctionHost*> g_custom_function_host{nullptr};

// Nodes of the left spine of an operator chain still waiting for their right
// operand. One per thread, used as a stack by nested evaluations; it keeps its
// capacity, so steady-state evaluation does not allocate.
thread_local std::vector<TExpToken*> t_spine;

// Restores the spine stack to its size at entry, also when an error passes.
class SpineScope {
 public:
  SpineScope() : base_(t_spine.size()) {
    if (t_spine.capacity() == 0) t_spine.reserve(64);
  }
  ~SpineScope() { t_spine.resize(base_); }
  SpineScope(const SpineScope&) = delete;
  SpineScope& operator=(const SpineScope&) = delete;
  std::size_t base() const { return base_; }

 private:
  std::size_t base_;
};

bool IsStringOrBlob(TEngineDataType t) { return t == dtSTRING || t == dtBLOB; }

bool IsAggregate(TExpOperator op) {
  switch (op) {
    case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG:
    case eoSTDDEV: case eoLIST:
      return true;
    default:
      return false;
  }
}

void EvaluateChild(TExpToken* child, TEvalContext& ctx) {
  if (child != nullptr) EvaluateExpToken(*child, ctx);
}

// Completes a binary node whose left operand holds its value: AND and OR
// decide on the left value alone where they can.
void FinishBinary(TExpToken& node, TEvalContext& ctx) {
  TExpToken* left = node.LeftExpToken();
  TExpToken* right = node.RightExpToken();
  node.FInvalidValue = false;
  node.FIsNull = false;
  if (left == nullptr || right == nullptr) return;
  TExpOperator op = node.FTokenOperator;
  if (op == eoAND || op == eoOR) {
    bool value = ExpTokenIsTrue(*left);
    if ((op == eoAND && !value) || (op == eoOR && value)) {
      SetExpTokenBoolean(node, value);
      return;
    }
  }
  EvaluateExpToken(*right, ctx);
  if (op == eoADD && IsStringOrBlob(left->FDataType) && IsStringOrBlob(right->FDataType)) {
    node.SetDataSize(left->DataSize() + right->DataSize() - 1);
    node.FDataDecimals = 0;
  } else if (op == eoADD && node.FDataType == dtUNKNOWN) {
    // A text beside an untyped NULL ('abc' + NULL): the checker leaves the
    // sum untyped, but its value is the text, so it takes the text's type
    // and size and compares as a text.
    const TExpToken* text = IsStringOrBlob(left->FDataType)    ? left
                            : IsStringOrBlob(right->FDataType) ? right
                                                               : nullptr;
    if (text != nullptr) {
      node.FDataType = text->FDataType;
      node.FSubType = text->FSubType;
      node.SetDataSize(text->DataSize());
      node.FDataDecimals = 0;
    }
  }
  EvaluateBinaryOperator(op, *left, *right, node, ctx.LocaleID);
}

// A chain of binary nodes down the left side ((A OR B) OR C ...) is walked
// with a stack instead of recursion.
void EvaluateBinaryChain(TExpToken& top, TEvalContext& ctx) {
  if (top.LeftExpToken() == nullptr || top.LeftExpToken()->FTokenType != etBINARY) {
    EvaluateChild(top.LeftExpToken(), ctx);
    FinishBinary(top, ctx);
    return;
  }
  SpineScope scope;
  TExpToken* n = &top;
  while (n->LeftExpToken() != nullptr && n->LeftExpToken()->FTokenType == etBINARY) {
    t_spine.push_back(n);
    n = n->LeftExpToken();
  }
  EvaluateChild(n->LeftExpToken(), ctx);
  FinishBinary(*n, ctx);
  while (t_spine.size() > scope.base()) {
    TExpToken* p = t_spine.back();
    t_spine.pop_back();
    FinishBinary(*p, ctx);
  }
}

void EvaluateExtBinary(TExpToken& node, TEvalContext& ctx) {
  TExpToken* value = node.GetArgumentExpToken(0);
  if (value == nullptr) return;
  bool result = false;
  switch (node.FTokenOperator) {
    case eoLIKE: case eoNOTLIKE: {
      TExpToken* pattern = node.GetArgumentExpToken(1);
      EvaluateExpToken(*value, ctx);
      EvaluateChild(pattern, ctx);
      TExpToken* escape_token = node.GetArgumentExpToken(2);
      char escape = escape_token != nullptr ? static_cast<char>(escape_token->Value()[0]) : '\0';
      if (pattern != nullptr && !value->FIsNull && !pattern->FIsNull) {
        std::string_view text(reinterpret_cast<const char*>(value->Value()), ExpTokenTextLength(*value));
        std::string_view pat(reinterpret_cast<const char*>(pattern->Value()), ExpTokenTextLength(*pattern));
        result = MatchLike(ctx.LocaleID, text, pat, escape);
      }
      if (node.FTokenOperator == eoNOTLIKE) result = !result;
      break;
    }
    case eoIN: case eoNOTIN: {
      EvaluateExpToken(*value, ctx);
      // An INTEGER tested against INTEGER items (the usual list of folded
      // constants) compares the values directly, as = would.
      const bool integer_value = value->FDataType == dtINTEGER && !value->FIsNull;
      std::int32_t tested = 0;
      if (integer_value) tested = DecodeInt32(value->Value());
      for (std::size_t i = 1; i < node.ArgumentCount(); ++i) {
        TExpToken* item = node.GetArgumentExpToken(i);
        if (item == nullptr) continue;
        // Constants hold their value already (most lists are all constants).
        if (item->FTokenType != etCONST) EvaluateExpToken(*item, ctx);
        if (integer_value && item->FDataType == dtINTEGER && !item->FIsNull) {
          if (DecodeInt32(item->Value()) == tested) {
            result = true;
            break;
          }
          continue;
        }
        EvaluateBinaryOperator(eoEQ, *value, *item, node, ctx.LocaleID);
        if (ExpTokenIsTrue(node)) {
          result = true;
          break;
        }
      }
      if (node.FTokenOperator == eoNOTIN) result = !result;
      break;
    }
    case eoSUBIN: case eoNOTSUBIN: {
      TExpToken* sub = node.GetArgumentExpToken(1);
      auto* query = sub != nullptr ? dynamic_cast<TExpSubSelectQuery*>(sub->FSourceObject) : nullptr;
      if (query == nullptr) {
        GetEngineBase().RaiseError(VEDRIX_SQLEXEC,
                                   {.Message = "Internal error: sub-select without a query"});
      }
      query->BuildSubSelectFilter(node);
      std::int64_t count = query->SubSelectRecordCount();
      result = node.FTokenOperator == eoSUBIN ? count >= 1 : count == 0;
      break;
    }
    case eoBETWEEN: case eoNOTBETWEEN: {
      TExpToken* low = node.GetArgumentExpToken(1);
      TExpToken* high = node.GetArgumentExpToken(2);
      EvaluateExpToken(*value, ctx);
      EvaluateChild(low, ctx);
      EvaluateChild(high, ctx);
      if (low != nullptr && high != nullptr) {
        EvaluateBinaryOperator(eoGE, *value, *low, node, ctx.LocaleID);
        if (ExpTokenIsTrue(node)) {
          EvaluateBinaryOperator(eoLE, *value, *high, node, ctx.LocaleID);
          result = ExpTokenIsTrue(node);
        }
      }
      if (node.FTokenOperator == eoNOTBETWEEN) result = !result;
      break;
    }
    default:
      return;
  }
  node.FIsNull = false;
  SetExpTokenBoolean(node, result);
}

[[noreturn]] void RaiseIllegalColumn(const TExpToken& node) {
  GetEngineBase().RaiseError(
      VEDRIX_SQLPARSE,
      {.Message = "Internal error: Column \"" + node.FFieldName + "\" specified illegally"});
}

}  // namespace

TEvalDepthGuard::TEvalDepthGuard(TEvalContext& ctx) : ctx_(ctx) {
  if (ctx_.Depth >= kMaxEvaluationDepth) {
    GetEngineBase().RaiseError(VEDRIX_SQLEXEC, {.Message = "Expression nested too deeply"});
  }
  ++ctx_.Depth;
}

TEvalDepthGuard::~TEvalDepthGuard() { --ctx_.Depth; }

void SetCustomFunctionHost(TCustomFunctionHost* host) { g_custom_function_host.store(host); }
TCustomFunctionHost* GetCustomFunctionHost() { return g_custom_function_host.load(); }

void EvaluateExpToken(TExpToken& node, TEvalContext& ctx) {
  TEvalDepthGuard depth(ctx);
  // A constant keeps its InvalidValue: the builder marks constants that do
  // not fit their partner's range, for the optimiser.
  if (node.FTokenType != etCONST) node.FInvalidValue = false;
  switch (node.FTokenType) {
    case etUNARY: {
      node.FIsNull = false;
      TExpToken* operand = node.LeftExpToken();
      if (operand == nullptr) return;
      EvaluateExpToken(*operand, ctx);
      EvaluateUnaryOperator(node.FTokenOperator, *operand, node);
      return;
    }
    case etBINARY:
      EvaluateBinaryChain(node, ctx);
      return;
    case etCOMPARE: {
      node.FIsNull = false;
      TExpToken* left = node.LeftExpToken();
      TExpToken* right = node.RightExpToken();
      if (left == nullptr || right == nullptr) return;
      EvaluateExpToken(*left, ctx);
      EvaluateExpToken(*right, ctx);
      if (IsStringOrBlob(left->FDataType)) {
        EvaluateCompareOperator(node.FTokenOperator, node.FPartialLength, node.FCaseInsensitive,
                                *left, *right, node, ctx.LocaleID);
      } else {
        EvaluateBinaryOperator(node.FTokenOperator, *left, *right, node, ctx.LocaleID);
      }
      return;
    }
    case etEXTBINARY:
      node.FIsNull = false;
      EvaluateExtBinary(node, ctx);
      return;
    case etFIELD:
      node.FIsNull = false;
      if (ctx.FieldCallback == nullptr) RaiseIllegalColumn(node);
      ctx.FieldCallback(ctx.ClientData, ctx.RecordData, &node);
      return;
    case etFUNC: {
      node.FIsNull = false;
      TExpOperator op = node.FTokenOperator;
      if (IsAggregate(op)) {
        // The per-record value of an aggregate is its argument's; the SQL
        // engine accumulates.
        TExpToken* argument = node.GetArgumentExpToken(0);
        if (argument == nullptr) return;
        EvaluateExpToken(*argument, ctx);
        node.CopyValue(*argument);
        if (op == eoLIST) EvaluateChild(node.GetArgumentExpToken(1), ctx);
        return;
      }
      if (op == eoCUSTOMFUNC) {
        EvaluateCustomFunction(node, ctx);
        return;
      }
      EvaluateBuiltinFunction(node, ctx);
      return;
    }
    default:
      // Constants keep the value the parser or the tree builder gave them.
      return;
  }
}

void EvaluateExpToken(TExpToken* ExpToken, const std::uint8_t* RecordData, void* ClientData,
                      pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID) {
  if (ExpToken == nullptr) return;
  TEvalContext ctx;
  ctx.RecordData = RecordData;
  ctx.ClientData = ClientData;
  ctx.FieldCallback = FieldCallback;
  ctx.LocaleID = LocaleID;
  EvaluateExpToken(*ExpToken, ctx);
}

}  // namespace vedrix
