// The writer of old-layout tables (old_table_writer.h).
#include "old_table_writer.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace vedrix::old_tables {

namespace {

// Little-endian, written byte by byte so the host's byte order doesn't matter. The buffer must
// already reach past the last byte, as nothing here grows it.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Shifting the unsigned copy gives the two's complement bytes for negative values too: -2 becomes
// FE FF FF FF.
void Put32(Bytes& b, std::size_t at, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// A length byte, then the characters with no terminator; what follows keeps the zeros the buffer
// was filled with. The text must fit its slot in the layout and one length byte.
void PutText(Bytes& b, std::size_t at, const std::string& text) {
  b[at] = static_cast<std::uint8_t>(text.size());
  std::memcpy(b.data() + at + 1, text.data(), text.size());
}

// Value bytes of a field in an old record.
std::uint16_t OldSize(const TOldField& f, std::uint8_t version) {
  // The flag byte in front of each value is not counted here; BuildOldTable adds it. A type 1
  // field of Length 20 gives 21, so it takes 22 bytes of the record. Type 3 doubles from version 4
  // on because a signature follows the block reference.
  switch (f.Type) {
    case 1: return static_cast<std::uint16_t>(f.Length + 1);
    case 2: case 6: case 10: return 4;
    case 3: return version <= 3 ? 4 : 8;
    case 4: case 5: case 12: return 2;
    case 7: case 11: case 18: return 8;
    case 8: return version <= 4 ? 8 : 34;
    default: return f.Length;
  }
}

// Binary mode keeps the bytes free of newline translation, and trunc replaces a longer file of the
// same name completely. The folder must exist.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// From version 3 the key size takes two bytes, which moves the flags up by one, and a compression
// byte precedes the field count. The field list must end within the slot: 20 numbers fit in the
// 76-byte slot, 33 in the 120-byte one.
void PutIndex(Bytes& b, std::size_t at, const TOldIndex& index, std::uint8_t version) {
  PutText(b, at, index.Name);
  const bool wide = version > 2;
  std::uint16_t key_size = 0;  // as an old engine sized it; the upgrade recomputes it
  if (wide) {
    Put16(b, at + 31, key_size);
    b[at + 33] = index.Descending;
    b[at + 34] = index.CaseInsensitive;
    b[at + 35] = index.Unique;
    b[at + 36] = index.Compression;
    b[at + 37] = static_cast<std::uint8_t>(index.Fields.size());
    for (std::size_t i = 0; i < index.Fields.size(); ++i) Put16(b, at + 54 + 2 * i, index.Fields[i]);
  } else {
    b[at + 31] = static_cast<std::uint8_t>(key_size);
    b[at + 32] = index.Descending;
    b[at + 33] = index.CaseInsensitive;
    b[at + 34] = index.Unique;
    b[at + 35] = static_cast<std::uint8_t>(index.Fields.size());
    for (std::size_t i = 0; i < index.Fields.size(); ++i) Put16(b, at + 36 + 2 * i, index.Fields[i]);
  }
}

}  // namespace

// Pads with zeros or cuts to exactly `size` bytes; unlike PutText it stores no length byte.
Bytes Text(const std::string& text, std::size_t size) {
  Bytes b(size, 0);
  std::memcpy(b.data(), text.data(), std::min(text.size(), size));
  return b;
}
Bytes Int32(std::int32_t value) {
  Bytes b(4, 0);
  Put32(b, 0, value);
  return b;
}
Bytes Int64(std::int64_t value) {
  Bytes b(8, 0);
  const auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// Offsets come first, because the record length sizes the data file and the field definitions
// store them. BLOB chains grow while the records are written, so the last signature and the next
// block can only go into the headers after that loop.
TOldFiles BuildOldTable(const TOldTable& table) {
  const std::uint8_t v = table.Version;
  TOldFiles files;
  // Record layout: status, number, RecordID, then flag and value per field.
  std::uint16_t offset = 9;
  std::uint16_t blob_fields = 0;
  for (const TOldField& f : table.Fields) {
    files.OldOffsets.push_back(offset);
    offset = static_cast<std::uint16_t>(offset + 1 + OldSize(f, v));
    if (f.Type == 3) ++blob_fields;
  }
  files.OldRecordLength = static_cast<std::uint16_t>(offset + 3);  // some slack, as old engines had

  // BLOB file: chains in record order.
  const std::int32_t block_size = table.BlobBlockSize;
  // Each block starts with 18 bytes: prior link, next link, used bytes, signature and total size.
  // The block size must be larger than that; the default 60 leaves 42 for content.
  const std::int32_t data_part = block_size - 18;
  Bytes& blob = files.Blob;
  // Without BLOB fields the buffer stays empty, which tells WriteOldTable to write no .blb file.
  if (blob_fields > 0) blob.assign(512, 0);
  // Blocks count from 1, and 0 means no block in either form. With 60-byte blocks, block 3 is 512
  // + 2 * 60 = 632 up to version 4 and plain 3 in version 5.
  const auto reference = [&](std::int32_t block) {
    if (block == 0) return 0;
    return v <= 4 ? 512 + (block - 1) * block_size : block;
  };

  const std::size_t definition_size = v <= 2 ? 265 : 768;
  Bytes& data = files.Data;
  data.assign(127 + table.Fields.size() * definition_size +
                  table.Records.size() * files.OldRecordLength,
              0);
  Put32(data, 0, table.UpdateStamp);
  Put32(data, 4, table.BlobBlockSize);
  data[8] = v;
  Put32(data, 9, table.NextFreeRecord);
  Put32(data, 13, static_cast<std::int32_t>(table.Records.size()) + 1);
  Put32(data, 17, table.LastID);
  Put16(data, 21, files.OldRecordLength);
  Put16(data, 23, static_cast<std::uint16_t>(table.Fields.size()));
  Put16(data, 25, blob_fields);
  const double last_updated = 45000.25;
  std::memcpy(data.data() + 27, &last_updated, 8);
  PutText(data, 35, table.Description);
  data[86] = table.Encrypted;
  // The two halves are adjacent and together form one little-endian 32-bit value.
  Put16(data, 103, static_cast<std::uint16_t>(table.LocaleID));
  Put16(data, 105, static_cast<std::uint16_t>(table.LocaleID >> 16));
  Put16(data, 107, table.UserMajorVersion);
  Put16(data, 109, table.UserMinorVersion);

  for (std::size_t i = 0; i < table.Fields.size(); ++i) {
    const TOldField& f = table.Fields[i];
    const std::size_t at = 127 + i * definition_size;
    Put16(data, at, static_cast<std::uint16_t>(i + 1));
    PutText(data, at + 2, f.Name);
    data[at + 84] = f.Type;
    data[at + 85] = f.SubType;
    data[at + 86] = f.Length;
    data[at + 87] = f.Decimals;
    // The three limits are 51 bytes apart, so each holds a length byte and at most 50 characters.
    const std::size_t limits = v <= 2 ? 92 : 94;
    if (v <= 2) {
      Put16(data, at + 88, files.OldOffsets[i]);
      data[at + 90] = f.Required;
    } else {
      data[at + 89] = f.Decimals;
      Put16(data, at + 90, files.OldOffsets[i]);
      data[at + 92] = f.Required;
      if (v >= 4) data[at + 93] = f.CharCase;
    }
    PutText(data, at + limits, f.Minimum);
    PutText(data, at + limits + 51, f.Maximum);
    PutText(data, at + limits + 102, f.Default);
  }

  // Both counters run on across all records and fields, so no two chains share a block or a
  // signature.
  std::int32_t next_block = 1;
  std::int32_t signature = 0;
  const std::size_t records_at = 127 + table.Fields.size() * definition_size;
  for (std::size_t r = 0; r < table.Records.size(); ++r) {
    const TOldRecord& record = table.Records[r];
    const std::size_t at = records_at + r * files.OldRecordLength;
    data[at] = record.Status;
    Put32(data, at + 1, record.Number);
    Put32(data, at + 5, record.ID);
    for (std::size_t i = 0; i < table.Fields.size() && i < record.Values.size(); ++i) {
      // A null leaves the flag byte 0 and the value zeroed, and so do fields beyond the end of a
      // shorter Values list.
      if (!record.Values[i]) continue;
      const TOldField& f = table.Fields[i];
      const Bytes& value = *record.Values[i];
      const std::size_t field_at = at + files.OldOffsets[i];
      data[field_at] = 1;
      if (f.Type != 3) {
        // A longer value is cut so that it can't run into the next field's flag; a shorter one
        // keeps zeros behind it.
        std::memcpy(data.data() + field_at + 1, value.data(), std::min<std::size_t>(value.size(), OldSize(f, v)));
        continue;
      }
      // A chain of ceil(size / data part) blocks.
      const auto total = static_cast<std::int32_t>(value.size());
      // With 42 content bytes per block, 100 bytes take (100 + 41) / 42 = 3 blocks, filled with
      // 42, 42 and 16. An empty BLOB that isn't null still gets one block.
      const std::int32_t count = std::max<std::int32_t>(1, (total + data_part - 1) / data_part);
      const std::int32_t first = next_block;
      ++signature;
      for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t block = next_block++;
        blob.resize(512 + static_cast<std::size_t>(block) * block_size, 0);
        const std::size_t b = 512 + static_cast<std::size_t>(block - 1) * block_size;
        const std::int32_t used = std::min(data_part, total - k * data_part);
        // A chain's blocks are consecutive, so the neighbours are block - 1 and block + 1; 0 marks
        // either end.
        Put32(blob, b, reference(k == 0 ? 0 : block - 1));
        Put32(blob, b + 4, reference(k + 1 < count ? block + 1 : 0));
        Put16(blob, b + 8, static_cast<std::uint16_t>(std::max(used, 0)));
        if (k == 0) {
          Put32(blob, b + 10, v >= 4 ? signature : 0);
          Put32(blob, b + 14, total);
        }
        if (used > 0) std::memcpy(blob.data() + b + 18, value.data() + k * data_part, used);
      }
      Put32(data, field_at + 1, reference(first));
      // The same signature stands in the chain's first block, tying the reference to it.
      if (v >= 4) Put32(data, field_at + 5, signature);
    }
  }
  if (v >= 4) Put32(data, 112, signature);
  if (blob_fields > 0) {
    // The files carry different stamps: by default 7 in the data file, 8 here and 9 in the index
    // file.
    Put32(blob, 0, table.UpdateStamp + 1);
    Put32(blob, 9, 0);
    // One past the last block used; up to version 4 this equals the file's length.
    Put32(blob, 13, reference(next_block));
  }

  if (table.WithIndexFile) {
    const std::size_t header_size = v <= 2 ? 2560 : 4096;
    const std::size_t slot_size = v <= 2 ? 76 : 120;
    Bytes& index = files.Index;
    index.assign(header_size, 0);
    Put32(index, 0, table.UpdateStamp + 2);
    // Counts the secondary indexes only; the primary slot is written in any case.
    index[13] = static_cast<std::uint8_t>(table.Secondary.size());
    PutIndex(index, 14, table.Primary, v);
    for (std::size_t i = 0; i < table.Secondary.size(); ++i) {
      PutIndex(index, 14 + (i + 1) * slot_size, table.Secondary[i], v);
    }
    if (v > 2) index[3978] = table.DefaultPrimary;
    if (v >= 5) {
      index[3891] = static_cast<std::uint8_t>(table.TextFields.size());
      for (std::size_t i = 0; i < table.TextFields.size(); ++i) {
        Put16(index, 3908 + 2 * i, table.TextFields[i]);
      }
      // Pages behind the header in reverse order: the chain runs backwards
      // through the file.
      const std::size_t pages = table.TextParamPages.size();
      if (pages > 0) {
        index.resize(4096 * (pages + 1), 0);
        for (std::size_t k = 0; k < pages; ++k) {
          // The header fills page 0, so the pages are numbered from 1. With three, chain page 0
          // lies at page 3 and links to 2, then 1, whose link 0 ends the chain; the header
          // therefore stores 3 as the start. Content begins at byte 13, leaving 4083 bytes per
          // page.
          const auto number = static_cast<std::int32_t>(pages - k);  // chain page k
          const std::size_t at = static_cast<std::size_t>(number) * 4096;
          std::copy(table.TextParamPages[k].begin(), table.TextParamPages[k].end(),
                    index.begin() + static_cast<std::ptrdiff_t>(at + 13));
          index[at] = 4;
          Put32(index, at + 7, k + 1 < pages ? number - 1 : 0);
        }
        Put32(index, 3950, static_cast<std::int32_t>(pages));
      }
    }
  }
  return files;
}

TOldFiles WriteOldTable(const std::string& folder, const std::string& name, const TOldTable& table) {
  TOldFiles files = BuildOldTable(table);
  WriteFile(folder + "/" + name + ".dat", files.Data);
  // An empty buffer means that the table has no such file; the data file is written in any case.
  if (!files.Index.empty()) WriteFile(folder + "/" + name + ".idx", files.Index);
  if (!files.Blob.empty()) WriteFile(folder + "/" + name + ".blb", files.Blob);
  return files;
}

}  // namespace vedrix::old_tables
