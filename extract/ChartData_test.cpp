// The chart's data: series across day files with breaks where a day or an
// element is missing, values by the CSV's decoders in the CSV's units, the
// dialog's messages for files that fail, the default field, thinning that
// keeps peaks, and the time axis ticks.
#include "extract/ChartData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "db/KVOODB.h"
#include "db/testing/DbBuilder.h"
#include "extract/TrafficRecord.h"
#include "lib/ErrorText.h"

namespace {

using kvtest::CDbBuilder;
using kvtest::CTempDir;

struct SEl {
  std::string name;
  uint16_t type;
  uint16_t recordSize;
};

// Writes <dir>/<base>.DAT: a day of March 2025 with `elements`, records
// filled with the builder's pattern.
std::string WriteDay(const CTempDir& dir, const std::string& base, int day, uint32_t columns,
                     const std::vector<SEl>& elements,
                     const std::map<int32_t, std::string>& overrides = {}) {
  CDbBuilder builder;
  builder.columns = columns;
  char time[40];
  std::snprintf(time, sizeof time, " 03/%02d/2025 00:00:00.00", day);
  builder.dataStartTime = time;
  builder.datOverrides = overrides;
  for (const SEl& e : elements) builder.Add(e.name, e.type, e.recordSize);
  const std::string path = dir.File(base);
  EXPECT_TRUE(builder.Write(path));
  return path + ".DAT";
}

// The value of field `field` (column index) in slot `slot` of the element at
// position `position` of a builder's file, decoded from the pattern.
uint16_t PatternField(size_t position, uint16_t type, uint16_t recordSize, uint32_t slot,
                      int field) {
  uint8_t record[16];
  for (uint16_t k = 0; k < recordSize; ++k) {
    record[k] = CDbBuilder::RecordByte(position, uint64_t{slot} * recordSize + k);
  }
  uint16_t values[kMaxTrafficFields];
  DecodeTrafficFields(TrafficTypeIndex(type), record, values);
  return values[field];
}

std::string Message(const char* prefix, DWORD code) {
  CStrA text;
  text = prefix;
  AppendErrorText(text, code);
  return text.GetText();
}

const SEl kL1{"L1", Loop20S, 3};
const SEl kS1{"S1", Station20S, 3};

TEST(ChartData, SeriesRunAcrossTheDaysWithBreaksWhereADayOrAnElementIsMissing) {
  CTempDir dir;
  // 3/5 is not chosen; S1 is not in the file of 3/4.
  const std::string d3 = WriteDay(dir, "D3", 3, 4320, {kL1, kS1});
  const std::string d4 = WriteDay(dir, "D4", 4, 4320, {kL1});
  const std::string d6 = WriteDay(dir, "D6", 6, 4320, {kS1, kL1});
  CChartData data;
  data.Read({d3, d4, d6}, {"L1", "s1"});

  EXPECT_EQ((std::vector<std::string>{"Volume", "ScanCnt", "Flag", "#Loops"}), data.Fields());
  EXPECT_EQ(0, data.DefaultField());
  EXPECT_EQ(ChartTime(2025, 3, 3), data.StartTime());
  EXPECT_EQ(ChartTime(2025, 3, 7), data.EndTime());
  EXPECT_EQ("3/3/2025 to 3/6/2025", data.DateRangeText());

  // Per element: the days it has (file's date, its position in that file),
  // and where the breaks fall.
  struct SExpected {
    size_t element;
    uint16_t type;
    std::vector<std::pair<int, size_t>> days;
  };
  const SExpected expected[] = {
      {0, Loop20S, {{3, 0}, {4, 0}, {6, 1}}},
      {1, Station20S, {{3, 1}, {6, 0}}},
  };
  std::vector<SChartPoint> points;
  for (const SExpected& e : expected) {
    SCOPED_TRACE(e.element);
    data.Series(e.element, "Volume", points);
    size_t i = 0;
    int previousDay = 0;
    for (const auto& [day, position] : e.days) {
      if (previousDay != 0 && day != previousDay + 1) {
        ASSERT_LT(i, points.size());
        EXPECT_TRUE(std::isnan(points[i].v)) << "a break after 3/" << previousDay;
        EXPECT_EQ(ChartTime(2025, 3, previousDay + 1), points[i].t);
        ++i;
      }
      for (uint32_t slot = 0; slot < 4320; ++slot, ++i) {
        ASSERT_LT(i, points.size());
        ASSERT_EQ(ChartTime(2025, 3, day, slot / 180, slot / 3 % 60, slot % 3 * 20), points[i].t);
        ASSERT_EQ(PatternField(position, e.type, 3, slot, 0), points[i].v) << day << " " << slot;
      }
      previousDay = day;
    }
    EXPECT_EQ(i, points.size());
  }

  // The element missing from one file is noted, not an error of the file.
  ASSERT_EQ(1u, data.Failures().size());
  const SChartFailure& missing = data.Failures()[0];
  EXPECT_EQ(d4, missing.path);
  EXPECT_EQ("s1", missing.element);
  EXPECT_TRUE(missing.missing);
  EXPECT_EQ(KVOODB_ERROR_NAME_NOT_FOUND, missing.code);
  EXPECT_EQ(Message("Error retrieving s1 data: ", KVOODB_ERROR_NAME_NOT_FOUND), missing.message);

  // Files out of date order still give a series in time order.
  CChartData reversed;
  reversed.Read({d4, d3}, {"L1"});
  reversed.Series(0, "Volume", points);
  ASSERT_EQ(8640u, points.size());
  EXPECT_EQ(ChartTime(2025, 3, 3), points.front().t);
  for (size_t i = 1; i < points.size(); ++i) ASSERT_LT(points[i - 1].t, points[i].t);
}

TEST(ChartData, AFileThatFailsGivesTheDialogsMessageAndTheOtherFilesAreRead) {
  CTempDir dir;
  const std::string d3 = WriteDay(dir, "D3", 3, 4320, {kL1});
  const std::string d4 = WriteDay(dir, "D4", 4, 4320, {kL1});
  struct SCase {
    const char* what;
    std::string path;
    std::string element;  // "" for the whole file
    DWORD code;           // 0: the failure's own code is checked against the prefix
    std::string message;  // expected text; prefix only when code is 0 and text is ""
  };
  const std::string notThere = dir.File("NOT_THERE.DAT");
  kvtest::WriteText(dir.File("TEXT.DAT"), "not a database\r\n");
  const SCase cases[] = {
      {"no such file", notThere, "", 0, "Error opening KVOODB file: "},
      {"not a database", dir.File("TEXT.DAT"), "", 0, "Error opening KVOODB file: "},
      {"no start time", WriteDay(dir, "NODATE", 5, 4320, {kL1}, {{6, " 03/xx/2025 00:00:00.00"}}),
       "", 0, "Error retrieving data start time of KVOODB file: "},
      {"5-minute file", WriteDay(dir, "FIVE", 5, 288, {kL1}), "L1", 0,
       "File mismatch error: Number of columns in file (288) does not match that expected for "
       "20-second loop (4320)"},
      {"records too small", WriteDay(dir, "SMALL", 5, 4320, {{"L1", Loop20S, 2}}), "L1",
       ERROR_INVALID_DATA, Message("Error retrieving L1 data: ", ERROR_INVALID_DATA)},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    CChartData data;
    data.Read({d3, c.path, d4}, {"L1"});
    ASSERT_EQ(1u, data.Failures().size());
    const SChartFailure& failure = data.Failures()[0];
    EXPECT_EQ(c.path, failure.path);
    EXPECT_EQ(c.element, failure.element);
    EXPECT_FALSE(failure.missing);
    if (c.code != 0) {
      EXPECT_EQ(c.code, failure.code);
      EXPECT_EQ(c.message, failure.message);
    } else if (c.element.empty()) {
      EXPECT_NE(0u, failure.code);
      // The system's text, then what failed where the opening says so.
      const std::string expected = Message(c.message.c_str(), failure.code);
      EXPECT_EQ(0u, failure.message.rfind(expected, 0)) << failure.message;
    } else {
      EXPECT_EQ(c.message, failure.message);
    }
    // The files around it are drawn: two whole days that follow each other.
    std::vector<SChartPoint> points;
    data.Series(0, "Volume", points);
    ASSERT_EQ(8640u, points.size());
    EXPECT_EQ(ChartTime(2025, 3, 4), points[4320].t);
  }
}

TEST(ChartData, ValuesAreInTheUnitsOfTheCsvLine) {
  CTempDir dir;
  struct SCase {
    SEl element;
    uint32_t columns;
    const char* field;
    int column;  // among the type's fields
    double scale;
    const char* unit;
  };
  const SCase cases[] = {
      {{"A", Loop5M, 3}, 288, "Occupancy", 1, 0.1, "%"},
      {{"A", Station5M, 4}, 288, "#Loops", 3, 1, ""},
      {{"A", Segment5M, 7}, 288, "Travel Time", 0, 1, "s"},
      {{"A", SpeedTrap5M, 7}, 288, "Length", 1, 0.1, ""},
      {{"A", SpeedTrap20S, 6}, 4320, "Speed", 0, 0.1, ""},
      {{"A", MeteredLane20S, 2}, 4320, "Rate", 0, 0.1, ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string path = WriteDay(dir, c.field, 3, c.columns, {c.element});
    CChartData data;
    data.Read({path}, {"A"});
    EXPECT_EQ(c.field, CChartData::TypeFields(TrafficTypeIndex(c.element.type))[c.column]);
    EXPECT_STREQ(c.unit, CChartData::FieldUnit(c.field));
    std::vector<SChartPoint> points;
    data.Series(0, c.field, points);
    ASSERT_EQ(c.columns, points.size());
    for (uint32_t slot = 0; slot < c.columns; ++slot) {
      const uint16_t raw = PatternField(0, c.element.type, c.element.recordSize, slot, c.column);
      ASSERT_DOUBLE_EQ(raw * c.scale, points[slot].v) << slot;
    }
    // A field the type does not have gives no points.
    data.Series(0, "No Such Field", points);
    EXPECT_TRUE(points.empty());
  }
}

TEST(ChartData, TheDefaultIsTheFirstFieldEveryElementReadShares) {
  CTempDir dir;
  struct SCase {
    std::vector<SEl> inFile;
    std::vector<std::string> chosen;  // a name not in the file has no say
    uint32_t columns;
    const char* firstField;
    const char* defaultField;
  };
  const SCase cases[] = {
      {{{"L", Loop20S, 3}, {"S", Station20S, 3}}, {"L", "S"}, 4320, "Volume", "Volume"},
      {{{"T", SpeedTrap5M, 7}, {"L", Loop5M, 3}}, {"T", "L"}, 288, "Speed", "#Periods"},
      {{{"T", SpeedTrap20S, 6}, {"M", MeteredLane20S, 2}}, {"T", "M"}, 4320, "Speed", "Speed"},
      {{{"M", MeteredLane20S, 2}}, {"X", "M"}, 4320, "Rate", "Rate"},
      {{{"G", Segment5M, 7}, {"H", SmallSegment5M, 4}},
       {"H", "G"},
       288,
       "Travel Time",
       "Travel Time"},
  };
  int n = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.defaultField);
    const std::string path = WriteDay(dir, "F" + std::to_string(n++), 3, c.columns, c.inFile);
    CChartData data;
    data.Read({path}, c.chosen);
    ASSERT_FALSE(data.Fields().empty());
    EXPECT_EQ(c.firstField, data.Fields()[0]);
    ASSERT_GE(data.DefaultField(), 0);
    EXPECT_EQ(c.defaultField, data.Fields()[static_cast<size_t>(data.DefaultField())]);
  }
  // Nothing read: no field at all.
  CChartData none;
  none.Read({dir.File("NONE.DAT")}, {"L"});
  EXPECT_TRUE(none.Fields().empty());
  EXPECT_EQ(-1, none.DefaultField());
  EXPECT_EQ("", none.DateRangeText());
}

TEST(ChartData, ThinningKeepsEveryPeakDipAndBreak) {
  std::vector<SChartPoint> points;
  const double nan = std::nan("");
  for (int i = 0; i < 100000; ++i) points.push_back({double(i), 10.0 + i % 7});
  points[31234].v = 500;
  points[77777].v = -50;
  points[50000].v = nan;
  std::vector<SChartPoint> thin;
  DownsampleMinMax(points.data(), points.size(), 0, 100000, 200, thin);
  EXPECT_LE(thin.size(), 2u * 200 + 5);
  int breaks = 0;
  bool peak = false, dip = false;
  std::vector<double> ends;  // the stretches' first and last times
  for (size_t i = 0; i < thin.size(); ++i) {
    const SChartPoint& p = thin[i];
    if (i > 0) {
      ASSERT_LE(thin[i - 1].t, p.t);
    }
    if (std::isnan(p.v)) {
      ++breaks;
      EXPECT_EQ(50000, p.t);
      continue;
    }
    // Every point kept is a point of the series.
    ASSERT_EQ(points[static_cast<size_t>(p.t)].v, p.v);
    if (p.t == 0 || p.t == 49999 || p.t == 50001 || p.t == 99999) ends.push_back(p.t);
    peak = peak || (p.t == 31234 && p.v == 500);
    dip = dip || (p.t == 77777 && p.v == -50);
  }
  EXPECT_EQ(1, breaks);
  EXPECT_EQ((std::vector<double>{0, 49999, 50001, 99999}), ends);
  EXPECT_TRUE(peak);
  EXPECT_TRUE(dip);

  // Few enough points are kept as they are.
  DownsampleMinMax(points.data(), 400, 0, 400, 200, thin);
  ASSERT_EQ(400u, thin.size());
  EXPECT_EQ(points[399].v, thin[399].v);
}

TEST(ChartData, DatesAndTimeAxisTicks) {
  struct SDate {
    int year, month, day;
  };
  for (const SDate& d : {SDate{1970, 1, 1}, SDate{2000, 2, 29}, SDate{2025, 3, 3},
                         SDate{2100, 3, 1}, SDate{1969, 12, 31}}) {
    int year, month, day;
    double second;
    ChartDate(ChartTime(d.year, d.month, d.day, 13, 20, 40.5), year, month, day, second);
    EXPECT_EQ(d.year, year);
    EXPECT_EQ(d.month, month);
    EXPECT_EQ(d.day, day);
    EXPECT_DOUBLE_EQ(13 * 3600 + 20 * 60 + 40.5, second);
  }

  struct STicks {
    double t0, t1;
    int maxTicks;
    std::vector<std::string> labels;
  };
  const double mar3 = ChartTime(2025, 3, 3);
  const STicks cases[] = {
      {mar3,
       mar3 + 86400,
       10,
       {"3/3", "3/3 03:00", "3/3 06:00", "3/3 09:00", "3/3 12:00", "3/3 15:00", "3/3 18:00",
        "3/3 21:00", "3/4"}},
      {mar3 + 5400,
       mar3 + 3 * 86400,
       6,
       {"3/3 12:00", "3/4", "3/4 12:00", "3/5", "3/5 12:00", "3/6"}},
      {mar3, mar3 + 31 * 86400, 10, {"3/3", "3/10", "3/17", "3/24", "3/31"}},
  };
  for (const STicks& c : cases) {
    std::vector<std::string> labels;
    double previous = -1e300;
    for (const SChartTick& tick : TimeTicks(c.t0, c.t1, c.maxTicks)) {
      labels.push_back(tick.label);
      EXPECT_LT(previous, tick.t);
      previous = tick.t;
    }
    EXPECT_EQ(c.labels, labels);
  }
}

TEST(ChartData, ReadingStopsWhenCancelledFromAnotherThread) {
  CTempDir dir;
  const std::string day = WriteDay(dir, "D3", 3, 4320, {kL1});
  const std::vector<std::string> files(300, day);
  CChartData data;
  std::thread reader([&] { data.Read(files, {"L1"}); });
  data.Cancel();
  reader.join();
  EXPECT_LT(data.Days(0).size(), files.size());

  // Cancelled before it starts: nothing is read.
  CChartData early;
  early.Cancel();
  early.Read(files, {"L1"});
  EXPECT_TRUE(early.Days(0).empty());
}

}  // namespace
