// The field definition collection of a table component: the platform's
// field definition extended with what the engine stores per field (default,
// minimum and maximum texts, description, character case, BLOB
// compression). A table fills it from its open table and turns it into
// engine field definitions when it creates or alters the table.
//
// Item names are field names. The collection belongs to one table, which is
// its dataset; it is never copied.
//
// Thread-compatible: one thread at a time (the owning table's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/db/field.h"
#include "platform/db/field_defs.h"

namespace vedrix {

class TVEDRIXFieldDefs;
class TVEDRIXTable;

enum class TFieldCharCase : std::uint8_t { fcNoChange, fcLowerCase, fcUpperCase };

// The size a field definition takes when its type is set: 20 for the text
// types, 16 for the byte types, 4 for BCD, 38 for GUIDs, 10 for arrays, else 0.
int DefaultFieldSize(TFieldType type);

class TVEDRIXFieldDef : public TNamedItem {
 public:
  TVEDRIXFieldDef() = default;

  int FieldNo() const { return field_no_; }
  void SetFieldNo(int value) { field_no_ = value; }
  int Size() const { return size_; }
  // Stores the size; a known type with a size other than 0 is then checked
  // (CheckFieldSize).
  void SetSize(int value);
  TFieldType DataType() const { return data_type_; }
  // Stores the type and resets Size to the type's default size.
  void SetDataType(TFieldType value);
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes value);
  bool Required() const { return (attributes_ & faRequired) != 0; }
  void SetRequired(bool value);
  const std::string& DefaultValue() const { return default_value_; }
  void SetDefaultValue(std::string value);
  const std::string& MinValue() const { return min_value_; }
  void SetMinValue(std::string value);
  const std::string& MaxValue() const { return max_value_; }
  void SetMaxValue(std::string value);
  const std::string& Description() const { return description_; }
  void SetDescription(std::string value);
  TFieldCharCase CharCase() const { return char_case_; }
  void SetCharCase(TFieldCharCase value);
  std::uint8_t Compression() const { return compression_; }
  void SetCompression(std::uint8_t value);

  // Whether the collection's dataset can make a field of DataType (false
  // for ftUnknown and ftArray, and outside a TVEDRIXFieldDefs).
  bool HasFieldClass() const;

  // From a platform definition: FieldNo, name, type, size and attributes;
  // from another TVEDRIXFieldDef also the engine's extra values.
  void Assign(const TFieldDef& source);
  void Assign(const TVEDRIXFieldDef& source);
  // Into a platform definition: FieldNo, name, type, size, attributes; not
  // internal-calculated.
  void AssignTo(TFieldDef& dest) const;

  // A field of this definition's class, named `field_name` (empty: the
  // definition's name), owned by the caller; Required and ReadOnly from the
  // attributes, a fixed text field for faFixed or ftFixedChar. Without a
  // field class raises "Typ für Feld '%s' ist unbekannt".
  std::unique_ptr<TField> CreateField(const std::string& field_name = {}) const;

 private:
  int field_no_ = 0;
  int size_ = 0;
  TFieldType data_type_ = TFieldType::ftUnknown;
  TFieldAttributes attributes_ = 0;
  std::string default_value_;
  std::string min_value_;
  std::string max_value_;
  std::string description_;
  TFieldCharCase char_case_ = TFieldCharCase::fcNoChange;
  std::uint8_t compression_ = 0;
};

// The values of one field definition as Add and Insert take them.
struct TVEDRIXFieldDefValues {
  std::string Name{};
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  bool Required = false;
  std::string DefaultValue{};
  std::string MinValue{};
  std::string MaxValue{};
  std::string Description{};
  TFieldCharCase CharCase = TFieldCharCase::fcNoChange;
  std::uint8_t Compression = 0;
};

class TVEDRIXFieldDefs : public TDefCollection {
 public:
  explicit TVEDRIXFieldDefs(TVEDRIXTable& table) : table_(&table) {}

  TVEDRIXTable& DataSet() const { return *table_; }
  TVEDRIXFieldDef& operator[](int index) const { return static_cast<TVEDRIXFieldDef&>(Item(index)); }
  TVEDRIXFieldDef& Items(int index) const { return (*this)[index]; }

  // A new empty item at the end / at `insert_pos`.
  TVEDRIXFieldDef& AddFieldDef();
  TVEDRIXFieldDef& InsertFieldDef(int insert_pos);
  // An empty name raises "Feldname fehlt". The values go through the
  // setters (type before size, so the size is checked); when one fails the
  // new item is removed again and the error passes on. FieldNo 0 unless
  // given.
  TVEDRIXFieldDef& Add(const TVEDRIXFieldDefValues& values, int field_no = 0);
  TVEDRIXFieldDef& Insert(int insert_pos, const TVEDRIXFieldDefValues& values, int field_no = 0);
  // None of that name raises "Das Feld '%s' wurde nicht gefunden".
  TVEDRIXFieldDef& Find(std::string_view name) const;
  // The item whose FieldNo is `field_no`, or nullptr.
  TVEDRIXFieldDef* FindByFieldNo(int field_no) const;
  // Makes the collection current: a table refills it from its table when
  // it is not up to date.
  void Update();

 private:
  TVEDRIXFieldDef& Place(const TVEDRIXFieldDefValues& values, int field_no, int position);
  TVEDRIXTable* table_;
};

}  // namespace vedrix
