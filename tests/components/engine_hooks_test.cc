/*
 * Checks that handlers set on the engine instance are used by the engine core when it compresses,
 * decompresses or indexes text. Each test installs handlers through Instance(), calls the matching
 * function of Core() and looks at the result. The handlers are then replaced by raising ones or
 * removed, which shows how an error is passed on or absorbed and that the built-in behaviour
 * returns. A handler stays installed until it is replaced or cleared, so the order of the steps
 * within a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component_test_util.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/text/locale_string_list.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

using testing_components::ComponentTest;

TEST_F(ComponentTest, CompressionHandlersReplaceAndGiveBackTheBuiltInOnes) {
  // A run of 300 equal characters is certain to shrink under zlib, which the size check at the end
  // of the test needs.
  const std::string input(300, 'a');
  std::vector<std::string> calls;
  Instance().SetOnCompress([&](TVEDRIXEngineInstance& sender, const void* in, std::uint32_t bytes,
                               std::uint8_t level, std::vector<std::uint8_t>& out) {
    EXPECT_EQ(&sender, &Instance());
    calls.push_back("compress " + std::to_string(bytes) + " " + std::to_string(level));
    const auto* p = static_cast<const std::uint8_t*>(in);
    // The output is nothing zlib would produce, so getting it back from Core() proves that the
    // handler replaced the built-in compression.
    out.assign(p, p + 3);  // the handler's own format: the first three bytes
  });
  Instance().SetOnDecompress([&](TVEDRIXEngineInstance&, const void*, std::uint32_t bytes,
                                 std::vector<std::uint8_t>& out) {
    calls.push_back("decompress " + std::to_string(bytes));
    // The answer ignores the input, so the two bytes passed below need not be valid compressed
    // data.
    out.assign(5, 'z');
  });
  EXPECT_EQ(Core().Compress(input.data(), input.size(), 6), std::vector<std::uint8_t>(3, 'a'));
  EXPECT_EQ(Core().Decompress("xy", 2), std::vector<std::uint8_t>(5, 'z'));
  EXPECT_EQ(calls, (std::vector<std::string>{"compress 300 6", "decompress 2"}));

  // A raising handler becomes the engine's compression error.
  Instance().SetOnCompress([](TVEDRIXEngineInstance&, const void*, std::uint32_t, std::uint8_t,
                              std::vector<std::uint8_t>&) { throw EDatabaseError("full"); });
  // The handler throws an EDatabaseError, but the caller must see an EVEDRIXEngineError with the
  // code 15001. Any other exception type would escape this catch and fail the test.
  try {
    Core().Compress(input.data(), input.size(), 6);
    ADD_FAILURE() << "no error";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 15001);
  }

  // Cleared (also by ResetDefaults): the built-in zlib again.
  Instance().SetOnCompress(nullptr);
  Instance().ResetDefaults();
  const std::vector<std::uint8_t> packed = Core().Compress(input.data(), input.size(), 6);
  EXPECT_LT(packed.size(), input.size());
  // The original size is passed along as the third argument, and the round trip must give back the
  // exact input.
  const std::vector<std::uint8_t> unpacked = Core().Decompress(packed.data(), packed.size(), input.size());
  EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), input);
}

TEST_F(ComponentTest, TextIndexHandlersRewriteTextsAndDropWords) {
  Instance().SetOnTextIndexFilter([](TVEDRIXEngineInstance&, const std::string& table,
                                     const std::string& field, std::string& text) {
    // The text is changed in place through the reference, and the table and field names put in
    // front show that both reach the handler.
    text = table + " " + field + " " + text;
  });
  Instance().SetOnTextIndexTokenFilter([](TVEDRIXEngineInstance&, const std::string&, const std::string&,
                                          const std::string& token, bool& include) {
    // The answer is given through include, which decides whether the word goes into the index.
    include = token != "drop";
  });
  std::string filtered;
  ASSERT_TRUE(Core().TextIndexFilter("notes", "body", "keep drop", filtered));
  EXPECT_EQ(filtered, "notes body keep drop");
  EXPECT_TRUE(Core().TextIndexTokenFilter("notes", "body", "keep"));
  EXPECT_FALSE(Core().TextIndexTokenFilter("notes", "body", "drop"));
  // A raising filter leaves the text unchanged.
  Instance().SetOnTextIndexFilter([](TVEDRIXEngineInstance&, const std::string&, const std::string&,
                                     std::string&) { throw EDatabaseError("bad"); });
  // A raising filter is reported as false instead of an exception, unlike a raising compression
  // handler.
  EXPECT_FALSE(Core().TextIndexFilter("notes", "body", "keep", filtered));
  Instance().SetOnTextIndexTokenFilter(nullptr);
  // Without a token handler the word that was refused above is accepted again.
  EXPECT_TRUE(Core().TextIndexTokenFilter("notes", "body", "drop"));
}

}  // namespace
}  // namespace vedrix
