// The member header: byte layout of the written fields and the reader's
// view of fields no writer produces.
#include "archive/archive_header.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The expected bytes open with 8F AF AC 84 although no signature is assigned here, so a
// default-constructed header must already carry it.
TEST(ArchiveHeader, PacksTheDefaultSettingsOfAFiveByteName) {
  ArchiveHeader header;
  header.Attributes = 0x20;
  // The order less 1 sits in the low four bits, the memory less 1 in the next eight and the
  // variant in the top four: 3 + 9 * 16 + 8 * 4096 = 0x8093, stored as 93 80.
  header.Info = MakeInfoWord(4, 10);
  header.NameField = MakeNameField(5, 0);
  header.Time = 0x6DAF;
  header.Date = 0x2EC2;
  const std::array<uint8_t, ArchiveHeaderBytes> expected = {0x8F, 0xAF, 0xAC, 0x84, 0x20, 0x00, 0x00, 0x00,
                                                            0x93, 0x80, 0x05, 0x00, 0xAF, 0x6D, 0xC2, 0x2E};
  EXPECT_EQ(PackHeader(header), expected);
}

TEST(ArchiveHeader, LargestSettingsFillTheInfoWordAndTheMethodBits) {
  ArchiveHeader header;
  // Storing both values less 1 is what makes 16 and 256 fit: 15 and 255 fill twelve bits and the
  // word becomes 0x8FFF. The remaining 8 reads back as 'I', counting from 'A' as 0.
  header.Info = MakeInfoWord(16, 256);
  // A length of 259 needs nine bits, so it reaches into byte 11, whose top two bits hold the
  // method: 259 + 2 * 16384 = 0x8103, and 0x81 >> 6 is 2.
  header.NameField = MakeNameField(259, 2);
  const auto bytes = PackHeader(header);
  EXPECT_EQ(bytes[8], 0xFF);
  EXPECT_EQ(bytes[9], 0x8F);
  EXPECT_EQ(bytes[11] >> 6, 2);
  const ArchiveHeader back = UnpackHeader(bytes);
  EXPECT_EQ(ModelOrderOf(back), 16);
  EXPECT_EQ(MemoryOf(back), 256);
  EXPECT_EQ(VariantOf(back), 'I');
  EXPECT_EQ(MethodOf(back), 2);
  EXPECT_EQ(NameLengthOf(back), 259);
}

TEST(ArchiveHeader, UnpackReadsEveryFieldLittleEndian) {
  // Sixteen different values expose any swapped byte. They form no valid member, yet they survive
  // the round trip: unpacking does not validate, so a reader has to check the header separately.
  const std::array<uint8_t, ArchiveHeaderBytes> bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const ArchiveHeader header = UnpackHeader(bytes);
  EXPECT_EQ(header.Signature, 0x04030201u);
  EXPECT_EQ(header.Attributes, 0x08070605u);
  EXPECT_EQ(header.Info, 0x0A09);
  EXPECT_EQ(header.NameField, 0x0C0B);
  EXPECT_EQ(header.Time, 0x0E0D);
  EXPECT_EQ(header.Date, 0x100F);
  EXPECT_EQ(PackHeader(header), bytes);
}

TEST(ArchiveHeader, NameLengthFieldIsClampedAndIgnoresTheMiddleBits) {
  // The length is the low nine bits, clamped to 1 through 259. 0x3E05 loses bits 9 to 13 and gives
  // 5; 0xC000 has just method bits, so its length 0 is raised to 1.
  struct Case {
    uint16_t NameField;
    int Length;
  } const cases[] = {{0, 1}, {1, 1}, {259, 259}, {260, 259}, {300, 259}, {511, 259}, {0x3E05, 5}, {0xC000, 1}};
  for (const Case& c : cases) {
    ArchiveHeader header;
    header.NameField = c.NameField;
    EXPECT_EQ(NameLengthOf(header), c.Length) << "name field " << c.NameField;
  }
}

// An existing -f file is judged by its signature and variant alone; a
// member to restore must also carry an order and a method the writer uses.
TEST(ArchiveHeader, OnlyHeadersAWriterCouldProduceAreMembers) {
  // Subtracting 4096 lowers the variant by one, 0x8093 to 0x7093. Subtracting 1 from the order 2
  // word leaves an order field of 0, which means order 1, below what a writer uses.
  struct Case {
    const char* Name;
    uint32_t Signature;
    uint16_t Info;
    uint16_t NameField;
    bool Member;
    bool ArchiveStart;
  } const cases[] = {
      {"defaults", ArchiveSignature, MakeInfoWord(4, 10), 5, true, true},
      {"order 2, 1 MB, method 2", ArchiveSignature, MakeInfoWord(2, 1), MakeNameField(1, 2), true, true},
      {"wrong signature", 0x84ACAF8E, MakeInfoWord(4, 10), 5, false, false},
      {"variant H", ArchiveSignature, static_cast<uint16_t>(MakeInfoWord(4, 10) - 4096), 5, false, false},
      {"order field 0", ArchiveSignature, static_cast<uint16_t>(MakeInfoWord(2, 10) - 1), 5, false, true},
      {"method 3", ArchiveSignature, MakeInfoWord(4, 10), 5 + 3 * 16384, false, true},
      {"middle name bits set", ArchiveSignature, MakeInfoWord(4, 10), 5 | 0x3E00, true, true},
  };
  for (const Case& c : cases) {
    ArchiveHeader header;
    header.Signature = c.Signature;
    header.Info = c.Info;
    header.NameField = c.NameField;
    EXPECT_EQ(IsMemberHeader(header), c.Member) << c.Name;
    EXPECT_EQ(IsArchiveStart(header), c.ArchiveStart) << c.Name;
  }
}

// Fewer bytes than a header where a member would begin: the start of one
// cut short, or bytes no header begins with.
TEST(ArchiveHeader, ACutHeaderIsToldFromStrayBytes) {
  ArchiveHeader header;
  header.Attributes = 0x20;
  header.Info = MakeInfoWord(4, 10);
  header.NameField = MakeNameField(5, 2);
  const auto whole = PackHeader(header);
  for (size_t length = 1; length < whole.size(); ++length) {
    EXPECT_TRUE(BeginsMemberHeader(std::span<const uint8_t>(whole.data(), length))) << length << " bytes";
  }
  // Works on a copy, so each case differs from the good header in one byte. The changed position
  // must be below the length, or the change would fall outside the span and go unseen.
  auto cut = [&](size_t length, size_t at, uint8_t value) {
    std::array<uint8_t, ArchiveHeaderBytes> bytes = whole;
    bytes[at] = value;
    return BeginsMemberHeader(std::span<const uint8_t>(bytes.data(), length));
  };
  // The first five spans end exactly at the changed byte, so a bad field must be refused as soon
  // as its byte is present: 0x93 & 0xF0 = 0x90 already fails at nine bytes. The last row is
  // negated to suit the shared EXPECT_FALSE: it turns true if either harmless change is refused.
  struct Case {
    const char* Name;
    bool Begins;
  } const cases[] = {
      {"first signature byte wrong", cut(1, 0, 0x8E)},
      {"last signature byte wrong", cut(4, 3, 0x85)},
      {"order field 0", cut(9, 8, whole[8] & 0xF0)},
      {"variant H", cut(10, 9, 0x70)},
      {"method 3", cut(12, 11, 0xC0)},
      {"attributes, time and date are anything", !cut(15, 14, 0xFF) || !cut(8, 5, 0xFF)},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.Begins) << c.Name;
  EXPECT_FALSE(BeginsMemberHeader({}));
  // A complete header is not a cut one, so even a valid one gives false here.
  EXPECT_FALSE(BeginsMemberHeader(whole));
}

}  // namespace
}  // namespace vorn
