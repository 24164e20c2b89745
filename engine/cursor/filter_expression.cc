// Expression filters of the local cursor: adding one (parse, type check,
// evaluation tree, rating and rewrite), and evaluating its rated tree into
// the filter's bitmap - index-answered nodes as key ranges, the rest record
// by record, AND evaluating its right side only over what its left side
// kept.
#include "engine/cursor/filter_expression.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/core/record_buffer.h"
#include "engine/cursor/blob_value.h"
#include "engine/cursor/filter_evaluation.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/expr/builder.h"
#include "engine/expr/evaluator.h"
#include "engine/expr/operators.h"
#include "engine/expr/parser.h"
#include "engine/expr/verifier.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

namespace {

bool IsCompare(TExpOperator op) {
  // The six operators that can be mirrored when their sides change places; IN and BETWEEN cannot,
  // so they are left out.
  return op == eoEQ || op == eoNE || op == eoGT || op == eoLT || op == eoGE || op == eoLE;
}

// Comparisons with the field on the right get their sides exchanged, so
// that the optimiser finds the field on the left (5 < X becomes X > 5).
void PutFieldsLeft(TExpToken* root) {
  // An explicit stack replaces recursion, so a deeply nested filter does not use up the call
  // stack. The visiting order does not matter, as each node is judged by its own two children.
  std::vector<TExpToken*> pending{root};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    // Only a constant on the left with a field on the right is turned; comparisons of two fields
    // keep their order.
    if ((node->FTokenType == etBINARY || node->FTokenType == etCOMPARE) && IsCompare(node->FTokenOperator) &&
        node->LeftExpToken() != nullptr && node->RightExpToken() != nullptr &&
        node->RightExpToken()->FTokenType == etFIELD && node->LeftExpToken()->FTokenType == etCONST) {
      ReverseCompareToken(*node);
    }
    pending.push_back(node->LeftExpToken());
    pending.push_back(node->RightExpToken());
    for (const auto& a : node->FArgumentExpTokens) pending.push_back(a.get());
  }
}

}  // namespace

bool ResolveFilterField(void* client_data, TExpToken* field_token) {
  // The pointer must have been passed as TDataCursor*, as AddFilter does. GetFilterFieldValue
  // expects TCursorInterface* instead; that is a virtual base, so its address can differ, and
  // mixing the two up through void* would break the cast.
  auto* cursor = static_cast<TDataCursor*>(client_data);
  const TFieldDefinition* d = nullptr;
  try {
    d = cursor->Layout().GetPhysicalFieldDefinitionByName(field_token->FFieldName);
  } catch (const EVEDRIXEngineError&) {
    // An unknown name is the filter text's fault: the checker reports it.
    return false;
  }
  if (d == nullptr) return false;
  // The number is what GetFilterFieldValue later finds the field by; the type facts let the
  // verifier check the operands.
  field_token->FFieldNumber = d->FieldNum;
  field_token->FDataType = d->DataType;
  field_token->FSubType = d->SubType;
  field_token->SetDataSize(d->DataSize);
  field_token->FDataDecimals = d->DataDecimals;
  return true;
}

void CopyParamReferences(const TExpToken* from, TExpToken* to) {
  // Walks both trees in step and gives each copied node the parameter reference of its source
  // node. The trees are expected to have the same shape; where one side ends or has fewer
  // arguments, that branch stops.
  std::vector<std::pair<const TExpToken*, TExpToken*>> pending{{from, to}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if (a == nullptr || b == nullptr) continue;
    b->FParamExpToken = a->FParamExpToken;
    pending.emplace_back(a->LeftExpToken(), b->LeftExpToken());
    pending.emplace_back(a->RightExpToken(), b->RightExpToken());
    const std::size_t n = std::min(a->ArgumentCount(), b->ArgumentCount());
    for (std::size_t i = 0; i < n; ++i) pending.emplace_back(a->GetArgumentExpToken(i), b->GetArgumentExpToken(i));
  }
}

bool GetFilterFieldValue(void* ClientData, const std::uint8_t* RecordData, TExpToken* FieldToken) {
  auto* cursor = static_cast<TCursorInterface*>(ClientData);
  // TEXTSEARCH and TEXTOCCURS over the column ask this cursor (a local
  // one; the token keeps it, so the look-up runs once per tree).
  if (FieldToken->FDataSource == nullptr) FieldToken->FDataSource = dynamic_cast<TExpContextObject*>(cursor);
  // Looked up again for each record, by number. A tree handed in as tokens did not pass
  // ResolveFilterField in AddFilter, so its field numbers are first tested here.
  const TFieldDefinition* d = cursor->Layout().GetPhysicalFieldDefinitionByNumber(FieldToken->FFieldNumber);
  if (d == nullptr) {
    GetEngineBase().RaiseError(VEDRIX_INVALIDFILTER,
                               {.DatabaseName = cursor->ProperDataDirectoryName(),
                                .TableName = cursor->ProperTableName(),
                                .Message = "unknown field " + FieldToken->FFieldName + " in filter expression",
                                .Line = FieldToken->FLine,
                                .Column = FieldToken->FColumn});
  }
  // A BLOB has no fixed size to reserve, so its reader fills the token itself, and the buffer
  // handling below is for the other types.
  if (d->DataType == dtBLOB) {
    ReadBlobIntoToken(*cursor, *d, RecordData, *FieldToken);
    return true;
  }
  // The extra byte leaves room for the terminator of a string that fills its whole field.
  FieldToken->SetValueBufferSize(d->DataSize + 1);
  bool blank = true;
  cursor->Layout().GetPhysicalField(d->FieldNum, RecordData, FieldToken->Value(), blank);
  FieldToken->FIsNull = blank;
  // The token is reused from record to record; clearing it keeps a null field from showing the
  // previous record's bytes.
  if (blank) std::memset(FieldToken->Value(), 0, d->DataSize + 1u);
  if (d->DataType == dtSTRING) {
    FieldToken->Value()[d->DataSize] = 0;
    // The size of a string follows its content and counts the terminator: "abc" in a 20-character
    // field gives 4, an empty string 1, a full field 21.
    FieldToken->SetDataSize(static_cast<std::int32_t>(
        ::strnlen(reinterpret_cast<const char*>(FieldToken->Value()), d->DataSize) + 1));
  } else {
    FieldToken->SetDataSize(d->DataSize);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Adding a filter

TFilter* TLocalDataCursor::AddFilter(const TAddFilterParams& Params) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  if (filters_.Filters().size() >= kMaxCursorFilters) RaiseError(VEDRIX_INTERNALLIMIT);
  // With neither text nor tokens this is a plain callback filter, which the other overload adds
  // without needing an open table at this point.
  if (Params.FilterExpr.empty() && Params.NextToken == nullptr) {
    return AddFilter(Params.ClientData, Params.FilterCallBack, Params.UseExisting);
  }
  // An expression filter needs the open table: the locale for its comparisons comes from the table
  // headers.
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDFILTER, {.Message = "invalid filter specified"});
  const std::int32_t locale = FDataTable->Headers().LocaleID();
  TExpTokenPtr tree;
  if (!Params.FilterExpr.empty()) {
    TExpressionParser parser;
    parser.FErrorCode = VEDRIX_INVALIDFILTER;
    parser.FErrorTableName = TableName();
    parser.FErrorContext = "filter expression";
    // The application's declared functions may be called in a filter.
    parser.FFunctionDefinitions = GetCustomFunctionHost();
    parser.SetExpression(Params.FilterExpr, 1, 1);
    parser.NextToken();
    TExpTokenPtr parsed = parser.ParseWholeExpression(kFilterParseOptions);
    TExpressionVerifier verifier;
    verifier.FErrorCode = VEDRIX_INVALIDFILTER;
    verifier.FErrorTableName = TableName();
    verifier.FErrorContext = "filter expression";
    verifier.FFunctionDefinitions = GetCustomFunctionHost();
    verifier.SetFieldCallback(static_cast<TDataCursor*>(this), ResolveFilterField);
    verifier.VerifyExpression(parsed.get(), true, true);
    // The filter keeps a record by asking whether the root is true, so another result type is
    // refused here, with its position, before any record is read.
    if (parsed == nullptr || parsed->FDataType != dtBOOLEAN) {
      RaiseError(VEDRIX_INVALIDFILTER, {.Message = "filter expression must be a boolean expression",
                                        .Line = parsed != nullptr ? parsed->FLine : 0,
                                        .Column = parsed != nullptr ? parsed->FColumn : 0});
    }
    // The parsed tree ends with this block; the evaluation tree built from it stays.
    // CaseInsensitive and NoPartialMatch take effect here, and thus for filters given as text.
    tree = BuildEvaluationTree(parsed.get(), static_cast<TCursorInterface*>(this), GetFilterFieldValue, locale,
                               Params.CaseInsensitive, Params.NoPartialMatch);
  } else {
    // The caller's tokens are copied because the steps below rearrange the tree in place. The
    // parameter references are then carried over separately.
    tree = CopyExpTokenTree(Params.NextToken);
    CopyParamReferences(Params.NextToken, tree.get());
  }
  if (tree == nullptr) RaiseError(VEDRIX_INVALIDFILTER, {.Message = "invalid filter specified"});
  // Has to come before the rating, which looks for the field on the left.
  PutFieldsLeft(tree.get());

  auto expression = std::make_shared<TFilterExpression>(Params.FilterExpr, std::move(tree),
                                                        Params.CalculateCosts);
  // The filter function below holds this plain pointer, while the expression owns the tree. It
  // stays valid because the filter is given the expression before it is added, and because the
  // rewrite works on the root by reference; replacing the root or the expression would leave it
  // dangling.
  TExpToken* root = expression->Tokens();
  auto filter = std::make_unique<TFilter>(
      [this, root, locale](const std::uint8_t* record, std::int32_t) {
        EvaluateExpToken(root, record, static_cast<TCursorInterface*>(this), GetFilterFieldValue, locale);
        return ExpTokenIsTrue(*root);
      },
      Params.UseExisting);
  TOptimizeLevel level = GetExpressionOptimizeLevel(root, Params.CalculateCosts);
  // The cheapest term of every AND chain moves to its left.
  const bool rewritten = root != nullptr && FDataTable != nullptr &&
                         TFilterEvaluation(*this).RewriteExpression(*root, Params.CalculateCosts);
  // Moving terms changes the tree that was rated, so the level is worked out again before the
  // filter receives it.
  if (rewritten) {
    expression->SetRewritten(true);
    level = GetExpressionOptimizeLevel(root, Params.CalculateCosts);
  }
  filter->SetOptimizeLevel(level);
  filter->SetExpression(std::move(expression));
  // The list takes ownership; the caller gets a pointer to the filter the list holds.
  return filters_.Add(std::move(filter));
}

// ---------------------------------------------------------------------------
// Evaluation into bitmaps

bool TFilterEvaluation::EvaluateRecord(TExpToken& node, const std::uint8_t* record) {
  // Evaluation writes its values into the tokens of the node, so one tree can serve one record at
  // a time.
  EvaluateExpToken(&node, record, static_cast<TCursorInterface*>(&cursor_), GetFilterFieldValue,
                   cursor_.FDataTable->Headers().LocaleID());
  return ExpTokenIsTrue(node);
}

void TFilterEvaluation::ScanIntoBitmap(TDataBitmap& bitmap, TExpToken& node, bool upper_and) {
  // The temporary filter refers to `node` and lives just for this scan.
  TFilter scan([this, &node](const std::uint8_t* record, std::int32_t) { return EvaluateRecord(node, record); },
               false);
  TFilterRefresh(cursor_).ScanRecordsIntoBitmap(bitmap, scan, upper_and);
}

void TFilterEvaluation::EvaluateIntoBitmap(TDataBitmap& bitmap, TExpToken& node, TExpOperator upper) {
  // On entry the set bits are the candidates: an AND can only narrow them, so a cleared bitmap
  // would give an empty result whatever the condition says. On return the bitmap holds the node's
  // own answer, which may reach beyond the candidates; the AND branch cuts it back.
  const std::int32_t n = bitmap.BitCount();
  if (n == 0) return;
  const bool upper_and = upper == eoAND;
  if (!ExpTokenHasField(&node)) {
    // Evaluated once, without a record.
    EvaluateExpToken(&node, nullptr, static_cast<TCursorInterface*>(&cursor_), GetFilterFieldValue,
                     cursor_.FDataTable->Headers().LocaleID());
    // A false constant empties the result. A true one under an AND leaves the bitmap as it is,
    // since it already holds what the left side kept; elsewhere every live record matches, and
    // marking these drops the bits of deleted ones.
    if (!ExpTokenIsTrue(node)) {
      bitmap.ClearBits();
    } else if (!upper_and) {
      MarkLiveRecords(bitmap);
    }
    return;
  }
  if (node.FOptimizeLevel == olNone) {
    // Nothing below this node was rated as helped by an index, so the whole sub-tree is evaluated
    // per record in a single pass rather than split up.
    ScanIntoBitmap(bitmap, node, upper_and);
    return;
  }
  TExpToken* left = node.LeftExpToken();
  TExpToken* right = node.RightExpToken();
  if (node.FTokenType == etUNARY && node.FTokenOperator == eoNOT && left != nullptr) {
    TDataBitmap operand;
    operand.Assign(bitmap);
    // Passing eoNOT lifts the AND restriction, so a scan of the operand covers all records and not
    // just the candidates.
    EvaluateIntoBitmap(operand, *left, eoNOT);
    operand.NotBits();
    TDataBitmap live;
    live.SetBitCount(n);
    // Inverting also sets the bits of deleted records, which the live mask removes. With four
    // slots, slot 2 deleted and the operand true for 0, inverting gives 1, 2, 3 and the mask
    // leaves 1 and 3.
    MarkLiveRecords(live);
    operand.AndBits(live);
    bitmap.Assign(operand);
    return;
  }
  if (node.FTokenType == etBINARY && node.FTokenOperator == eoAND && left != nullptr && right != nullptr) {
    TDataBitmap a;
    a.Assign(bitmap);
    EvaluateIntoBitmap(a, *left, eoAND);
    // An index answer replaces the bitmap without regard to the bits it held, so the incoming
    // candidates are applied again here, and the left side's result again after the right side.
    a.AndBits(bitmap);
    TDataBitmap b;
    b.Assign(a);
    // The right side starts from the survivors of the left: if 10 of 1000 records are left, a scan
    // here evaluates 10. This is why the rewrite puts the cheapest term on the left.
    EvaluateIntoBitmap(b, *right, eoAND);
    b.AndBits(a);
    bitmap.Assign(b);
    return;
  }
  if (node.FTokenType == etBINARY && node.FTokenOperator == eoOR && left != nullptr && right != nullptr) {
    TDataBitmap a;
    a.Assign(bitmap);
    EvaluateIntoBitmap(a, *left, eoOR);
    TDataBitmap b;
    b.SetBitCount(n);
    // The right side gets every bit set, because an AND inside it narrows what it is given.
    // Starting from the left side's result would lose records that only the right side matches.
    b.SetBits();
    EvaluateIntoBitmap(b, *right, eoOR);
    a.OrBits(b);
    bitmap.Assign(a);
    return;
  }
  const TFieldDefinition* text_field = nullptr;
  std::string words;
  // Full-text conditions are tried first, then ordinary index conditions; both fill the bitmap
  // from the index, and the enclosing AND or NOT does the combining.
  if (AnalyzeTextSearch(node, text_field, words)) {
    SetBitmapForTextSearch(bitmap, *text_field, words, node);
    return;
  }
  TIndexCondition condition;
  if (AnalyzeCondition(node, condition)) {
    SetBitmapForOperator(condition, bitmap);
    return;
  }
  // A rated node that neither test recognises is still answered correctly, record by record.
  ScanIntoBitmap(bitmap, node, upper_and);
}

}  // namespace vedrix
