// TResultColumns: the result columns of a SELECT and the table that holds a
// canned result (result_table.cc), an operator of the query's preparation:
// star expansion, typing and result names, ORDER BY resolution and the
// driver index that gives the order, the field mapping of a live result,
// and the result table's fields, indexes and creation. Its own state: what
// it found about the order and the BLOB columns.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

#include "engine/sql/data_query.h"

namespace vedrix {

class TSelectExecution;

class TResultColumns {
 public:
  TResultColumns(TDataQuery& Query, TSelectExecution& Select) : q_(Query), x_(Select) {}
  TResultColumns(const TResultColumns&) = delete;
  TResultColumns& operator=(const TResultColumns&) = delete;

  // Expands the stars, types every column and gives it its result name and
  // number.
  void VerifyResultFields();
  void VerifyOrderBy();
  // The result column an ORDER BY or GROUP BY item (`Clause`) names by
  // number or by name; refuses a number out of range, an unknown name and a
  // BLOB column (11949 at `Node`).
  TResultField& ResolveClauseItem(const TExpToken* Node, const std::string& FieldName, const std::string& AliasName,
                                  std::uint16_t FieldNum, const std::string& Clause) const;
  TResultField* FindResultField(bool AllowAggregates, const std::string& Name,
                                const std::string& Alias) const;
  // Looks for a driver index that gives the ORDER BY; ForgoOrderByIndex
  // orders by the result's own index instead.
  void FindOrderByIndex();
  void ForgoOrderByIndex() { order_by_existing_index_ = false; }
  bool CanBeLive() const;
  void MapLiveResultFields();
  void PrepareResultTable();
  void CreateResultTable();

  bool OrderByExistingIndex() const { return order_by_existing_index_; }
  std::uint8_t OrderByIndexPos() const { return order_by_index_pos_; }
  bool HasBlobFields() const { return has_blob_fields_; }

 private:
  // Fills FResultColumns with prepared copies of the parsed columns (the
  // select list, then the hidden aggregate columns), each with a bound
  // copy of its tree.
  void BindResultFields();
  void ExpandStars();
  void TypeResultField(TResultField& Field);
  // The column's result name, unique among `Used` (upper-cased names), which
  // receives it.
  std::string MakeResultName(const TResultField& Field, std::unordered_set<std::string>& Used) const;
  // A result column's field definition: the source column's with its
  // origin, or the expression's type.
  TFieldDefinition ColumnDefinition(const TResultField& Field) const;

  TDataQuery& q_;
  TSelectExecution& x_;
  bool order_by_existing_index_ = false;
  std::uint8_t order_by_index_pos_ = 0;
  bool order_by_contains_expressions_ = false;
  bool has_blob_fields_ = false;
};

}  // namespace vedrix
