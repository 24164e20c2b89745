// The word rules of a table's full-text index: stop words, space and
// include characters. They live in a chain of raw data pages (type 4) of
// the index file, the first named by slot 31's data-root page, each next by
// the page's right number. Items in order: the stop-word count (Int32),
// each stop word as an Int32 length and its bytes, then twice an Int32 32
// and a 32-byte character set (space, then include characters). No item is
// split across pages: one that does not fit the rest of a page's buffer
// starts at offset 0 of the next page. A table without a chain uses the
// engine's default rules.
#include <algorithm>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/core/engine_services.h"
#include "engine/core/text_index_defaults.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/full_text.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/scope_exit.h"

namespace vedrix {

namespace {

constexpr std::int32_t kCharSetBytes = 32;

std::array<std::uint8_t, kCharSetBytes> CharSetBytes(const TCharSet& set) {
  std::array<std::uint8_t, kCharSetBytes> bytes{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (set.test(c)) bytes[c / 8] = static_cast<std::uint8_t>(bytes[c / 8] | (1u << (c % 8)));
  }
  return bytes;
}

TCharSet CharSetFromBytes(const std::uint8_t* bytes, std::int32_t count) {
  TCharSet set;
  for (std::int32_t c = 0; c < std::min(count, kCharSetBytes) * 8; ++c) {
    if ((bytes[c / 8] >> (c % 8)) & 1u) set.set(static_cast<std::size_t>(c));
  }
  return set;
}

}  // namespace

// Loads the rules unless already loaded.
void TLocalDataCursor::GetTextIndexParams() {
  VEDRIX_CHECK_PARTS(kCheckText);
  TFullText(*this).LoadRules();
}

void TFullText::LoadRules() {
  if (!cursor_.text_.RulesLoaded()) ReadRules();
}

void TFullText::ReadRules() {
  if (cursor_.FDataTable == nullptr) cursor_.RaiseError(VEDRIX_NOCURRREC);
  TDataTable& table = *cursor_.FDataTable;
  // The page reads take the table read lock; it is given back at the end.
  TScopeCleanup unlock([&table] { table.Locks().EndTableRead(); });
  const std::int32_t buffer_size = table.Headers().IndexPageBufferSize();
  for (;;) {
    TLocaleStringList stop_words;
    stop_words.SetLocaleID(table.Headers().LocaleID());
    TCharSet space;
    TCharSet include;
    const std::int32_t root = table.Headers().GetDataRootPageNumber(kTextIndexSlot);
    if (root == 0) {
      DefaultTextIndexParams(stop_words, space, include);
    } else {
      // Reads the chain item by item; false when a page read met another
      // process's change (start over).
      TPagePin page;
      std::int32_t offset = 0;
      // The chain holds each page once: more pages than the file has means
      // it leads back into itself.
      std::int32_t pages_read = 0;
      auto raise = [this] { cursor_.RaiseError(VEDRIX_INDEXCORRUPT); };
      auto load = [&](std::int32_t number) {
        if (number < 1 || number > table.Headers().PhysicalPagesUsed()) raise();
        if (++pages_read > table.Headers().PhysicalPagesUsed()) raise();
        if (!table.Blocks().GetPage(&cursor_, kTextIndexSlot, number, page)) return false;
        if (page->PageType() != kPageData || page->Size() < buffer_size) raise();
        offset = 0;
        return true;
      };
      // Makes room for `bytes` in the current page, moving to the next one.
      auto room = [&](std::int32_t bytes) {
        if (bytes > buffer_size) raise();
        if (offset + bytes <= buffer_size) return true;
        const std::int32_t next = page->RightNumber();
        if (next == 0) raise();
        return load(next);
      };
      auto read_int = [&](std::int32_t& value) {
        if (!room(4)) return false;
        value = static_cast<std::int32_t>(DecodeFixed32(page->Buffer() + offset));
        offset += 4;
        return true;
      };
      // One length-prefixed item: `take` gets its bytes and length.
      auto read_item = [&](const auto& take) {
        std::int32_t length = 0;
        if (!read_int(length)) return false;
        if (length < 0 || length > buffer_size) raise();
        if (!room(length)) return false;
        take(page->Buffer() + offset, length);
        offset += length;
        return true;
      };
      bool restart = !load(root);
      std::int32_t count = 0;
      if (!restart) restart = !read_int(count);
      if (!restart && count < 0) raise();
      for (std::int32_t i = 0; !restart && i < count; ++i) {
        restart = !read_item([&](const std::uint8_t* bytes, std::int32_t length) {
          stop_words.Add(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
        });
      }
      for (TCharSet* set : {&space, &include}) {
        if (restart) break;
        restart = !read_item([&](const std::uint8_t* bytes, std::int32_t length) {
          *set = CharSetFromBytes(bytes, length);
        });
      }
      if (restart) continue;
    }
    cursor_.text_.TakeStoredRules(std::move(stop_words), space, include);
    unlock.Run();
    return;
  }
}

void TFullText::SetRules(const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                         const TCharSet& IncludeChars) {
  VEDRIX_CHECK_CURSOR_PARTS(cursor_, kCheckText);
  const std::int32_t locale = cursor_.FDataTable != nullptr ? cursor_.FDataTable->Headers().LocaleID() : 0;
  cursor_.text_.SetRules(locale, StopWords, SpaceChars, IncludeChars);
}

// The chain and the index header take the rules.
void TFullText::WriteRules() {
  VEDRIX_CHECK_CURSOR_PARTS(cursor_, kCheckText);
  TCursorTextIndex& text = cursor_.text_;
  if (!text.RulesDirty() || cursor_.FDataTable == nullptr) return;
  TDataTable& table = *cursor_.FDataTable;
  const std::int32_t buffer_size = table.Headers().IndexPageBufferSize();
  TPagePin page;
  std::int32_t offset = 0;
  // The page after the current one in the chain, a new one taken from the
  // free chain and linked when the chain ends there.
  auto take = [&](std::int32_t number, TPage* previous) {
    if (number != 0) {
      while (!table.Blocks().GetPage(&cursor_, kTextIndexSlot, number, page)) cursor_.RefreshIfChanged();
      if (page->PageType() != kPageData) cursor_.RaiseError(VEDRIX_INDEXCORRUPT);
    } else {
      while (!table.Blocks().AllocatePage(&cursor_, kTextIndexSlot, page)) cursor_.RefreshIfChanged();
      page->SetPageType(kPageData);
      page->SetRightNumber(0);
      page->SetLeftNumber(0);
      if (previous != nullptr) {
        previous->SetRightNumber(page->Number());
        previous->SetIsDirty(true);
      } else {
        table.Headers().SetDataRootPageNumber(kTextIndexSlot, page->Number());
      }
    }
    if (page->Size() < buffer_size) page->AllocateBuffer();
    page->SetIsDirty(true);
    offset = 0;
  };
  auto room = [&](std::int32_t bytes) {
    if (offset + bytes <= buffer_size) return;
    TPagePin previous = std::move(page);
    take(previous->RightNumber(), previous.get());
  };
  auto write_bytes = [&](const void* bytes, std::int32_t count) {
    room(count);
    std::memcpy(page->Buffer() + offset, bytes, static_cast<std::size_t>(count));
    offset += count;
  };
  auto write_int = [&](std::int32_t value) {
    std::uint8_t bytes[4];
    EncodeFixed32(bytes, static_cast<std::uint32_t>(value));
    write_bytes(bytes, 4);
  };
  take(table.Headers().GetDataRootPageNumber(kTextIndexSlot), nullptr);
  write_int(text.StopWords().Count());
  for (const std::string& word : text.StopWords().Texts()) {
    const std::int32_t length = std::min(static_cast<std::int32_t>(word.size()), buffer_size);
    write_int(length);
    write_bytes(word.data(), length);
  }
  const std::int32_t set_length = std::min(kCharSetBytes, buffer_size);
  for (const TCharSet* set : {&text.SpaceChars(), &text.IncludeChars()}) {
    write_int(set_length);
    write_bytes(CharSetBytes(*set).data(), set_length);
  }
  page.Release();
  text.MarkRulesWritten();
}

const TLocaleStringList& TLocalDataCursor::TextStopWords() {
  GetTextIndexParams();
  return text_.StopWords();
}

const TCharSet& TLocalDataCursor::TextSpaceChars() {
  GetTextIndexParams();
  return text_.SpaceChars();
}

const TCharSet& TLocalDataCursor::TextIncludeChars() {
  GetTextIndexParams();
  return text_.IncludeChars();
}

TTextWordRules TLocalDataCursor::TextWordRules() {
  GetTextIndexParams();
  return {.StopWords = text_.StopWords().Texts(), .SpaceChars = text_.SpaceChars(), .IncludeChars = text_.IncludeChars()};
}

bool TFullText::IsStopWord(std::string_view Word) {
  cursor_.GetTextIndexParams();
  return cursor_.text_.IsStopWord(Word);
}

void TFullText::BuildWordList(const std::string& FieldName, bool PartialWords, bool Occurrences,
                              TLocaleStringList& WordList, std::string_view Text) {
  cursor_.GetTextIndexParams();
  WordList.SetLocaleID(cursor_.FDataTable != nullptr ? cursor_.FDataTable->Headers().LocaleID() : 0);
  cursor_.DataSession().Services().BuildWordList(cursor_.ProperTableName(), FieldName, Text, WordList,
                                                 cursor_.text_.SpaceChars(), cursor_.text_.IncludeChars(),
                                                 Occurrences, PartialWords);
}

}  // namespace vedrix
