// Table passwords and the enciphered areas of the data and BLOB files: the
// digest check, shared cipher states, an enciphered table that opens only
// with its password, a header that stays readable, every area enciphered on
// its own from a zero vector, and the plain tail of an area that is not a
// multiple of 8 bytes.
#include "engine/core/table_password.h"

#include <cstring>

#include <gtest/gtest.h>

#include "engine/core/blob_file.h"
#include "engine/lib/crypto/blowfish.h"
#include "table_files_fixture.h"

namespace vedrix {
namespace {

using namespace table_files_testing;

// Checks the cipher code from two sides: through the engine's own classes, and byte by byte
// against files read raw from disk. The raw checks rebuild the expected plain bytes by hand, run
// them through Encipher and compare the result with the file, so an error the engine makes in both
// writing and reading still shows. Encipher calls the cipher routines directly and shares no code
// path with TDataPassword. The file tests write to path_ first and then open or read it.
class TablePasswordTest : public TTableFilesTest {
 protected:
  std::string path_ = dir_.File("secret.dat");
  std::vector<TFieldDefinition> fields_ =
      Laid({Field("Name", dtSTRING, 9), Field("Qty", dtINTEGER), Field("Price", dtFLOAT)});

  // Blowfish CBC from a zero vector keyed by MD5(password), straight from
  // the cipher routines.
  static std::vector<std::uint8_t> Encipher(const std::string& password, std::vector<std::uint8_t> area) {
    // The 16-byte MD5 digest is the Blowfish key, not the password text, so passwords of different
    // lengths give keys of one size.
    TMD5Digest key;
    MD5DigestString(password, key);
    TBlowfishContext context{};
    BlowfishInit(context, key.data(), key.size());
    BlowfishEncryptBuffer(context, area.data(), area.size());
    // The area came in by value, so the caller's plain bytes stay unchanged and can still be
    // compared afterwards.
    return area;
  }
};

TEST_F(TablePasswordTest, PasswordsDifferingInCaseAreDifferent) {
  TDataPassword lower, upper;
  lower.Initialize("secret");
  upper.Initialize("Secret");
  EXPECT_FALSE(lower.ComparePassword("Secret"));
  EXPECT_TRUE(upper.ComparePassword("Secret"));
  EXPECT_NE(lower.Digest(), upper.Digest());
  // CompareDigest takes the enciphered form of a digest, as stored in a file header, whereas
  // Digest returns the plain one.
  EXPECT_FALSE(lower.CompareDigest(upper.EncipheredDigest()));
  EXPECT_TRUE(upper.CompareDigest(upper.EncipheredDigest()));
  // Any byte belongs to a password, line feeds and bytes above 127 too.
  TDataPassword odd;
  odd.Initialize(std::string("a\nb\xE4", 4));
  TMD5Digest expected;
  MD5DigestString(std::string("a\nb\xE4", 4), expected);
  EXPECT_EQ(odd.Digest(), expected);
}

TEST_F(TablePasswordTest, StoredDigestIsTheDigestEncipheredWithItself) {
  TDataPassword password;
  password.Initialize("Secret");
  TMD5Digest digest;
  MD5DigestString("Secret", digest);
  // The digest is both key and data here. Its 16 bytes make two whole cipher blocks, so no plain
  // tail is left.
  std::vector<std::uint8_t> expected = Encipher("Secret", {digest.begin(), digest.end()});
  TMD5Digest stored = password.EncipheredDigest();
  EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected.begin()));
  EXPECT_TRUE(password.CompareDigest(stored));
  TMD5Digest damaged = stored;
  // Changing one bit of the last byte leaves the first 8-byte block intact, so a comparison that
  // stopped early would wrongly match.
  damaged[15] ^= 1;
  EXPECT_FALSE(password.CompareDigest(damaged));
  TDataPassword empty;
  EXPECT_FALSE(empty.CompareDigest(stored)) << "no cipher state, no match";
}

// Runs both orders of destruction: first the copy goes while the source lives on, then the source
// goes while the copy lives on. Neither object may release the shared state while the other still
// uses it.
TEST_F(TablePasswordTest, CopiedCipherStateOutlivesEitherObject) {
  auto session_password = std::make_unique<TDataPassword>();
  session_password->Initialize("Secret");
  EXPECT_EQ(session_password->DataSize(), 4184);
  const TMD5Digest stored = session_password->EncipheredDigest();
  {
    TDataPassword table_password;
    table_password.Copy(*session_password);
    // A size of 0 marks a copy that shares state, not a missing state: Data still points at the
    // source's bytes.
    EXPECT_EQ(table_password.DataSize(), 0) << "it only refers to the session's state";
    EXPECT_EQ(table_password.Data(), session_password->Data());
    EXPECT_TRUE(table_password.CompareDigest(stored));
  }
  EXPECT_TRUE(session_password->CompareDigest(stored)) << "the session's state is still usable";
  TDataPassword table_password;
  table_password.Copy(*session_password);
  session_password.reset();
  EXPECT_TRUE(table_password.CompareDigest(stored)) << "and the table's after the session's goes";
}

TEST_F(TablePasswordTest, EncipheredTableOpensOnlyWithItsPassword) {
  CreateDataFile(path_, fields_, 2, "Secret");
  struct TCase {
    const char* what;
    std::vector<std::string> passwords;
    TEngineErrorCode code;
  };
  const TCase cases[] = {
      {"no password", {}, VEDRIX_NOTSUFFTABLERIGHTS},
      {"wrong case", {"secret"}, VEDRIX_NOTSUFFTABLERIGHTS},
      {"another password first", {"Other", "Secret"}, 0},
  };
  for (const TCase& c : cases) {
    // A new table for each case keeps passwords added by one case from opening the file in the
    // next.
    TTestTableFiles table;
    for (const std::string& p : c.passwords) table.AddPassword(p);
    TDataFile file(&table);
    file.SetFileName(path_);
    EXPECT_EQ(RaisedCode([&] { file.OpenFile(); }), c.code) << c.what;
    if (c.code != 0) continue;
    // Opening leaves the matching password in the table's own object, and the file points there.
    EXPECT_EQ(file.TablePassword(), &table.table_password);
    // Field positions count from 1, so 3 is the last of the three definitions; its name reads
    // correctly only if the definitions were deciphered.
    EXPECT_EQ(file.GetFieldDefinitionByPos(3)->FieldName, "Price");
    TBuffer* b = nullptr;
    ASSERT_TRUE(file.GetBuffer(nullptr, 0, 2, TReadRequest{}, b));
    EXPECT_EQ(static_cast<TRecord*>(b)->ID(), 2);
    file.PutBuffer(b);
  }
  // Without a table object the file takes the password it was given.
  TDataPassword given;
  given.Initialize("Secret");
  TDataFile file(nullptr);
  file.SetFileName(path_);
  // The file is handed a pointer, so given is declared first and outlives it.
  file.SetTablePassword(&given);
  EXPECT_EQ(RaisedCode([&] { file.OpenFile(); }), 0);
}

TEST_F(TablePasswordTest, HeaderStaysPlainAndEveryAreaIsEncipheredOnItsOwn) {
  CreateDataFile(path_, fields_, 2, "Secret");
  std::vector<std::uint8_t> disk = ReadAll(path_);
  ASSERT_EQ(disk.size(), 512u + 3 * 768 + 2 * 56);

  TDataHeader header;
  // Decodes the raw bytes with no deciphering step. The stored digest has to be readable before a
  // password can be tested against it.
  header.DecodeFrom(disk.data());
  EXPECT_TRUE(header.Encrypted);
  EXPECT_EQ(header.FieldCount, 3);
  EXPECT_EQ(header.Description, "Test table");
  TDataPassword password;
  password.Initialize("Secret");
  EXPECT_EQ(header.Digest, password.EncipheredDigest());

  // The definitions: one area of 3 x 768 bytes.
  std::vector<std::uint8_t> plain_definitions(3 * 768);
  // The cipher chain runs through the three definitions, so changing the first alters the
  // enciphered bytes of those after it.
  for (std::size_t i = 0; i < 3; ++i) fields_[i].EncodeTo(plain_definitions.data() + i * 768);
  EXPECT_EQ(std::vector<std::uint8_t>(disk.begin() + 512, disk.begin() + 512 + 3 * 768),
            Encipher("Secret", plain_definitions));
  // Each record by itself, both starting from the zero vector.
  for (std::int32_t n = 1; n <= 2; ++n) {
    std::vector<std::uint8_t> plain(56, 0);
    // The two records differ only in the number at offset 5. If the chain ran on from one record
    // to the next, record 1 would still match but record 2, at 512 + 2304 + 56 = 2872, would not.
    Put32(plain, 5, static_cast<std::uint32_t>(n));
    const std::size_t at = 512 + 3 * 768 + static_cast<std::size_t>(n - 1) * 56;
    EXPECT_EQ(std::vector<std::uint8_t>(disk.begin() + static_cast<std::ptrdiff_t>(at),
                                        disk.begin() + static_cast<std::ptrdiff_t>(at + 56)),
              Encipher("Secret", plain))
        << "record " << n;
  }
}

TEST_F(TablePasswordTest, BlobHeaderAndBlocksAreEncipheredWithAPlainTail) {
  std::vector<TFieldDefinition> fields = Laid({Field("Memo", dtBLOB)});
  CreateDataFile(path_, fields, 0, "Secret");
  table_.AddPassword("Secret");
  TDataFile data(&table_);
  data.SetFileName(path_);
  data.OpenFile();
  // Blocks of 100 bytes: 96 enciphered, the last 4 stay plain.
  data.UpdateHeader(0, 1, 2, true, data.Header().Digest, "Test table", 4096, 100, 0);
  const std::string blob_path = dir_.File("secret.blb");
  // An 18-byte block header plus 82 bytes fills the 100-byte block exactly. The values are
  // nonzero, so the plain tail holds 79, 80, 81, 82 and can't be mistaken for padding.
  std::vector<std::uint8_t> value(82);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i + 1);
  {
    TBlobFile blob(&table_, data);
    blob.SetFileName(blob_path);
    blob.CreateFile();
    blob.InitializeBuffers();
    TBuffer* b = nullptr;
    ASSERT_TRUE(blob.GetBuffer(nullptr, 0, 1, TReadRequest{}, b));
    auto* block = static_cast<TBlock*>(b);
    block->PutBlockData(0, 82, value.data());
    block->SetSignature(3);
    block->SetTotalLength(82);
    blob.PutBuffer(block);
    // The changed block goes back with PutBuffer before the flush, and the inner scope ends the
    // writer before the file is read raw.
    blob.FlushBuffers();
    blob.WriteHeader(true);
  }
  std::vector<std::uint8_t> disk = ReadAll(blob_path);
  ASSERT_EQ(disk.size(), 612u);
  std::vector<std::uint8_t> plain_block(100, 0);
  // Offset 8 holds the byte count of this block and offset 14 the length of the whole value; both
  // are 82 because the value fits in one block.
  Put16(plain_block, 8, 82);
  Put32(plain_block, 10, 3);
  Put32(plain_block, 14, 82);
  std::memcpy(plain_block.data() + 18, value.data(), 82);
  const std::vector<std::uint8_t> expected_block = Encipher("Secret", plain_block);
  EXPECT_EQ(std::vector<std::uint8_t>(disk.begin() + 512, disk.end()), expected_block);
  EXPECT_TRUE(std::equal(disk.begin() + 608, disk.end(), plain_block.begin() + 96)) << "plain tail";
  EXPECT_NE(disk[8], 6) << "the BLOB header is enciphered";

  // A new object starts without the writer's buffers, so the value must come from disk and be
  // deciphered, plain tail included.
  TBlobFile blob(&table_, data);
  blob.SetFileName(blob_path);
  blob.OpenFile();
  EXPECT_EQ(blob.Header().VersionNum, 6);
  // Blocks count from 1, so with one block in the file the next at its end is 2.
  EXPECT_EQ(blob.NextEndingBlock(), 2);
  TBuffer* b = nullptr;
  ASSERT_TRUE(blob.GetBuffer(nullptr, 0, 1, TReadRequest{}, b));
  std::vector<std::uint8_t> out(82);
  EXPECT_EQ(static_cast<TBlock*>(b)->GetBlockData(0, 82, out.data()), 82);
  EXPECT_EQ(out, value);
  blob.PutBuffer(b);
}

}  // namespace
}  // namespace vedrix
