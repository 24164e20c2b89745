// Named definition collections: TDefCollection of TNamedItem, and the two
// the framework fills from a storage: TFieldDefs (name, type, size,
// attributes of every stored field) and TIndexDefs (name, fields and
// options of every index). Component layers extend the items with what
// their storage keeps per field and index.
//
// Thread-compatible: one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db_types.h"

namespace vedrix {

class TDefCollection;

class TNamedItem {
 public:
  virtual ~TNamedItem() = default;
  const std::string& Name() const { return name_; }
  void SetName(std::string name);
  // The name as lists show it; items without a name may say more.
  virtual std::string DisplayName() const { return name_; }
  TDefCollection* Collection() const { return collection_; }
  // Position in the collection.
  int Index() const;

 protected:
  TNamedItem() = default;
  // Tells the collection that this item changed.
  void Changed();

 private:
  friend class TDefCollection;
  std::string name_;
  TDefCollection* collection_ = nullptr;
};

// Owns its items. Changes inside BeginUpdate/EndUpdate are reported once,
// through OnChange, at the outermost EndUpdate.
class TDefCollection {
 public:
  using TChangeEvent = std::function<void(TDefCollection& collection)>;
  TDefCollection() = default;
  TDefCollection(const TDefCollection&) = delete;
  TDefCollection& operator=(const TDefCollection&) = delete;
  virtual ~TDefCollection() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  TNamedItem& Item(int index) const { return *items_.at(static_cast<std::size_t>(index)); }
  // Position of the item named `name` (case-insensitive), or -1.
  int IndexOf(std::string_view name) const;
  TNamedItem* FindItem(std::string_view name) const;
  // Takes `item` at `position` (-1: the end) and answers it.
  TNamedItem& AddItem(std::unique_ptr<TNamedItem> item, int position = -1);
  void Remove(TNamedItem& item);
  void Clear();
  void BeginUpdate() { ++update_count_; }
  void EndUpdate();
  // False after a change until the owner sets it again once it is current.
  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }
  TChangeEvent OnChange;

 protected:
  void Changed();

 private:
  friend class TNamedItem;
  std::vector<std::unique_ptr<TNamedItem>> items_;
  int update_count_ = 0;
  bool pending_change_ = false;
  bool updated_ = false;
};

// Attributes of a field definition (a set of bits).
enum TFieldAttribute : std::uint8_t {
  faHiddenCol = 1,
  faReadonly = 2,
  faRequired = 4,
  faLink = 8,
  faUnNamed = 16,
  faFixed = 32,
};
using TFieldAttributes = std::uint8_t;

class TFieldDef : public TNamedItem {
 public:
  TFieldDef() = default;
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int no) { field_no_ = no; }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  int Size() const { return size_; }
  void SetSize(int size);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes attributes);
  bool Required() const { return (attributes_ & faRequired) != 0; }
  void SetRequired(bool required);
  // A value the storage computes (the field is kind internal-calculated).
  bool InternalCalcField() const { return internal_calc_; }
  void SetInternalCalcField(bool value) { internal_calc_ = value; }

 private:
  int field_no_ = 0;
  TFieldType data_type_ = TFieldType::ftUnknown;
  int size_ = 0;
  TFieldAttributes attributes_ = 0;
  bool internal_calc_ = false;
};

class TFieldDefs : public TDefCollection {
 public:
  TFieldDef& operator[](int index) const { return static_cast<TFieldDef&>(Item(index)); }
  // Adds a definition; an empty name raises "Feldname fehlt". FieldNo is
  // the position (1-based) unless `field_no` is given.
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false, int field_no = 0);
  // The definition named `name`; none raises "Das Feld '%s' wurde nicht
  // gefunden".
  TFieldDef& Find(std::string_view name) const;
};

enum TIndexOption : std::uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};
using TIndexOptions = std::uint8_t;

class TIndexDef : public TNamedItem {
 public:
  TIndexDef() = default;
  // ";"-separated field names (empty for an expression index).
  const std::string& Fields() const { return fields_; }
  void SetFields(std::string fields);
  const std::string& DescFields() const { return desc_fields_; }
  void SetDescFields(std::string fields);
  const std::string& CaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(std::string fields);
  const std::string& Expression() const { return expression_; }
  void SetExpression(std::string expression);
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options);
  std::string DisplayName() const override;

 private:
  std::string fields_;
  std::string desc_fields_;
  std::string case_ins_fields_;
  std::string expression_;
  TIndexOptions options_ = 0;
};

class TIndexDefs : public TDefCollection {
 public:
  TIndexDef& operator[](int index) const { return static_cast<TIndexDef&>(Item(index)); }
  // A name already present raises "Doppelter Indexname '%s'".
  TIndexDef& Add(std::string name, std::string fields, TIndexOptions options);
  // None raises "Index '%s' wurde nicht gefunden".
  TIndexDef& Find(std::string_view name) const;
  // The first index (not descending, not on an expression; with
  // `case_insensitive` only case-insensitive ones) whose fields equal
  // `fields`, else the first whose field list starts with them; nullptr
  // when none.
  TIndexDef* GetIndexForFields(std::string_view fields, bool case_insensitive) const;
  // GetIndexForFields(fields, false); none raises "Kein Index für die
  // Felder '%s' vorhanden".
  TIndexDef& FindIndexForFields(std::string_view fields) const;
};

}  // namespace vedrix
