// CSV lines: the worked examples, the header lines, and every data line
// against the C library's snprintf with the line's printf format.
#include "extract/CsvFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Sizes the string to the name plus kMaxPrefixTail, the room FormatLinePrefix requires, then cuts
// it to the bytes written, so no trailing NULs stay in the prefix.
std::string Prefix(int typeIndex, const std::string& name, unsigned m, unsigned d, unsigned y) {
  std::string out(name.size() + kMaxPrefixTail, '\0');
  out.resize(FormatLinePrefix(typeIndex, name.data(), name.size(), m, d, y, out.data()));
  return out;
}

// Formats one record by the same path the extraction uses. The type code is mapped to its index,
// the prefix is built, and FormatDataLine writes into prefix plus kMaxDataLineTail bytes. That
// tail room also covers the 64-byte block Lines copies for a short prefix.
std::string Line(uint16_t code, const std::string& name, unsigned m, unsigned d, unsigned y,
                 uint32_t slot, const std::vector<uint8_t>& rec) {
  int t = TrafficTypeIndex(code);
  std::string prefix = Prefix(t, name, m, d, y);
  std::string out(prefix.size() + kMaxDataLineTail, '\0');
  out.resize(FormatDataLine(t, prefix.data(), prefix.size(), slot, rec.data(), out.data()));
  return out;
}

// The reference: each line through snprintf with its printf format.
std::string Reference(uint16_t code, const std::string& name, unsigned m, unsigned d, unsigned y,
                      uint32_t s, const uint8_t* b) {
  // Names here are under 48 bytes, so any line of the nine formats fits with ample room.
  char buf[1024];
  const char* n = name.c_str();
  // Five-minute slots are 12 per hour, so slot 13 gives 1:05. Twenty-second slots are 180 per hour
  // and 3 per minute, so slot 4319 gives 4319 / 180 = 23, 4319 % 180 / 3 = 59 and 4319 % 3 * 20 =
  // 40, that is 23:59:40.
  int h5 = static_cast<int>(s / 12), m5 = static_cast<int>(s % 12 * 5);
  int h20 = static_cast<int>(s / 180), m20 = static_cast<int>(s % 180 / 3),
      s20 = static_cast<int>(s % 3 * 20);
  switch (code) {
    case Segment5M: {
      SSegment5M r = DecodeSegment5M(b);
      unsigned t = r.travelTime;
      // Travel time t = 75 splits into 0, 1 and 15, printed as 00:01:15. The hours are cast to
      // long long to match %02lld, so hours above 99 print in full, as PutU02 does.
      snprintf(buf, sizeof buf, "%s,Segment,%u/%u/%u,%i:%02i,%02lld:%02i:%02i,%u,%u,%u,%u,%u\r\n",
               n, m, d, y, h5, m5, static_cast<long long>(t / 3600), static_cast<int>(t / 60 % 60),
               static_cast<int>(t % 60), unsigned{r.trips}, unsigned{r.captureUps},
               unsigned{r.captureDns}, unsigned{r.lanes}, unsigned{r.flag});
      break;
    }
    case SmallSegment5M: {
      SSmallSegment5M r = DecodeSmallSegment5M(b);
      unsigned t = r.travelTime;
      snprintf(buf, sizeof buf, "%s,Small Segment,%u/%u/%u,%i:%02i,%02lld:%02i:%02i,%u,%u,%u\r\n",
               n, m, d, y, h5, m5, static_cast<long long>(t / 3600), static_cast<int>(t / 60 % 60),
               static_cast<int>(t % 60), unsigned{r.trips}, unsigned{r.lanes}, unsigned{r.flag});
      break;
    }
    case Loop5M: {
      SLoop5M r = DecodeLoop5M(b);
      // Occupancy prints as whole and tenths. %2u puts a blank before a one-digit whole part, so 5
      // gives " 0.5%", the case Tenths writes by hand.
      snprintf(buf, sizeof buf, "%s,5MLp,%u/%u/%u,%i:%02i,%u,%2u.%1u%%,%u,%u\r\n", n, m, d, y, h5,
               m5, unsigned{r.volume}, r.occupancy / 10u, r.occupancy % 10u, unsigned{r.periods},
               unsigned{r.flag});
      break;
    }
    case Station5M: {
      SStation5M r = DecodeStation5M(b);
      snprintf(buf, sizeof buf, "%s,5MStn,%u/%u/%u,%i:%02i,%u,%2u.%1u%%,%u,%u,%u\r\n", n, m, d, y,
               h5, m5, unsigned{r.volume}, r.occupancy / 10u, r.occupancy % 10u,
               unsigned{r.periods}, unsigned{r.loops}, unsigned{r.flag});
      break;
    }
    case SpeedTrap5M: {
      SSpeedTrap5M r = DecodeSpeedTrap5M(b);
      snprintf(buf, sizeof buf,
               "%s,5MSpdTrap,%u/%u/%u,%i:%02i,%2u.%1u,%2u.%1u,%u,%u,%u,%u,%u,%u\r\n", n, m, d, y,
               h5, m5, r.speed / 10u, r.speed % 10u, r.length / 10u, r.length % 10u,
               unsigned{r.bin1}, unsigned{r.bin2}, unsigned{r.bin3}, unsigned{r.bin4},
               unsigned{r.periods}, unsigned{r.flag});
      break;
    }
    case Loop20S: {
      SLoop20S r = DecodeLoop20S(b);
      snprintf(buf, sizeof buf, "%s,20SLp,%u/%u/%u,%i:%02i:%02i,%u,%u,%u\r\n", n, m, d, y, h20, m20,
               s20, unsigned{r.volume}, unsigned{r.scanCnt}, unsigned{r.flag});
      break;
    }
    case Station20S: {
      SStation20S r = DecodeStation20S(b);
      snprintf(buf, sizeof buf, "%s,20SStn,%u/%u/%u,%i:%02i:%02i,%u,%u,%u,%u\r\n", n, m, d, y, h20,
               m20, s20, unsigned{r.volume}, unsigned{r.scanCnt}, unsigned{r.flag},
               unsigned{r.loops});
      break;
    }
    case SpeedTrap20S: {
      SSpeedTrap20S r = DecodeSpeedTrap20S(b);
      snprintf(buf, sizeof buf,
               "%s,20SSpdTrap,%u/%u/%u,%i:%02i:%02i,%2u.%1u,%2u.%1u,%u,%u,%u,%u,%u,%u\r\n", n, m, d,
               y, h20, m20, s20, r.speed / 10u, r.speed % 10u, r.length / 10u, r.length % 10u,
               unsigned{r.bin1}, unsigned{r.bin2}, unsigned{r.bin3}, unsigned{r.bin4},
               unsigned{r.flags1}, unsigned{r.flags2});
      break;
    }
    case MeteredLane20S: {
      SMeteredLane20S r = DecodeMeteredLane20S(b);
      snprintf(buf, sizeof buf, "%s,20SMtrdLn,%u/%u/%u,%i:%02i:%02i,%2u.%1u,%u,%u\r\n", n, m, d, y,
               h20, m20, s20, r.rate / 10u, r.rate % 10u, unsigned{r.redViol}, unsigned{r.sts});
      break;
    }
  }
  return buf;
}

// These expected strings are fixed text, so they check the formatter without relying on snprintf.
// Slot 287 is the last five-minute slot of a day: 287 / 12 = 23 and 287 % 12 * 5 = 55.
TEST(CsvFormat, WorkedExamples) {
  EXPECT_EQ(Line(Loop5M, "ABC", 7, 4, 2025, 13, {0x41, 0x2C, 0x07}),
            "ABC,5MLp,7/4/2025,1:05,7,30.0%,0,1\r\n");
  EXPECT_EQ(Line(MeteredLane20S, "RM1", 7, 4, 2025, 0, {0x7B, 0x21}),
            "RM1,20SMtrdLn,7/4/2025,0:00:00,12.3,2,1\r\n");
  // Tenths: a one-digit whole part gets a leading blank.
  EXPECT_EQ(Line(Loop5M, "L", 12, 31, 1999, 287, {0x00, 0x05, 0x00}),
            "L,5MLp,12/31/1999,23:55,0, 0.5%,0,0\r\n");
  EXPECT_EQ(Line(SpeedTrap20S, "T", 1, 1, 2000, 4319, {0, 0x03, 0xFF, 0x7B, 0, 0}),
            "T,20SSpdTrap,1/1/2000,23:59:40,102.3,12.3,0,0,0,0,0,0\r\n");
  // Travel time as hours:minutes:seconds.
  EXPECT_EQ(Line(SmallSegment5M, "S", 7, 4, 2025, 0, {0x00, 75, 0x00, 0x00}),
            "S,Small Segment,7/4/2025,0:00,00:01:15,0,0,0\r\n");
  // Five-minute slot 1 is 0:05.
  EXPECT_EQ(Line(Segment5M, "SEG 1", 7, 4, 2025, 1, {0x3F, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}),
            "SEG 1,Segment,7/4/2025,0:05,04:33:03,0,0,0,0,0\r\n");
  // Names are written unchanged, commas and quotes included.
  EXPECT_EQ(Line(Loop20S, "a,\"b\"", 7, 4, 2025, 1, {0, 1, 0x22}),
            "a,\"b\",20SLp,7/4/2025,0:00:20,2,1,1\r\n");
  // The length of this text, 23, is also pinned by the static_assert beside its definition.
  EXPECT_STREQ(g_UnknownTypeLine, "Unknown VXM Data Type\r\n");
}

TEST(CsvFormat, HeaderLines) {
  const char* headers[] = {
      "Name,Type,Date,Time,Travel Time,#Trips,#Capture Ups,#Capture Dns,#Lanes,Flag\r\n",
      "Name,Type,Date,Time,Travel Time,#Trips,#Lanes,Flag\r\n",
      "Name,Type,Date,Time,Volume,Occupancy,#Periods,Flag\r\n",
      "Name,Type,Date,Time,Volume,Occupancy,#Periods,#Loops,Flag\r\n",
      "Name,Type,Date,Time,Speed,Length,Bin 1,Bin 2,Bin 3,Bin 4,#Periods,Flag\r\n",
      "Name,Type,Date,Time,Volume,ScanCnt,Flag\r\n",
      "Name,Type,Date,Time,Volume,ScanCnt,Flag,#Loops\r\n",
      "Name,Type,Date,Time,Speed,Length,Bin 1,Bin 2,Bin 3,Bin 4,Flags1,Flags2\r\n",
      "Name,Type,Date,Time,Rate,RedViol,Sts\r\n",
  };
  // Indexes run in the order of g_TrafficTypes, the order kLineFormats is built in.
  for (int i = 0; i < kTrafficTypeCount; ++i) {
    EXPECT_STREQ(CsvHeaderLine(i), headers[i]);
    EXPECT_EQ(CsvHeaderLineLength(i), std::strlen(headers[i]));
    // One field of the type's column-order list per column behind Time.
    int columns = 1;
    // Columns are one more than the commas. For "Name,Type,Date,Time,Volume,ScanCnt,Flag", 6
    // commas give 7 columns.
    for (const char* c = headers[i]; *c; ++c) columns += *c == ',';
    // Dropping Name, Type, Date and Time leaves the count of the type's fields. In the example
    // above that leaves 3.
    EXPECT_EQ(columns - 4, kTrafficFieldKinds[i].count) << headers[i];
  }
}

// Every type, many random records, dates and slots (also beyond one day and
// very large), names of every length: the bytes snprintf gives.
TEST(CsvFormat, DataLinesMatchSnprintfOverRandomRecords) {
  // A fixed seed makes any mismatch repeat on every run.
  std::mt19937 rng(4072025);
  for (const STrafficType& t : g_TrafficTypes) {
    SCOPED_TRACE(t.name);
    for (int n = 0; n < 20000; ++n) {
      uint8_t rec[8];
      for (uint8_t& b : rec) b = static_cast<uint8_t>(rng());
      // Every 16th record is all bytes 0x00 or all 0xFF, alternating by n % 32, so each field is
      // also tried with every bit clear and every bit set.
      if (n % 16 == 0) std::memset(rec, n % 32 == 0 ? 0x00 : 0xFF, sizeof rec);
      // Month and day may be 0. Every 97th line uses 65535 for all three parts, the longest date
      // kMaxPrefixTail allows for. At n = 0 every override fires at once.
      unsigned m = rng() % 13, d = rng() % 32, y = 1990 + rng() % 60;
      if (n % 97 == 0) m = d = y = 65535;
      // Most slots fall within a day and come from the cached time texts. Every 89th slot goes up
      // to a million, past a day, so STimeTexts::Put takes its computed branch. Every 211th slot
      // lies just under 0x7FFFFFFF, which gives hour counts long enough to reach PutU's digit-pair
      // loop.
      uint32_t slot = rng() % t.slotsPerDay;
      if (n % 89 == 0) slot = rng() % 1000000;
      if (n % 211 == 0) slot = 0x7FFFFFFF - rng() % 1000;
      std::string name(rng() % 48, 'x');  // prefixes on both sides of 64 bytes
      // Names use printable ASCII from blank to tilde, commas and quotes included, which must pass
      // through unchanged.
      for (char& c : name) c = static_cast<char>(' ' + rng() % 95);
      std::string got = Line(t.code, name, m, d, y, slot, std::vector<uint8_t>(rec, rec + 8));
      std::string want = Reference(t.code, name, m, d, y, slot, rec);
      ASSERT_EQ(got, want) << "slot " << slot;
      // Checks that the buffer sizes the header promises hold every line actually produced.
      ASSERT_LE(got.size(), name.size() + kMaxPrefixTail + kMaxDataLineTail);
    }
  }
}

// The batch form gives the lines of the single form back to back and stops
// after the line that takes it past the limit.
TEST(CsvFormat, BatchStopsAfterTheLineThatPassesTheLimit) {
  std::mt19937 rng(7);
  for (const STrafficType& t : g_TrafficTypes) {
    SCOPED_TRACE(t.name);
    int ti = TrafficTypeIndex(t.code);
    // The three extra bytes per record are random, so the batch must step by recordSize and ignore
    // bytes past the layout.
    const size_t recordSize = t.recordBytes + 3;  // records may be wider than the layout
    std::vector<uint8_t> day(recordSize * t.slotsPerDay);
    for (uint8_t& b : day) b = static_cast<uint8_t>(rng());
    std::string prefix = Prefix(ti, "EL_7", 7, 4, 2025);
    std::string all;
    // The expected text is every slot of the day formatted one line at a time.
    for (uint32_t s = 0; s < t.slotsPerDay; ++s) {
      std::vector<uint8_t> rec(day.begin() + s * recordSize, day.begin() + (s + 1) * recordSize);
      all += Line(t.code, "EL_7", 7, 4, 2025, s, rec);
    }
    std::string batch;
    // Gives FormatDataLines the room it requires for stopAfter 8000: the limit plus one more line.
    std::vector<char> out(8000 + prefix.size() + kMaxDataLineTail);
    size_t slot = 0, blocks = 0;
    // Each call resumes at the slot where the previous one stopped, so concatenated blocks must
    // equal the single-line output.
    while (slot < t.slotsPerDay) {
      size_t lines = 0;
      size_t n = FormatDataLines(ti, prefix.data(), prefix.size(), static_cast<uint32_t>(slot),
                                 day.data() + slot * recordSize, recordSize, t.slotsPerDay - slot,
                                 8000, out.data(), &lines);
      // At least one line per call keeps the loop moving.
      ASSERT_GT(lines, 0u);
      slot += lines;
      if (slot < t.slotsPerDay) {
        // A full block passes 8000 bytes with its last line, not before.
        std::string block(out.data(), n);
        // Searching from n - 3 skips the block's own final CR LF and finds the end of the line
        // before it. That end must be at or below 8000, and the block must end past 8000. So the
        // call stopped at the first line crossing the limit, not earlier or later.
        size_t previousEnd = block.rfind("\r\n", n - 3);
        ASSERT_GT(n, 8000u);
        ASSERT_LE(previousEnd == std::string::npos ? 0 : previousEnd + 2, 8000u);
      }
      batch.append(out.data(), n);
      ++blocks;
    }
    EXPECT_EQ(batch, all);
    // A lower bound on the block count, so blocks that ran far beyond 8000 bytes would fail here.
    EXPECT_GE(blocks, all.size() / 8100);
  }
}

}  // namespace
