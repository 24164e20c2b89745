// The word-key steps of the local cursor's full text: a record change's
// keys, and the keys of stored records that maintenance adds and checks.
#include "engine/cursor/full_text.h"

#include <memory>

#include "engine/btree/btree.h"
#include "engine/core/engine_services.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/text_index.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

// Each call opens its own tree on the text index slot. It is held by shared_ptr, so an Undo that
// keeps a copy can still use it after this returns. The notice callback refers to the cursor,
// which must outlive any use of it.
bool TFullText::ChangeWords(const std::vector<std::vector<std::uint8_t>>& Remove,
                            const std::vector<std::vector<std::uint8_t>>& Add, std::int32_t RecordNumber,
                            std::function<void()>& Undo) {
  TLocalDataCursor& c = cursor_;
  return c.text_.ChangeWords(std::make_shared<TIndexTree>(*c.FDataTable, kTextIndexSlot, &c), Remove, Add,
                             RecordNumber, Undo, [&c](const std::string& What) {
                               // What lands in mid-sentence, right after the directory name, so it
                               // has to be a verb phrase without a closing period.
                               const std::string notice =
                                   "The full-text index of the table '" + c.ProperTableName() + "' in '" +
                                   c.ProperDataDirectoryName() + "' " + What +
                                   "; it was corrected in place, and the table should be repaired";
                               c.DataSession().Services().Log(notice);
                               c.DoLog(notice);
                             });
}

bool TFullText::FieldHasIndex(std::uint16_t FieldNum) {
  // Without a table the answer is false, and no TTextIndex is made.
  return cursor_.FDataTable != nullptr && TTextIndex(cursor_).FieldHasTextIndex(FieldNum);
}

void TFullText::AddStoredRecordWords(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber) {
  // Unlike FieldHasIndex, a missing table is an error here: maintenance must not take skipped keys
  // for added ones.
  if (cursor_.FDataTable == nullptr) cursor_.RaiseError(VEDRIX_NOCURRREC);
  TTextIndex(cursor_).AddRecordKeys(RecordBuffer, RecordNumber);
}

bool TFullText::VerifyRecordWords(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber) {
  // Raises instead of returning false, which would read as a failed check of the record's keys.
  if (cursor_.FDataTable == nullptr) cursor_.RaiseError(VEDRIX_NOCURRREC);
  return TTextIndex(cursor_).VerifyRecordKeys(RecordBuffer, RecordNumber);
}

}  // namespace vedrix
