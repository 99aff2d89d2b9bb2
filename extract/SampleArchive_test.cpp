// The sample archive: its databases open with the reader, hold every traffic
// type in both organisations and formats, and their records follow a daily
// traffic curve within the ranges of their fields.
#include "extract/SampleArchive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "extract/TrafficRecord.h"
#include "port/Syscalls.h"

namespace {

// Copies the stream's bytes into a vector so a whole day can be compared with one EXPECT_EQ; a
// null buffer gives an empty vector instead of being read.
std::vector<uint8_t> Bytes(const CStream& stream) {
  const uint8_t* p = stream.GetBuffer();
  return p ? std::vector<uint8_t>(p, p + stream.GetCount()) : std::vector<uint8_t>();
}

// Mean of `value(slot)` over the slots whose hour lies in [from, to).
template <typename F>
double Mean(uint32_t slotsPerDay, double from, double to, F value) {
  double sum = 0;
  int n = 0;
  for (uint32_t slot = 0; slot < slotsPerDay; ++slot) {
    // Each slot is placed at the midpoint of its span, e.g. with 288 slots slot 93 is at (93.5) *
    // 24 / 288 = 7.79 h, inside the morning window [7.0, 8.5).
    double hour = (slot + 0.5) * 24.0 / slotsPerDay;
    if (hour >= from && hour < to) {
      sum += value(slot);
      ++n;
    }
  }
  // A window holding no slot midpoint gives 0 rather than dividing by zero.
  return n ? sum / n : 0;
}

// TEST_F builds a new fixture for each test, so each test writes into its own `dir`.
class SampleArchive : public testing::Test {
 protected:
  kvtest::CTempDir dir;
};

TEST_F(SampleArchive, EveryDatabaseOpensWithItsDayAndElements) {
  CStrA failed;
  // On failure the message shows the .DAT path WriteSampleArchive put in `failed`.
  ASSERT_EQ(0u, WriteSampleArchive(dir.Path().c_str(), &failed)) << failed.GetText();
  std::set<uint16_t> types;
  // Four distinct (expand, format) pairs at the end prove both organisations are crossed with both
  // formats.
  std::set<std::pair<bool, int32_t>> kinds;  // organisation and format
  std::set<bool> resolutions;
  uint64_t totalBytes = 0;
  for (int d = 0; d < g_SampleDatabaseCount; ++d) {
    const SSampleDatabase& database = g_SampleDatabases[d];
    SCOPED_TRACE(database.baseName);
    CStrA path = SampleDatabasePath(dir.Path().c_str(), database);
    CKVOODB db;
    // The database is opened with FixedRead, yet `mode` is then expected to be ExpandRead for
    // EXPAND databases, so the test relies on Open taking the organisation from the file.
    ASSERT_EQ(0u, db.Open(path.GetText(), FixedRead));
    EXPECT_EQ(database.expand ? ExpandRead : FixedRead, db.mode);
    EXPECT_EQ(database.format, db.format);
    EXPECT_EQ(database.twentySeconds ? 4320u : 288u, db.columnCount);
    kinds.insert({database.expand, database.format});
    resolutions.insert(database.twentySeconds);
    KvoodbTime start = {}, end = {};
    ASSERT_EQ(0u, db.GetTimeField(FieldDataStartTime, start));
    ASSERT_EQ(0u, db.GetTimeField(FieldDataEndTime, end));
    EXPECT_EQ(database.year, start.wYear);
    EXPECT_EQ(database.month, start.wMonth);
    EXPECT_EQ(database.day, start.wDay);
    // Start at hour 0 and end at hour 23 of the same day: the header spans exactly the database's
    // one day.
    EXPECT_EQ(0, start.wHour);
    EXPECT_EQ(23, end.wHour);
    EXPECT_EQ(database.day, end.wDay);

    int expected = 0;
    for (int i = 0; i < g_SampleElementCount; ++i) {
      const SSampleElement& e = g_SampleElements[i];
      // Only elements whose slot length matches are counted; the rest must be absent from the
      // file, which the element count after the loop checks.
      if (!SampleElementFits(e, database)) continue;
      ++expected;
      const STrafficType* type = FindTrafficType(e.type);
      ASSERT_NE(nullptr, type);
      EXPECT_EQ(type->recordBytes, e.recordSize);
      // The type table's slots per day must equal the file's column count, so SampleElementFits
      // agrees with g_TrafficTypes.
      EXPECT_EQ(type->slotsPerDay, db.columnCount) << e.name;
      types.insert(e.type);
      CKVOO* element = db.FindName(e.name);
      ASSERT_NE(nullptr, element) << e.name;
      EXPECT_EQ(e.type, element->type);
      // The records on disk are the archive's records.
      CStream day;
      ASSERT_EQ(0u, db.ReadElementData(day, e.name, 0, static_cast<int32_t>(db.columnCount)));
      // One day of expected records, e.g. a 3-byte Loop20S element needs 3 * 4320 = 12960 bytes,
      // filled slot by slot from SampleRecord.
      std::vector<uint8_t> expectedDay(e.recordSize * db.columnCount);
      for (uint32_t slot = 0; slot < db.columnCount; ++slot) {
        SampleRecord(database, e, slot, expectedDay.data() + slot * e.recordSize);
      }
      EXPECT_EQ(expectedDay, Bytes(day)) << e.name;
    }
    EXPECT_EQ(expected, db.elements.GetCount());
    db.Close();
    // The file is measured after Close so its size is final.
    totalBytes += std::filesystem::file_size(path.GetText());
  }
  EXPECT_EQ(9u, types.size());
  EXPECT_EQ(4u, kinds.size());
  EXPECT_EQ(2u, resolutions.size());
  // 4u << 20 is 4 MiB for all the databases together.
  EXPECT_LT(totalBytes, 4u << 20);  // a small archive
}

TEST_F(SampleArchive, TrafficFollowsTheDailyCurve) {
  // Spot checks of the curve: quiet at 3:00, above 0.9 at both rush-hour peaks, midday more than
  // three times the night but below the morning peak.
  EXPECT_LT(SampleDemand(3.0), 0.1);
  EXPECT_GT(SampleDemand(7.75), 0.9);
  EXPECT_GT(SampleDemand(17.25), 0.9);
  EXPECT_GT(SampleDemand(12.5), SampleDemand(3.0) * 3);
  EXPECT_LT(SampleDemand(12.5), SampleDemand(7.75));

  for (int d = 0; d < g_SampleDatabaseCount; ++d) {
    const SSampleDatabase& database = g_SampleDatabases[d];
    // The slot count comes from the database's flag, since this test never writes or opens files
    // and calls SampleRecord directly.
    uint32_t slots = database.twentySeconds ? 4320 : 288;
    for (int i = 0; i < g_SampleElementCount; ++i) {
      const SSampleElement& e = g_SampleElements[i];
      if (!SampleElementFits(e, database)) continue;
      SCOPED_TRACE(testing::Message() << database.baseName << " " << e.name);
      // Volume (or whether the meter is on) and, where the type has one, a
      // measure of slowness (travel time, or the inverse of the speed).
      bool hasSlowness = e.type == Segment5M || e.type == SmallSegment5M || e.type == SpeedTrap5M ||
                         e.type == SpeedTrap20S;
      auto decode = [&](uint32_t slot, double& volume, double& slowness) {
        // Eight zeroed bytes are more than the largest record (7 bytes), so any element's
        // recordSize fits.
        uint8_t r[8] = {};
        SampleRecord(database, e, slot, r);
        slowness = 0;
        // Types without a speed keep 40, which passes the range check at the end; speed traps
        // replace it from tenths, e.g. a field of 523 gives 52.3 and a slowness of 1 / 52.3.
        double speed = 40;
        switch (e.type) {
          case Segment5M: {
            SSegment5M s = DecodeSegment5M(r);
            volume = s.captureUps;
            slowness = s.travelTime;
            EXPECT_GT(s.travelTime, 60);
            EXPECT_LT(s.travelTime, 800);
            EXPECT_EQ(e.lanes, s.lanes);
            EXPECT_EQ(0, s.flag);
            break;
          }
          case SmallSegment5M:
            volume = DecodeSmallSegment5M(r).trips;
            slowness = DecodeSmallSegment5M(r).travelTime;
            EXPECT_GT(slowness, 60);
            break;
          case Loop5M:
            volume = DecodeLoop5M(r).volume;
            EXPECT_GE(DecodeLoop5M(r).periods, 14);
            EXPECT_LT(DecodeLoop5M(r).occupancy, 400);
            break;
          case Station5M:
            volume = DecodeStation5M(r).volume;
            EXPECT_EQ(e.lanes, DecodeStation5M(r).loops);
            break;
          case SpeedTrap5M: {
            SSpeedTrap5M s = DecodeSpeedTrap5M(r);
            volume = s.bin1 + s.bin2 + s.bin3 + s.bin4;
            speed = s.speed / 10.0;
            slowness = 1.0 / speed;
            EXPECT_GT(s.length, 150);
            EXPECT_LT(s.length, 240);
            // bin4 must not exceed bin1.
            EXPECT_LT(s.bin4, s.bin1 + 1);
            break;
          }
          case Loop20S:
            volume = DecodeLoop20S(r).volume;
            EXPECT_LE(DecodeLoop20S(r).scanCnt, 1200);
            break;
          case Station20S:
            volume = DecodeStation20S(r).volume;
            break;
          case SpeedTrap20S: {
            SSpeedTrap20S s = DecodeSpeedTrap20S(r);
            volume = s.bin1 + s.bin2 + s.bin3 + s.bin4;
            speed = s.speed / 10.0;
            slowness = 1.0 / speed;
            break;
          }
          case MeteredLane20S: {
            SMeteredLane20S s = DecodeMeteredLane20S(r);
            // Volume here is the status field, so the window means compare how often the meter
            // runs.
            volume = s.sts;  // metering on or off
            if (s.sts) {
              EXPECT_GT(s.rate, 40);
            } else {
              EXPECT_EQ(0, s.rate);
            }
            break;
          }
          default:
            ADD_FAILURE() << "type " << e.type;
        }
        // Applied to every type, including those left at the default 40.
        EXPECT_GT(speed, 10);
        EXPECT_LT(speed, 70);
      };
      // The volume and slowness lambdas each decode the slot anew; this works because the record
      // depends only on database, element and slot.
      auto volume = [&](uint32_t slot) {
        double v, s;
        decode(slot, v, s);
        return v;
      };
      auto slowness = [&](uint32_t slot) {
        double v, s;
        decode(slot, v, s);
        return s;
      };
      double night = Mean(slots, 1.0, 4.0, volume);
      double morning = Mean(slots, 7.0, 8.5, volume);
      double midday = Mean(slots, 11.5, 13.5, volume);
      double evening = Mean(slots, 16.5, 18.0, volume);
      // The 0.01 lets windows that are both zero still pass, e.g. night 0 and morning 0 give 0 <
      // 0.01.
      EXPECT_LT(night * 4, morning + 0.01);
      EXPECT_LT(night * 4, evening + 0.01);
      // The metered lane is held only to the night checks above, not to the peak and midday
      // ordering.
      if (e.type != MeteredLane20S) {
        EXPECT_GT(morning, midday);
        EXPECT_GT(evening, midday);
        EXPECT_GT(midday, night);
      }
      if (hasSlowness) {
        // Slower in the rush hours than at night.
        EXPECT_GT(Mean(slots, 7.0, 8.5, slowness), 1.05 * Mean(slots, 1.0, 4.0, slowness));
      }
    }
  }
}

TEST_F(SampleArchive, SameRecordsEveryTime) {
  const SSampleDatabase& database = g_SampleDatabases[0];
  const SSampleElement& e = g_SampleElements[0];
  // Both buffers start zeroed, so comparing all 8 bytes also covers the bytes beyond the record.
  uint8_t a[8] = {}, b[8] = {};
  for (uint32_t slot = 0; slot < 288; ++slot) {
    SampleRecord(database, e, slot, a);
    SampleRecord(database, e, slot, b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
  }
  // Different days differ.
  std::vector<uint8_t> day1(3 * 288), day2(3 * 288);
  // The same element in two databases: the database is an input to each record, so the two days
  // must differ.
  for (uint32_t slot = 0; slot < 288; ++slot) {
    SampleRecord(g_SampleDatabases[0], e, slot, day1.data() + slot * 3);
    SampleRecord(g_SampleDatabases[1], e, slot, day2.data() + slot * 3);
  }
  EXPECT_NE(day1, day2);
}

// A full disk while the archive is written is reported with the database.
long FullDisk(int, const void*, size_t, int64_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(SampleArchive, FullDiskIsReported) {
  CPortSyscallOverride override;
  // From here every pwrite of the port layer goes through FullDisk.
  override.table().pwrite = FullDisk;
  CStrA failed;
  // ENOSPC must come back as ERROR_DISK_FULL, and since writing stops at the first failure the
  // reported path is the first database's.
  EXPECT_EQ(ERROR_DISK_FULL, WriteSampleArchive(dir.Path().c_str(), &failed));
  EXPECT_EQ(SampleDatabasePath(dir.Path().c_str(), g_SampleDatabases[0]), failed);
  // A folder that does not exist fails with ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(ERROR_PATH_NOT_FOUND,
            WriteSampleArchive((dir.Path() + "/no/such/folder").c_str(), &failed));
}

}  // namespace
