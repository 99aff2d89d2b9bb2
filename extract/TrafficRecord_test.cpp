// Record layouts of the nine traffic types: decoders by their bits, encoders
// as their inverse.
#include "extract/TrafficRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using Fields = std::vector<unsigned>;
using Bytes = std::vector<uint8_t>;

// Fields of a record of `code` in declaration order of its struct.
Fields Decode(uint16_t code, const uint8_t* b) {
  // Each case copies the decoder's struct into a flat list, so records of all nine types compare
  // against one vector of expected values. A code outside the nine falls through to an empty list.
  switch (code) {
    case Segment5M: {
      auto r = DecodeSegment5M(b);
      return {r.flag, r.travelTime, r.lanes, r.trips, r.captureUps, r.captureDns};
    }
    case SmallSegment5M: {
      auto r = DecodeSmallSegment5M(b);
      return {r.flag, r.travelTime, r.lanes, r.trips};
    }
    case Loop5M: {
      auto r = DecodeLoop5M(b);
      return {r.flag, r.periods, r.occupancy, r.volume};
    }
    case Station5M: {
      auto r = DecodeStation5M(b);
      return {r.flag, r.periods, r.occupancy, r.loops, r.volume};
    }
    case SpeedTrap5M: {
      auto r = DecodeSpeedTrap5M(b);
      return {r.flag, r.periods, r.speed, r.length, r.bin1, r.bin2, r.bin3, r.bin4};
    }
    case Loop20S: {
      auto r = DecodeLoop20S(b);
      return {r.scanCnt, r.flag, r.volume};
    }
    case Station20S: {
      auto r = DecodeStation20S(b);
      return {r.loops, r.scanCnt, r.flag, r.volume};
    }
    case SpeedTrap20S: {
      auto r = DecodeSpeedTrap20S(b);
      // The order follows the struct, not the bin numbers: bin4 comes right after speed, and
      // Widths gives it 3 bits against bin1's 5.
      return {r.flags1, r.flags2, r.length, r.speed, r.bin4, r.bin1, r.bin2, r.bin3};
    }
    case MeteredLane20S: {
      auto r = DecodeMeteredLane20S(b);
      return {r.rate, r.redViol, r.sts};
    }
  }
  return {};
}

Bytes Encode(uint16_t code, const Fields& f) {
  // Every byte starts as 0xEE, so a byte the encoder leaves unwritten fails the comparisons
  // against canonical bytes and against all-zero records. The code must be one of the nine,
  // because the table entry is used for its size.
  Bytes b(FindTrafficType(code)->recordBytes, 0xEE);
  // No width exceeds 14 bits, so narrowing to uint16_t keeps each field whole. Even the two extra
  // bits that the round-trip test sets above a 14-bit field reach the encoder, which must cut them
  // itself.
  auto v = [&](size_t i) { return static_cast<uint16_t>(f[i]); };
  switch (code) {
    case Segment5M:
      EncodeSegment5M({v(0), v(1), v(2), v(3), v(4), v(5)}, b.data());
      break;
    case SmallSegment5M:
      EncodeSmallSegment5M({v(0), v(1), v(2), v(3)}, b.data());
      break;
    case Loop5M:
      EncodeLoop5M({v(0), v(1), v(2), v(3)}, b.data());
      break;
    case Station5M:
      EncodeStation5M({v(0), v(1), v(2), v(3), v(4)}, b.data());
      break;
    case SpeedTrap5M:
      EncodeSpeedTrap5M({v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7)}, b.data());
      break;
    case Loop20S:
      EncodeLoop20S({v(0), v(1), v(2)}, b.data());
      break;
    case Station20S:
      EncodeStation20S({v(0), v(1), v(2), v(3)}, b.data());
      break;
    case SpeedTrap20S:
      EncodeSpeedTrap20S({v(0), v(1), v(2), v(3), v(4), v(5), v(6), v(7)}, b.data());
      break;
    case MeteredLane20S:
      EncodeMeteredLane20S({v(0), v(1), v(2)}, b.data());
      break;
  }
  return b;
}

// Field widths in bits, in the same order as Decode gives them.
Fields Widths(uint16_t code) {
  // Summing a row against recordBytes shows the spare bits. Segment5M has 55 bits in 7 bytes and
  // Loop20S has 19 in 3, leaving 1 and 5 spare bits. Loop5M (24 in 3), SpeedTrap5M (56 in 7),
  // SpeedTrap20S (48 in 6) and MeteredLane20S (16 in 2) fill their records.
  switch (code) {
    case Segment5M:
      return {2, 14, 3, 12, 12, 12};
    case SmallSegment5M:
      return {2, 14, 3, 12};
    case Loop5M:
      return {2, 4, 10, 8};
    case Station5M:
      return {2, 4, 10, 3, 12};
    case SpeedTrap5M:
      return {2, 4, 10, 10, 8, 8, 7, 7};
    case Loop20S:
      return {11, 3, 5};
    case Station20S:
      return {3, 11, 1, 7};
    case SpeedTrap20S:
      return {8, 4, 10, 10, 3, 5, 4, 4};
    case MeteredLane20S:
      return {8, 4, 4};
  }
  return {};
}

TEST(TrafficTypeTable, NineTypesInTestOrderWithTheirShapes) {
  // The codes are listed in table order, so at each index i the table, TrafficTypeIndex and
  // FindTrafficType must agree.
  const uint16_t order[] = {259, 258, 92, 96, 100, 80, 84, 88, 261};
  const uint32_t bytes[] = {7, 4, 3, 4, 7, 3, 3, 6, 2};
  const char* tags[] = {"Segment", "Small Segment", "5MLp",       "5MStn",    "5MSpdTrap",
                        "20SLp",   "20SStn",        "20SSpdTrap", "20SMtrdLn"};
  for (int i = 0; i < kTrafficTypeCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_TrafficTypes[i].code, order[i]);
    EXPECT_EQ(TrafficTypeIndex(order[i]), i);
    EXPECT_EQ(FindTrafficType(order[i]), &g_TrafficTypes[i]);
    EXPECT_EQ(g_TrafficTypes[i].recordBytes, bytes[i]);
    EXPECT_STREQ(g_TrafficTypes[i].tag, tags[i]);
    // The first five are the 5-minute types, with 288 slots of 300 seconds; the rest have 4320
    // slots of 20 seconds. Both make 86400 seconds.
    EXPECT_EQ(g_TrafficTypes[i].slotsPerDay, i < 5 ? 288u : 4320u);
    EXPECT_EQ(g_TrafficTypes[i].slotSeconds * g_TrafficTypes[i].slotsPerDay, 86400u);
    // Eight zero bytes cover the longest record, which has 7 bytes.
    EXPECT_EQ(Widths(order[i]).size(), Decode(order[i], Bytes(8, 0).data()).size());
  }
  // Codes next to real ones and the two extremes must find nothing.
  for (uint16_t code : {0, 1, 81, 257, 260, 262, 0xFFFF}) {
    EXPECT_EQ(TrafficTypeIndex(code), -1);
    EXPECT_EQ(FindTrafficType(code), nullptr);
  }
  EXPECT_STREQ(FindTrafficType(Station20S)->mismatchText,
               "File mismatch error: Number of columns in file (%i) does not match that "
               "expected for 20-second station (4320)");
}

struct SBoundaryCase {
  uint16_t code;
  Bytes bytes;
  Fields fields;
  bool canonical;  // no unlisted bit set: encoding the fields gives the bytes back
};

// In Loop5M 0x41 0x2C 0x07, the top six bits of b0 give flag 01 and periods 0000. Occupancy is
// b0's low two bits (01) followed by 0x2C, so 256 + 44 = 300, and volume is b2, 7. In
// MeteredLane20S 0x7B 0x21, rate is b0 (123), redViol is b1's high nibble (2) and sts is its low
// nibble (1).
const SBoundaryCase kBoundaries[] = {
    // The worked examples.
    {Loop5M, {0x41, 0x2C, 0x07}, {1, 0, 300, 7}, true},
    {MeteredLane20S, {0x7B, 0x21}, {123, 2, 1}, true},
    // Every bit set.
    {Segment5M, Bytes(7, 0xFF), {3, 16383, 7, 4095, 4095, 4095}, false},
    {SmallSegment5M, Bytes(4, 0xFF), {3, 16383, 7, 4095}, false},
    {Loop5M, Bytes(3, 0xFF), {3, 15, 1023, 255}, true},
    {Station5M, Bytes(4, 0xFF), {3, 15, 1023, 7, 4095}, false},
    {SpeedTrap5M, Bytes(7, 0xFF), {3, 15, 1023, 1023, 255, 255, 127, 127}, true},
    {Loop20S, Bytes(3, 0xFF), {2047, 7, 31}, false},
    {Station20S, Bytes(3, 0xFF), {7, 2047, 1, 127}, false},
    {SpeedTrap20S, Bytes(6, 0xFF), {255, 15, 1023, 1023, 7, 31, 15, 15}, true},
    {MeteredLane20S, Bytes(2, 0xFF), {255, 15, 15}, true},
    // Only the bits no field uses.
    {Segment5M, {0, 0, 0x80, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, false},
    {Station5M, {0, 0, 0x80, 0}, {0, 0, 0, 0, 0}, false},
    {Loop20S, {0xF8, 0, 0}, {0, 0, 0}, false},
    {Station20S, {0xC0, 0, 0}, {0, 0, 0, 0}, false},
    // Single fields at their maximum.
    {Segment5M, {0x3F, 0xFF, 0, 0, 0, 0, 0}, {0, 16383, 0, 0, 0, 0}, true},
    {Segment5M, {0, 0, 0, 0, 0xFF, 0xF0, 0}, {0, 0, 0, 0, 4095, 0}, true},
    {Segment5M, {0, 0, 0, 0, 0, 0x0F, 0xFF}, {0, 0, 0, 0, 0, 4095}, true},
    {SmallSegment5M, {0, 0, 0x70, 0}, {0, 0, 7, 0}, true},
    {SmallSegment5M, {0xC0, 0, 0x0F, 0xFF}, {3, 0, 0, 4095}, true},
    {Loop5M, {0x3C, 0, 0}, {0, 15, 0, 0}, true},
    {Station5M, {0x03, 0xFF, 0, 0}, {0, 0, 1023, 0, 0}, true},
    {Station5M, {0, 0, 0x7F, 0xFF}, {0, 0, 0, 7, 4095}, true},
    // Speed trap length: b5 bit 7 is value bit 9, b6 bit 7 value bit 8; they
    // are not part of Bin 3 and Bin 4.
    {SpeedTrap5M, {0, 0, 0, 0, 0, 0x80, 0}, {0, 0, 0, 512, 0, 0, 0, 0}, true},
    {SpeedTrap5M, {0, 0, 0, 0, 0, 0, 0x80}, {0, 0, 0, 256, 0, 0, 0, 0}, true},
    {SpeedTrap5M, {0, 0, 0xFF, 0, 0, 0x7F, 0x7F}, {0, 0, 0, 255, 0, 0, 127, 127}, true},
    {SpeedTrap5M, {0x03, 0xFF, 0, 0xFF, 0, 0, 0}, {0, 0, 1023, 0, 255, 0, 0, 0}, true},
    // Loop flag is the top three bits of b2, station flag the single top bit.
    {Loop20S, {0, 0, 0xE0}, {0, 7, 0}, true},
    {Loop20S, {0x07, 0xFF, 0x1F}, {2047, 0, 31}, true},
    {Station20S, {0, 0, 0x80}, {0, 0, 1, 0}, true},
    {Station20S, {0x38, 0, 0x7F}, {7, 0, 0, 127}, true},
    // 20-second speed trap: length high bits from b1 3-2, speed from b1 1-0;
    // bin 4 from the top of b4.
    {SpeedTrap20S, {0, 0x0C, 0, 0xFF, 0, 0}, {0, 0, 1023, 0, 0, 0, 0, 0}, true},
    {SpeedTrap20S, {0, 0x03, 0xFF, 0, 0, 0}, {0, 0, 0, 1023, 0, 0, 0, 0}, true},
    {SpeedTrap20S, {0, 0xF0, 0, 0, 0xE0, 0}, {0, 15, 0, 0, 7, 0, 0, 0}, true},
    {SpeedTrap20S, {0xFF, 0, 0, 0, 0x1F, 0xF0}, {255, 0, 0, 0, 0, 31, 15, 0}, true},
    {SpeedTrap20S, {0, 0, 0, 0, 0, 0x0F}, {0, 0, 0, 0, 0, 0, 0, 15}, true},
    {MeteredLane20S, {0, 0xF0}, {0, 15, 0}, true},
};

// Only canonical cases are encoded back. A spare bit that is set, as in the all-0xFF Segment5M
// record, decodes away and cannot return from the fields.
TEST(TrafficRecordDecode, BoundaryRecordsByTheirBits) {
  for (size_t i = 0; i < std::size(kBoundaries); ++i) {
    const SBoundaryCase& c = kBoundaries[i];
    SCOPED_TRACE(testing::Message() << "case " << i << " type " << c.code);
    // Stopping here means Decode is never handed fewer bytes than the type's record.
    ASSERT_EQ(c.bytes.size(), FindTrafficType(c.code)->recordBytes);
    EXPECT_EQ(Decode(c.code, c.bytes.data()), c.fields);
    if (c.canonical) {
      EXPECT_EQ(Encode(c.code, c.fields), c.bytes);
    }
  }
}

TEST(TrafficRecordDecode, ZeroRecordsAndBytesBeyondTheLayoutAreIgnored) {
  for (const STrafficType& t : g_TrafficTypes) {
    SCOPED_TRACE(t.name);
    Bytes rec(16, 0);
    EXPECT_EQ(Decode(t.code, rec.data()), Fields(Widths(t.code).size(), 0));
    Fields before = Decode(t.code, rec.data());
    // Filling every byte after the record with 0xFF leaves the fields unchanged only if the
    // decoder reads just recordBytes bytes.
    std::memset(rec.data() + t.recordBytes, 0xFF, rec.size() - t.recordBytes);
    EXPECT_EQ(Decode(t.code, rec.data()), before);
    // Zero fields must encode to exactly recordBytes zero bytes, so the encoder overwrites each
    // 0xEE byte, spare bits included.
    EXPECT_EQ(Encode(t.code, before), Bytes(t.recordBytes, 0));
  }
}

// Random fields of every width survive encode and decode; the encoder writes
// exactly recordBytes bytes and cuts oversized values to their width.
TEST(TrafficRecordEncode, RoundTripsRandomFieldsAndCutsToWidth) {
  // With a fixed seed every run draws the same values, so a failure repeats.
  std::mt19937 rng(20250704);
  for (const STrafficType& t : g_TrafficTypes) {
    SCOPED_TRACE(t.name);
    Fields widths = Widths(t.code);
    for (int n = 0; n < 2000; ++n) {
      Fields f, wide;
      for (unsigned w : widths) {
        // The mask keeps w bits: for w = 14 it is 0x3FFF.
        unsigned v = rng() & ((1u << w) - 1);
        f.push_back(v);
        // For w = 3, v = 5 and random bits 2, wide is 5 | 16 = 21, which must still encode as 5.
        wide.push_back(v | ((rng() & 0x3u) << w));  // garbage above the width
      }
      Bytes b = Encode(t.code, f);
      // The test ends at the first failing draw instead of reporting up to 2000 per type.
      ASSERT_EQ(Decode(t.code, b.data()), f);
      ASSERT_EQ(Encode(t.code, wide), b);
    }
  }
}

}  // namespace
