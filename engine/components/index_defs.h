// The index definition collection of a table component: the platform's
// index definition extended with the engine's key compression and key
// statistics. Field lists are field names separated by ";", where
// "RecordID" and "RecordHash" name the engine's hidden key fields.
//
// Thread-compatible: one thread at a time (the owning table's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/field_defs.h"

namespace vedrix {

class TVEDRIXTable;

enum class TIndexCompression : std::uint8_t { icNone, icDuplicateByte, icTrailingByte, icFull };

class TVEDRIXIndexDef : public TNamedItem {
 public:
  TVEDRIXIndexDef() = default;

  // The key field list; empty for an expression index.
  std::string Fields() const;
  // A different list (or any list of an expression index) drops
  // ixExpression and is stored.
  void SetFields(std::string value);
  const std::string& FieldExpression() const { return field_expression_; }
  const std::string& DescFields() const { return desc_fields_; }
  // A non-empty list turns on ixDescending.
  void SetDescFields(std::string value);
  TIndexOptions Options() const { return options_; }
  // With ixDescending and no DescFields, every key field becomes descending
  // (DescFields := Fields).
  void SetOptions(TIndexOptions value);
  TIndexCompression Compression() const { return compression_; }
  void SetCompression(TIndexCompression value);
  bool NoKeyStatistics() const { return no_key_statistics_; }
  void SetNoKeyStatistics(bool value);
  // The name, or "<Primary>" for an unnamed primary index.
  std::string DisplayName() const override;

  // From a platform definition (no compression, key statistics kept) or
  // from another TVEDRIXIndexDef.
  void Assign(const TIndexDef& source);
  void Assign(const TVEDRIXIndexDef& source);
  void AssignTo(TIndexDef& dest) const;

 private:
  std::string field_expression_;
  std::string desc_fields_;
  TIndexOptions options_ = 0;
  TIndexCompression compression_ = TIndexCompression::icNone;
  bool no_key_statistics_ = false;
};

class TVEDRIXIndexDefs : public TDefCollection {
 public:
  explicit TVEDRIXIndexDefs(TVEDRIXTable& table) : table_(&table) {}

  TVEDRIXTable& DataSet() const { return *table_; }
  TVEDRIXIndexDef& operator[](int index) const { return static_cast<TVEDRIXIndexDef&>(Item(index)); }
  TVEDRIXIndexDef& Items(int index) const { return (*this)[index]; }

  TVEDRIXIndexDef& AddIndexDef();
  // A name already present raises "Doppelter Indexname '%s'".
  TVEDRIXIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options,
                       const std::string& desc_fields = {},
                       TIndexCompression compression = TIndexCompression::icNone, bool no_key_statistics = false);
  // None raises "Index '%s' wurde nicht gefunden".
  TVEDRIXIndexDef& Find(std::string_view name) const;
  // GetIndexForFields(fields, false); none raises "Kein Index für die
  // Felder '%s' vorhanden".
  TVEDRIXIndexDef& FindIndexForFields(std::string_view fields);
  // After Update: among the indexes neither descending nor on an
  // expression (with `case_insensitive` only case-insensitive ones) the
  // first whose field list equals `fields`, else the first whose list
  // starts with them followed by ";" or its end; nullptr when none.
  TVEDRIXIndexDef* GetIndexForFields(std::string_view fields, bool case_insensitive);
  // The table refills the collection when it is not up to date.
  void Update();

 private:
  TVEDRIXTable* table_;
};

}  // namespace vedrix
