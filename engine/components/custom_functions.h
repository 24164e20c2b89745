// Declarations of the application's own functions for SQL and filter
// expressions: TVEDRIXFunctions (name, result type, argument types per
// function), held by the engine instance and read by the engine when it
// starts (FunctionsToEngine). The calls themselves reach the engine
// component's OnCustomFunction event, whose answer CustomFunctionResult
// turns into the engine's value bytes.
//
// Every change of a declaration is refused while the engine is active
// ("Cannot perform this operation when the engine is active"); a change to
// an equal value is no change and always accepted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/expr/functions.h"
#include "engine/lib/field_types.h"
#include "platform/db/db_types.h"
#include "platform/db/variant.h"

namespace vedrix {

class TVEDRIXFunctions;
class TVEDRIXFunction;

class TVEDRIXFunctionParam {
 public:
  explicit TVEDRIXFunctionParam(TVEDRIXFunction& owner) : owner_(&owner) {}
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType value);
  void Assign(const TVEDRIXFunctionParam& source);

 private:
  TVEDRIXFunction* owner_;
  TFieldType data_type_ = TFieldType::ftUnknown;
};

class TVEDRIXFunctionParams {
 public:
  explicit TVEDRIXFunctionParams(TVEDRIXFunction& owner) : owner_(&owner) {}
  TVEDRIXFunctionParams(const TVEDRIXFunctionParams&) = delete;
  TVEDRIXFunctionParams& operator=(const TVEDRIXFunctionParams&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TVEDRIXFunctionParam& Items(int index) { return *items_.at(static_cast<std::size_t>(index)); }
  const TVEDRIXFunctionParam& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  TVEDRIXFunctionParam& CreateFunctionParam(TFieldType data_type);
  void Clear();
  void Assign(const TVEDRIXFunctionParams& source);
  // Equal counts and equal types position by position.
  bool IsEqual(const TVEDRIXFunctionParams& value) const;

 private:
  friend class TVEDRIXFunctionParam;
  void CheckInactive() const;

  TVEDRIXFunction* owner_;
  std::vector<std::unique_ptr<TVEDRIXFunctionParam>> items_;
};

class TVEDRIXFunction {
 public:
  explicit TVEDRIXFunction(TVEDRIXFunctions& collection);
  TVEDRIXFunction(const TVEDRIXFunction&) = delete;
  TVEDRIXFunction& operator=(const TVEDRIXFunction&) = delete;

  // Functions of equal names (ignoring case) share one declaration: the
  // result type and a rename act on the first function of that name.
  const std::string& Name() const { return name_; }
  void SetName(const std::string& value);
  TFieldType ResultType() const;
  void SetResultType(TFieldType value);
  TVEDRIXFunctionParams& Params() { return params_; }
  const TVEDRIXFunctionParams& Params() const { return params_; }
  void SetParams(const TVEDRIXFunctionParams& value);
  void Assign(const TVEDRIXFunction& source);
  // The name, or the collection item's default display name when empty.
  std::string DisplayName() const;
  TVEDRIXFunctions& Collection() const { return *collection_; }

 private:
  TVEDRIXFunction& Resolved();
  const TVEDRIXFunction& Resolved() const;

  TVEDRIXFunctions* collection_;
  std::string name_;
  TFieldType result_type_ = TFieldType::ftUnknown;
  TVEDRIXFunctionParams params_;
};

class TVEDRIXFunctions {
 public:
  // `check_inactive` raises while the engine is active; the engine instance
  // passes its own check.
  explicit TVEDRIXFunctions(std::function<void()> check_inactive = {});
  TVEDRIXFunctions(const TVEDRIXFunctions&) = delete;
  TVEDRIXFunctions& operator=(const TVEDRIXFunctions&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  TVEDRIXFunction& Items(int index) { return *items_.at(static_cast<std::size_t>(index)); }
  const TVEDRIXFunction& Items(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  TVEDRIXFunction& Add();
  TVEDRIXFunction& CreateFunction(TFieldType result_type, const std::string& function_name);
  // The first function of that name ignoring case; nullptr when none.
  TVEDRIXFunction* FindFunction(const std::string& value);
  // As FindFunction; an unknown name raises "Function '%s' not found".
  TVEDRIXFunction& FunctionByName(const std::string& value);
  // Equal counts and, position by position, equal names (case-sensitive)
  // and result types; the argument lists are not compared.
  bool IsEqual(const TVEDRIXFunctions& value) const;
  void Assign(const TVEDRIXFunctions& source);
  void Clear();
  void CheckInactive() const;

 private:
  friend class TVEDRIXEngineInstance;
  // The engine instance's reset to defaults, which needs no inactive engine.
  void ClearUnchecked() { items_.clear(); }

  std::function<void()> check_inactive_;
  std::vector<std::unique_ptr<TVEDRIXFunction>> items_;
};

// One engine definition per function in collection order. A name keeps its
// first 128 bytes. A function without an engine result type raises "No
// function result type for function '%s'", an argument without one
// "Function parameter data type missing for function '%s'", more than 64
// arguments "Function '%s' declares more than 64 parameters".
std::vector<TFunctionDefinition> FunctionsToEngine(const TVEDRIXFunctions& functions);

// The engine's value bytes for a handler's answer `result` to a function
// declared with `result_type`/`result_sub_type`; nullopt is NULL.
// - Null: NULL.
// - A string result of a function declared as string: its text (with the
//   zero byte), whatever its length.
// - BLOB: a string result gives its bytes (with a zero byte for a declared
//   string or a memo); any other kind gives NULL.
// - Otherwise the value in its natural engine type (integer, large integer,
//   float, BCD, timestamp, boolean, or a text of at most 512 bytes) is
//   converted to the declared type; a failed conversion, or a text longer
//   than 512 bytes, gives NULL.
std::optional<std::vector<std::uint8_t>> CustomFunctionResult(const TVariant& result,
                                                              TEngineDataType result_type,
                                                              TEngineSubType result_sub_type);

}  // namespace vedrix
