// The sector encoder checked against the disc format's own definitions: the
// tables are rebuilt from their rules, the EDC from a bit-by-bit CRC, and the
// parity by evaluating the check sums of the code with GF(2^8) arithmetic
// done the slow way, without any of the encoder's tables.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "sector/edc_ecc.h"

namespace {

using Sector = std::array<uint8_t, sector::kSectorSize>;

// ---------------------------------------------------------------------------
// Reference arithmetic, from the definitions only.

constexpr uint32_t kEdcPolyReflected = 0xD8018001u;  // x^32+x^31+x^16+x^15+x^4+x^3+x+1
// Bit 8 is part of the constant, so XOR with it both reduces a product and clears the overflow
// bit.
constexpr unsigned kFieldPoly = 0x11D;               // x^8+x^4+x^3+x^2+1
constexpr uint8_t kAlpha = 0x02;

// In reflected form the register shifts right, and the bit falling out at the bottom decides
// whether the polynomial is applied.
uint32_t crc_bit_step(uint32_t reg) {
  return (reg >> 1) ^ ((reg & 1u) ? kEdcPolyReflected : 0u);
}

// The register starts at zero and is not inverted at the end, so an empty range, or one of zero
// bytes only, gives 0.
uint32_t edc_bitwise(const uint8_t* p, size_t n) {
  uint32_t reg = 0;
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int bit = 0; bit < 8; ++bit) reg = crc_bit_step(reg);
  }
  return reg;
}

// Shift-and-add multiplication: x runs through a, 2a, 4a and so on, reduced after each doubling.
// For 0x80 times 2, x becomes 0x100, then 0x100 ^ 0x11D = 0x1D, which is the product.
uint8_t gf_mul(uint8_t a, uint8_t b) {
  unsigned product = 0;
  unsigned x = a;
  for (int bit = 0; bit < 8; ++bit) {
    if (b & (1u << bit)) product ^= x;
    x <<= 1;
    if (x & 0x100u) x ^= kFieldPoly;
  }
  return static_cast<uint8_t>(product);
}

uint8_t gf_pow(uint8_t a, int e) {
  uint8_t r = 1;
  for (int i = 0; i < e; ++i) r = gf_mul(r, a);
  return r;
}

// Non-zero elements satisfy a^255 = 1, so a^254 is the inverse. Zero has none and would yield 0.
uint8_t gf_inv(uint8_t a) {
  return gf_pow(a, 254);
}

// Discrete log of a non-zero element, by search.
int gf_log(uint8_t x) {
  uint8_t p = 1;
  for (int i = 0; i < 255; ++i, p = gf_mul(p, kAlpha)) {
    if (p == x) return i;
  }
  // Powers of alpha reach all 255 non-zero elements, so only x = 0 ends up here.
  ADD_FAILURE() << "no logarithm for " << int{x};
  return -1;
}

// Widening each byte before its shift keeps the top byte out of the sign bit of an int.
uint32_t read_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

Sector random_sector(std::mt19937& rng) {
  Sector s;
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : s) b = static_cast<uint8_t>(byte(rng));
  return s;
}

// Byte of symbol m of vector v in plane `plane`, counted from byte 12.
int p_vector_byte(int c, int m, int plane) {
  // The area is seen as rows of kPVectors two-byte words. A P vector is column c of it, stepping
  // one row per symbol, and the plane picks the first or second byte of each word.
  return sector::kHeaderOffset + 2 * (c + sector::kPVectors * m) + plane;
}

// Data symbols of a Q vector run diagonally through the words, and the modulo wraps the diagonal
// back to the start. The parity symbols lie outside that pattern, in rows of kQVectors words from
// kQParityWord on.
int q_vector_byte(int d, int m, int plane) {
  int word;
  if (m < sector::kQDataSymbols) {
    word = (sector::kPVectors * d + sector::kQWordStep * m) % sector::kQWordsCovered;
  } else {
    word = sector::kQParityWord + d + (m - sector::kQDataSymbols) * sector::kQVectors;
  }
  return sector::kHeaderOffset + 2 * word + plane;
}

// Both check sums of one vector: sum v(i), and sum alpha^(n-1-i) v(i).
template <typename ByteOf>
std::pair<uint8_t, uint8_t> check_sums(const Sector& s, int n, ByteOf byte_of) {
  // A valid vector makes both sums zero. A single wrong byte leaves its error value in the plain
  // sum, so it is always noticed. The last symbol has weight alpha^0 = 1.
  uint8_t plain = 0;
  uint8_t weighted = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t v = s[static_cast<size_t>(byte_of(i))];
    plain ^= v;
    weighted ^= gf_mul(gf_pow(kAlpha, n - 1 - i), v);
  }
  return {plain, weighted};
}

// Number of P and Q vectors (of both planes) whose check sums are not zero.
int failing_vectors(const Sector& s) {
  int failures = 0;
  for (int plane = 0; plane < sector::kPlanes; ++plane) {
    for (int c = 0; c < sector::kPVectors; ++c) {
      auto sums =
          check_sums(s, sector::kPVectorLength, [&](int m) { return p_vector_byte(c, m, plane); });
      if (sums.first != 0 || sums.second != 0) ++failures;
    }
    for (int d = 0; d < sector::kQVectors; ++d) {
      auto sums =
          check_sums(s, sector::kQVectorLength, [&](int m) { return q_vector_byte(d, m, plane); });
      if (sums.first != 0 || sums.second != 0) ++failures;
    }
  }
  return failures;
}

const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

void expect_sync(const Sector& s) {
  EXPECT_EQ(0, std::memcmp(s.data(), kSync, sizeof kSync));
}

// ---------------------------------------------------------------------------
// Tables.

TEST(SectorTables, EdcTableIsTheReflectedCrcOfEachByte) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t reg = i;
    for (int bit = 0; bit < 8; ++bit) reg = crc_bit_step(reg);
    ASSERT_EQ(sector::EDC_crctable[i], reg) << "entry " << i;
  }
}

TEST(SectorTables, AntilogAndLogFollowTheField) {
  // At the top of each round power equals alpha^i, so one pass checks both tables as inverses of
  // each other.
  uint8_t power = 1;
  for (int i = 0; i < 255; ++i) {
    ASSERT_EQ(sector::rs_l12_alog[i], power) << "alpha^" << i;
    ASSERT_EQ(sector::rs_l12_log[power], i) << "log " << int{power};
    power = gf_mul(power, kAlpha);
  }
  EXPECT_EQ(power, 1) << "alpha must have order 255";
  // Zero has no logarithm, and the table holds 0 there, the same as for 1. A lookup alone
  // therefore cannot tell the two apart.
  EXPECT_EQ(sector::rs_l12_log[0], 0);
}

// Solves both check sums for the parity symbols. With a = alpha^(n-1-j) as the weight of data
// symbol j, the parities p and q satisfy p + q = sum v and alpha p + q = sum a v. This gives the
// factors (1 + a)/(1 + alpha) for p and (alpha + a)/(1 + alpha) for q. The table holds their
// logarithms, n - 2 for p followed by n - 2 for q.
void expect_coefficients(const uint8_t* table, int n) {
  const uint8_t one_plus_alpha_inv = gf_inv(1 ^ kAlpha);
  for (int j = 0; j < n - 2; ++j) {
    // The exponent never falls below 2, so a is neither 1 nor alpha and both logarithms below
    // exist.
    const uint8_t a = gf_pow(kAlpha, n - 1 - j);
    const int first = gf_log(gf_mul(static_cast<uint8_t>(1 ^ a), one_plus_alpha_inv));
    const int second = gf_log(gf_mul(static_cast<uint8_t>(kAlpha ^ a), one_plus_alpha_inv));
    EXPECT_EQ(table[j], first) << "n " << n << " j " << j;
    EXPECT_EQ(table[n - 2 + j], second) << "n " << n << " j " << j;
  }
}

TEST(SectorTables, PCoefficientsFollowTheirFormula) {
  expect_coefficients(sector::DP, sector::kPVectorLength);
}

TEST(SectorTables, QCoefficientsFollowTheirFormula) {
  expect_coefficients(sector::DQ, sector::kQVectorLength);
}

// ---------------------------------------------------------------------------
// EDC.

TEST(SectorEdc, MatchesBitwiseCrcOverManyRanges) {
  std::mt19937 rng(7);
  const Sector s = random_sector(rng);
  // Short, odd and long ranges at odd and even starts, so the multi-byte
  // steps and the byte-wise tail are both exercised.
  for (int first : {0, 1, 3, 16, 17}) {
    for (int length : {1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 2056, 2064, 2332}) {
      // build_edc takes the index of the last byte, inclusive, whereas edc_bitwise takes a count.
      const int last = first + length - 1;
      if (last >= sector::kSectorSize) continue;
      ASSERT_EQ(sector::build_edc(s.data(), first, last),
                edc_bitwise(s.data() + first, static_cast<size_t>(length)))
          << "first " << first << " length " << length;
    }
  }
}

// Runs the plain one-byte-per-step recurrence over the encoder's own table, tying build_edc and
// EDC_crctable to each other.
TEST(SectorEdc, MatchesOneByteTableDefinition) {
  std::mt19937 rng(8);
  const Sector s = random_sector(rng);
  uint32_t reg = 0;
  for (int i = sector::kSubheaderOffset; i < sector::kForm2EdcOffset; ++i) {
    reg = sector::EDC_crctable[(reg ^ s[static_cast<size_t>(i)]) & 0xFFu] ^ (reg >> 8);
  }
  EXPECT_EQ(sector::build_edc(s.data(), sector::kSubheaderOffset, sector::kForm2EdcOffset - 1),
            reg);
}

TEST(SectorEdc, EmptyRangeIsZero) {
  const Sector s{};
  // With an inclusive end, a last index one below the first is how an empty range is written.
  EXPECT_EQ(sector::build_edc(s.data(), 10, 9), 0u);
}

// ---------------------------------------------------------------------------
// Header address.

struct HeaderCase {
  uint32_t address;
  uint8_t minutes, seconds, frames;
};

TEST(SectorHeader, AddressesInBcd) {
  // An address counts frames, 75 to the second and 4500 to the minute, with no offset added:
  // 123456 = 27 * 4500 + 26 * 75 + 6, stored as 27 26 06 in BCD.
  const HeaderCase cases[] = {
      {150, 0x00, 0x02, 0x00},    {449999, 0x99, 0x59, 0x74}, {900 + 150, 0x00, 0x14, 0x00},
      {4500, 0x01, 0x00, 0x00},   {4499, 0x00, 0x59, 0x74},   {0, 0x00, 0x00, 0x00},
      {333000, 0x74, 0x00, 0x00}, {123456, 0x27, 0x26, 0x06},
  };
  for (const auto& c : cases) {
    for (int type : {sector::kMode0, sector::kMode2Form1, sector::kMode2Form2}) {
      Sector s{};
      ASSERT_EQ(sector::do_encode_L2(s.data(), type, c.address), 0);
      EXPECT_EQ(s[12], c.minutes) << c.address;
      EXPECT_EQ(s[13], c.seconds) << c.address;
      EXPECT_EQ(s[14], c.frames) << c.address;
      EXPECT_EQ(s[15], type == sector::kMode0 ? 0 : 2) << "type " << type;
    }
  }
}

TEST(SectorHeader, ModeBytePerTypeCode) {
  // Type codes are not mode numbers: codes 2, 3 and 4 all store mode 2. The 0xAA put in beforehand
  // shows that the byte is really written, also for mode 0.
  const int expected[] = {0, 1, 2, 2, 2};
  for (int type = 0; type <= 4; ++type) {
    Sector s{};
    s[15] = 0xAA;
    EXPECT_EQ(sector::build_address(s.data(), type, 150), 0);
    EXPECT_EQ(s[15], expected[type]) << "type " << type;
  }
}

// The return value alone does not mean an untouched buffer: on an unknown type the three address
// bytes have changed already.
TEST(SectorHeader, InvalidTypeWritesAddressButNotModeByte) {
  Sector s{};
  s[15] = 0xAA;
  EXPECT_EQ(sector::build_address(s.data(), 5, 449999), -1);
  EXPECT_EQ(s[12], 0x99);
  EXPECT_EQ(s[13], 0x59);
  EXPECT_EQ(s[14], 0x74);
  EXPECT_EQ(s[15], 0xAA);
}

TEST(SectorHeader, Bin2Bcd) {
  for (uint32_t v = 0; v < 100; ++v) {
    // Tens go in the high nibble, units in the low one: 59 becomes 0x59.
    EXPECT_EQ(sector::bin2bcd(v), (v / 10) << 4 | (v % 10)) << v;
  }
}

// ---------------------------------------------------------------------------
// Whole sectors.

TEST(SectorEncode, Mode0ForAddress150) {
  std::mt19937 rng(1);
  Sector s = random_sector(rng);
  ASSERT_EQ(sector::do_encode_L2(s.data(), sector::kMode0, 150), 0);
  // Starting from random bytes shows that the encoder clears the whole body. Address 150 is
  // 00:02:00, so byte 13 is the only non-zero one behind the sync.
  Sector expected{};
  std::memcpy(expected.data(), kSync, sizeof kSync);
  expected[13] = 0x02;
  EXPECT_EQ(s, expected);
}

TEST(SectorEncode, Form1ParitySatisfiesEveryCheckSum) {
  std::mt19937 rng(2);
  for (uint32_t address : {150u, 1050u, 449999u, 271828u}) {
    Sector s = random_sector(rng);
    ASSERT_EQ(sector::do_encode_L2(s.data(), sector::kMode2Form1, address), 0);
    // The parity covers the header as all zero.
    Sector check = s;
    // Only the copy is cleared; the encoded sector itself carries a real header, which would make
    // vectors fail.
    std::memset(check.data() + sector::kHeaderOffset, 0, sector::kHeaderSize);
    EXPECT_EQ(failing_vectors(check), 0) << "address " << address;
  }
}

// Guards the checker itself: if failing_vectors could not see an error, the parity tests would
// pass on anything.
TEST(SectorEncode, CheckSumsCatchACorruptedByte) {
  std::mt19937 rng(3);
  Sector s = random_sector(rng);
  ASSERT_EQ(sector::do_encode_L2(s.data(), sector::kMode2Form1, 150), 0);
  // Clearing the header must come before counting, or its bytes would add failures to the two
  // expected ones.
  std::memset(s.data() + sector::kHeaderOffset, 0, sector::kHeaderSize);
  s[1000] ^= 0x01;
  // One byte lies in exactly one P vector and one Q vector.
  EXPECT_EQ(failing_vectors(s), 2);
}

TEST(SectorEncode, SparseForm1ParitySatisfiesEveryCheckSum) {
  // Mostly zero symbols, with a few set: the zero-symbol path must add
  // nothing and the others their full share.
  Sector s{};
  s[sector::kDataOffset] = 0x01;
  s[sector::kDataOffset + 777] = 0x80;
  // The last byte the EDC covers, so the end of the range is exercised too.
  s[sector::kForm1EdcOffset - 1] = 0xFF;
  ASSERT_EQ(sector::do_encode_L2(s.data(), sector::kMode2Form1, 150), 0);
  std::memset(s.data() + sector::kHeaderOffset, 0, sector::kHeaderSize);
  EXPECT_EQ(failing_vectors(s), 0);
}

TEST(SectorEncode, Form1EdcLayoutAndUntouchedUserBytes) {
  std::mt19937 rng(4);
  const Sector input = random_sector(rng);
  Sector s = input;
  ASSERT_EQ(sector::do_encode_L2(s.data(), sector::kMode2Form1, 1050), 0);
  expect_sync(s);
  EXPECT_EQ(
      0, std::memcmp(s.data() + sector::kSubheaderOffset, input.data() + sector::kSubheaderOffset,
                     sector::kSubheaderSize + sector::kForm1DataSize));
  // The Form 1 EDC starts at the subheader, leaving out sync and header, and is stored with its
  // low byte first.
  EXPECT_EQ(read_le32(s.data() + sector::kForm1EdcOffset),
            edc_bitwise(s.data() + sector::kSubheaderOffset,
                        sector::kForm1EdcOffset - sector::kSubheaderOffset));
}

TEST(SectorEncode, Form1EdcAndParityDoNotDependOnTheHeader) {
  std::mt19937 rng(5);
  const Sector input = random_sector(rng);
  Sector a = input;
  Sector b = input;
  ASSERT_EQ(sector::do_encode_L2(a.data(), sector::kMode2Form1, 150), 0);
  ASSERT_EQ(sector::do_encode_L2(b.data(), sector::kMode2Form1, 449999), 0);
  // Makes sure that the two addresses really differ in the sectors; otherwise the equality below
  // would prove nothing.
  EXPECT_NE(0, std::memcmp(a.data() + 12, b.data() + 12, 3));
  EXPECT_EQ(0, std::memcmp(a.data() + sector::kSubheaderOffset, b.data() + sector::kSubheaderOffset,
                           sector::kSectorSize - sector::kSubheaderOffset));
}

TEST(SectorEncode, Form2EdcAndUntouchedPayload) {
  std::mt19937 rng(6);
  const Sector input = random_sector(rng);
  Sector s = input;
  ASSERT_EQ(sector::do_encode_L2(s.data(), sector::kMode2Form2, 2000), 0);
  expect_sync(s);
  EXPECT_EQ(
      0, std::memcmp(s.data() + sector::kSubheaderOffset, input.data() + sector::kSubheaderOffset,
                     sector::kForm2EdcOffset - sector::kSubheaderOffset));
  // Form 2 uses the same starting point as Form 1, but the range runs on to the later EDC
  // position.
  EXPECT_EQ(read_le32(s.data() + sector::kForm2EdcOffset),
            edc_bitwise(s.data() + sector::kSubheaderOffset,
                        sector::kForm2EdcOffset - sector::kSubheaderOffset));
}

TEST(SectorEncode, Form2AllZeroHasZeroEdc) {
  Sector s{};
  // The 0xEE bytes make sure that the zero result was written by the encoder rather than left over
  // from the input.
  std::memset(s.data() + sector::kForm2EdcOffset, 0xEE, sector::kEdcSize);
  ASSERT_EQ(sector::do_encode_L2(s.data(), sector::kMode2Form2, 449999), 0);
  EXPECT_EQ(read_le32(s.data() + sector::kForm2EdcOffset), 0u);
}

// Unlike Form 1, the EDC here runs from byte 0 through 2063, sync and header included, so it is
// compared after encoding. The gap from 2068 to the P parity must be zero, and the check sums hold
// with the header left in place.
TEST(SectorEncode, Mode1EdcAndParityCoverTheHeader) {
  std::mt19937 rng(9);
  Sector s = random_sector(rng);
  ASSERT_EQ(sector::do_encode_L2(s.data(), sector::kMode1, 12345), 0);
  EXPECT_EQ(read_le32(s.data() + 2064), edc_bitwise(s.data(), 2064));
  for (int i = 2068; i < sector::kPParityOffset; ++i) EXPECT_EQ(s[static_cast<size_t>(i)], 0) << i;
  EXPECT_EQ(failing_vectors(s), 0);
}

TEST(SectorEncode, Mode2WithoutFormWritesOnlySyncAndHeader) {
  std::mt19937 rng(10);
  const Sector input = random_sector(rng);
  Sector s = input;
  ASSERT_EQ(sector::do_encode_L2(s.data(), sector::kMode2, 150), 0);
  expect_sync(s);
  EXPECT_EQ(s[12], 0x00);
  EXPECT_EQ(s[13], 0x02);
  EXPECT_EQ(s[14], 0x00);
  EXPECT_EQ(s[15], 0x02);
  // Without a form there is no EDC or parity to add, so bytes 16 onward belong to the caller and
  // must come back unchanged.
  EXPECT_EQ(0, std::memcmp(s.data() + 16, input.data() + 16, sector::kSectorSize - 16));
}

// Here even the address bytes stay as they were, in contrast to build_address called directly with
// type 5.
TEST(SectorEncode, InvalidTypeCodeWritesOnlySync) {
  std::mt19937 rng(11);
  for (int type : {5, -1, 99}) {
    const Sector input = random_sector(rng);
    Sector s = input;
    EXPECT_EQ(sector::do_encode_L2(s.data(), type, 150), -1) << type;
    expect_sync(s);
    EXPECT_EQ(0, std::memcmp(s.data() + sector::kHeaderOffset, input.data() + sector::kHeaderOffset,
                             sector::kSectorSize - sector::kHeaderOffset))
        << type;
  }
}

}  // namespace
