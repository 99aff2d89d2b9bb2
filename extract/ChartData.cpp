// The chart's data: day files read through the database class, records
// decoded by the CSV's decoders, series with breaks, thinned for drawing.
#include "extract/ChartData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "db/KVOO.h"
#include "db/KVOODB.h"
#include "extract/CsvFormat.h"
#include "extract/TrafficRecord.h"
#include "lib/CivilDate.h"
#include "lib/ErrorText.h"
#include "lib/Str.h"
#include "lib/Stream.h"

namespace {

// Every day counts as exactly 86400 seconds in both directions, so ChartDate gives back the date
// and time that ChartTime was given.
constexpr double kSecondsPerDay = 86400.0;
// The value of a break point: Series puts it between days that do not follow each other, and
// DownsampleMinMax finds it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The box's text for `code` behind `prefix`, as the error box builds it.
std::string ErrorMessage(const std::string& prefix, DWORD code) {
  CStrA text;
  text = prefix.c_str();
  AppendErrorText(text, code);
  return text.GetText();
}

// The value a field's raw number stands for, in the unit of the CSV line.
double FieldValue(TrafficFieldKind kind, uint16_t raw) {
  // Tenths and percent fields hold tenths, so a raw 123 becomes 12.3; counts and travel times are
  // returned as stored.
  switch (kind) {
    case kTenthsField:
    case kPercentField:
      return raw / 10.0;
    case kCountField:
    case kTravelTimeField:
      break;
  }
  return raw;
}

// The index of `field` among the fields of the type at `typeIndex`, or -1.
int FieldIndex(int typeIndex, const std::string& field) {
  // The header line is parsed again on every call, and Series and DefaultField call this for each
  // day.
  const std::vector<std::string> fields = CChartData::TypeFields(typeIndex);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == field) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

double ChartTime(int year, int month, int day, int hour, int minute, double second) {
  return static_cast<double>(DaysFromCivil(year, month, day)) * kSecondsPerDay + hour * 3600.0 +
         minute * 60.0 + second;
}

void ChartDate(double t, int& year, int& month, int& day, double& secondOfDay) {
  // floor rather than truncation, so a time before 1970 falls in the day before with a secondOfDay
  // that is not negative: t = -1 gives days = -1 and secondOfDay = 86399.
  const double days = std::floor(t / kSecondsPerDay);
  secondOfDay = t - days * kSecondsPerDay;
  // Days since 1970-01-01 to a date, counting years from March so that a
  // leap day ends its year.
  const int64_t z = static_cast<int64_t>(days) + 719468;
  // Eras are 400-year blocks of 146097 days; subtracting 146096 from a negative z makes the
  // division round down. Trace t = 0: z = 719468, era = 4, dayOfEra = 135080.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  // Subtracting one day per 1460 (four years) and per 146096, and adding one per 36524 (a
  // century), removes leap days so that dividing by 365 gives whole years: 135080 gives yearOfEra
  // 369 and dayOfYear 306.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months counted from March as 0, with 153 days in each five months: dayOfYear 306 gives mp 10
  // and day 1.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  // mp 10 and 11 are January and February, which belong to the next civil year; here month 1, year
  // 369 + 1600 + 1 = 1970.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

std::vector<std::string> CChartData::TypeFields(int typeIndex) {
  std::vector<std::string> fields;
  if (typeIndex < 0 || typeIndex >= kTrafficTypeCount) return fields;
  // "Name,Type,Date,Time,Volume,ScanCnt,Flag\r\n": the columns after Time.
  const std::string header(CsvHeaderLine(typeIndex), CsvHeaderLineLength(typeIndex) - 2);
  size_t begin = 0;
  int column = 0;
  // begin <= size, so a field after a final comma is still taken, even if empty. Columns 0 to 3
  // (Name, Type, Date, Time) are skipped.
  while (begin <= header.size()) {
    size_t end = header.find(',', begin);
    if (end == std::string::npos) end = header.size();
    if (column >= 4) fields.push_back(header.substr(begin, end - begin));
    ++column;
    begin = end + 1;
  }
  return fields;
}

const char* CChartData::FieldUnit(const std::string& field) {
  if (field == "Occupancy") return "%";
  if (field == "Travel Time") return "s";
  return "";
}

void CChartData::Read(const std::vector<std::string>& files,
                      const std::vector<std::string>& elements) {
  m_Files = files;
  m_Elements = elements;
  m_Fields.clear();
  m_Failures.clear();
  // One list per element, even for an element that is never read, so m_Days[e] stays in step with
  // Elements().
  m_Days.assign(elements.size(), {});
  m_dStart = 0;
  m_dEnd = 0;

  // One database object is opened and closed for each file in turn; dayData and line are buffers
  // that every element reuses.
  CKVOODB database;
  CStream dayData;
  CStrA line;
  bool any = false;
  for (size_t f = 0; f < files.size(); ++f) {
    // Cancel is checked only between files, so the file being read is always finished.
    if (m_bCancel.load(std::memory_order_relaxed)) break;
    const std::string& path = files[f];
    DWORD code = database.Open(path.c_str(), FixedRead);
    if (code != 0) {
      // An empty element name marks a failure of the whole file; the next file is tried.
      m_Failures.push_back({path, "", code, ErrorMessage("Error opening KVOODB file: ", code)});
      continue;
    }
    KvoodbTime date{};
    code = database.GetTimeField(FieldDataStartTime, date);
    if (code != 0) {
      m_Failures.push_back(
          {path, "", code,
           ErrorMessage("Error retrieving data start time of KVOODB file: ", code)});
      database.Close();
      continue;
    }
    const double start = ChartTime(date.wYear, date.wMonth, date.wDay, date.wHour, date.wMinute,
                                   date.wSecond + date.wMilliseconds / 1000.0);
    const uint32_t columns = database.columnCount;
    for (size_t e = 0; e < elements.size(); ++e) {
      const std::string& name = elements[e];
      const std::string prefix = "Error retrieving " + name + " data: ";
      dayData.Reset();
      // Reads the `columns` records of the day, starting at record 0.
      code = database.ReadElementData(dayData, name.c_str(), 0, static_cast<int32_t>(columns));
      // The entry gives the type and record size; a successful read whose name then cannot be
      // found counts as not found.
      const CKVOO* entry = code == 0 ? database.FindName(name.c_str()) : nullptr;
      if (code == 0 && entry == nullptr) code = KVOODB_ERROR_NAME_NOT_FOUND;
      if (code != 0) {
        SChartFailure failure{path, name, code, ErrorMessage(prefix, code)};
        failure.missing = code == KVOODB_ERROR_NAME_NOT_FOUND;
        m_Failures.push_back(failure);
        continue;
      }
      const int typeIndex = TrafficTypeIndex(entry->type);
      if (typeIndex < 0) {
        SChartFailure failure{path, name, 0, "Unknown VXM Data Type"};
        failure.missing = true;
        m_Failures.push_back(failure);
        continue;
      }
      const STrafficType& type = g_TrafficTypes[typeIndex];
      // A slot count that differs from the type's gives the type's own message, with code 0.
      if (columns != type.slotsPerDay) {
        line.Format(type.mismatchText, static_cast<int>(columns));
        m_Failures.push_back({path, name, 0, line.GetText()});
        continue;
      }
      // This also keeps recordSize from being 0 in the divisions below.
      if (entry->recordSize < type.recordBytes) {
        // Records too small for the type's layout (or of size 0).
        m_Failures.push_back(
            {path, name, ERROR_INVALID_DATA, ErrorMessage(prefix, ERROR_INVALID_DATA)});
        continue;
      }
      SChartDay day;
      day.file = static_cast<int>(f);
      day.typeIndex = typeIndex;
      day.start = start;
      day.recordSize = entry->recordSize;
      // Capped by both the bytes read and the slot count: 288 columns of 40-byte records from
      // 11520 bytes gives 288 records. A shorter read makes the day end sooner.
      const size_t records =
          std::min<size_t>(static_cast<size_t>(dayData.GetCount()) / entry->recordSize, columns);
      day.records.assign(dayData.GetBuffer(), dayData.GetBuffer() + records * entry->recordSize);
      const double end = start + static_cast<double>(records) * type.slotSeconds;
      // The first day sets both ends; later days only widen the span.
      if (!any || start < m_dStart) m_dStart = start;
      if (!any || end > m_dEnd) m_dEnd = end;
      any = true;
      m_Days[e].push_back(std::move(day));
    }
    database.Close();
  }

  for (std::vector<SChartDay>& days : m_Days) {
    // Stable, so days with the same start keep their file order.
    std::stable_sort(days.begin(), days.end(),
                     [](const SChartDay& a, const SChartDay& b) { return a.start < b.start; });
    int lastType = -1;
    for (const SChartDay& day : days) {
      // Days of the type just seen are skipped, since they add no new field.
      if (day.typeIndex == lastType) continue;
      lastType = day.typeIndex;
      for (const std::string& field : TypeFields(day.typeIndex)) {
        if (std::find(m_Fields.begin(), m_Fields.end(), field) == m_Fields.end()) {
          m_Fields.push_back(field);
        }
      }
    }
  }
}

// Goes through the fields in order and returns the first one that each element with days has in at
// least one of its days.
int CChartData::DefaultField() const {
  if (m_Fields.empty()) return -1;
  for (size_t i = 0; i < m_Fields.size(); ++i) {
    bool shared = true;
    for (const std::vector<SChartDay>& days : m_Days) {
      if (days.empty()) continue;  // an element read from no file has no say
      bool has = false;
      for (const SChartDay& day : days) {
        if (FieldIndex(day.typeIndex, m_Fields[i]) >= 0) {
          has = true;
          break;
        }
      }
      if (!has) {
        shared = false;
        break;
      }
    }
    if (shared) return static_cast<int>(i);
  }
  return 0;
}

std::string CChartData::DateRangeText() const {
  // Covers both nothing read (both 0) and an empty span.
  if (m_dEnd <= m_dStart) return "";
  int y0, m0, d0, y1, m1, d1;
  double s0, s1;
  ChartDate(m_dStart, y0, m0, d0, s0);
  // The last day is the one in which the last slot begins.
  ChartDate(std::max(m_dStart, m_dEnd - 1), y1, m1, d1, s1);
  char text[80];
  if (y0 == y1 && m0 == m1 && d0 == d1) {
    std::snprintf(text, sizeof text, "%d/%d/%d", m0, d0, y0);
  } else {
    std::snprintf(text, sizeof text, "%d/%d/%d to %d/%d/%d", m0, d0, y0, m1, d1, y1);
  }
  return text;
}

void CChartData::Series(size_t element, const std::string& field,
                        std::vector<SChartPoint>& out) const {
  out.clear();
  if (element >= m_Days.size()) return;
  const std::vector<SChartDay>& days = m_Days[element];
  size_t total = 0;
  // One point per record, plus room for one break before each day.
  for (const SChartDay& day : days) total += day.records.size() / day.recordSize + 1;
  out.reserve(total);

  bool first = true;
  double expected = 0;  // where the next slot would begin if days followed each other
  uint16_t values[kMaxTrafficFields];
  for (const SChartDay& day : days) {
    const int index = FieldIndex(day.typeIndex, field);
    if (index < 0) continue;
    const STrafficType& type = g_TrafficTypes[day.typeIndex];
    const TrafficFieldKind kind = kTrafficFieldKinds[day.typeIndex].kind[index];
    const double slot = type.slotSeconds;
    // A day that starts more than 1 ms away from where the last one ended gets a break at that
    // end. Example: 288 slots of 300 s end at 86400, and the next day starts at 172800. A day
    // skipped for lacking the field leaves `expected` unchanged, so it gives a break too.
    if (!first && std::fabs(day.start - expected) > 1e-3) out.push_back({expected, kNaN});
    first = false;
    const size_t records = day.records.size() / day.recordSize;
    const uint8_t* record = day.records.data();
    for (size_t s = 0; s < records; ++s, record += day.recordSize) {
      DecodeTrafficFields(day.typeIndex, record, values);
      out.push_back({day.start + static_cast<double>(s) * slot, FieldValue(kind, values[index])});
    }
    expected = day.start + static_cast<double>(records) * slot;
  }
}

void DownsampleMinMax(const SChartPoint* points, size_t count, double t0, double t1, int columns,
                      std::vector<SChartPoint>& out) {
  out.clear();
  // With 1000 columns, up to 2000 points are copied unchanged, as is everything when the span is
  // empty or inverted.
  if (columns <= 0 || !(t1 > t0) || count <= 2 * static_cast<size_t>(columns)) {
    out.assign(points, points + count);
    return;
  }
  const double width = (t1 - t0) / columns;
  // The column of a time; times far outside the span share the end columns.
  auto columnOf = [&](double t) -> int64_t {
    // The column is clamped to -1..columns, so all times before t0 share column -1 and all times
    // after t1 share column `columns`.
    const double c = std::floor((t - t0) / width);
    if (c < -1) return -1;
    if (c > columns) return columns;
    return static_cast<int64_t>(c);
  };
  out.reserve(4 * static_cast<size_t>(columns) + 16);
  // Every stretch between breaks keeps its first and last point, so that a
  // line begins and ends exactly where its data does.
  size_t emitted = count;  // index of the last point put out; count: none
  auto emit = [&](size_t i) {
    // Indices already put out, or earlier ones, are ignored. A stretch's first point that is also
    // a column extreme appears once, and the output stays in time order.
    if (emitted != count && i <= emitted) return;
    out.push_back(points[i]);
    emitted = i;
  };
  bool have = false;
  int64_t column = 0;
  size_t lowest = 0, highest = 0;
  auto flush = [&]() {
    if (!have) return;
    // The lower index goes first, so a column's minimum and maximum come out in time order.
    emit(std::min(lowest, highest));
    emit(std::max(lowest, highest));
    have = false;
  };
  bool stretchStart = true;
  for (size_t i = 0; i < count; ++i) {
    const SChartPoint& p = points[i];
    // A NaN flushes the open column, puts out the stretch's last point and then the NaN. When no
    // stretch is open (a leading NaN or a second NaN in a row), the NaN is dropped.
    if (std::isnan(p.v)) {
      flush();
      if (!stretchStart) {
        emit(i - 1);
        out.push_back(p);
        emitted = i;
      }
      stretchStart = true;
      continue;
    }
    if (stretchStart) {
      emit(i);
      stretchStart = false;
    }
    const int64_t c = columnOf(p.t);
    // Moving into a new column puts out the old column's extremes.
    if (have && c != column) flush();
    if (!have) {
      have = true;
      column = c;
      lowest = highest = i;
      continue;
    }
    if (p.v < points[lowest].v) lowest = i;
    if (p.v > points[highest].v) highest = i;
  }
  flush();
  // Closes the final stretch with its last point.
  if (!stretchStart) emit(count - 1);
}

std::vector<SChartTick> TimeTicks(double t0, double t1, int maxTicks) {
  std::vector<SChartTick> ticks;
  if (!(t1 > t0) || maxTicks < 1) return ticks;
  static const double kSteps[] = {3600, 7200, 10800, 21600, 43200, 86400, 172800, 604800};
  double step = 0;
  for (double candidate : kSteps) {
    // Takes the first step whose tick count fits: a 2-day span with maxTicks 10 rejects 1 h (49),
    // 2 h (25) and 3 h (17), and takes 6 h (9).
    if (std::floor((t1 - t0) / candidate) + 1 <= maxTicks) {
      step = candidate;
      break;
    }
  }
  if (step == 0) {
    // Whole weeks, as many as it takes.
    step = 604800 * std::ceil((t1 - t0) / 604800 / maxTicks);
  }
  // Hours are counted from midnight, days from the first midnight.
  const double align = step < kSecondsPerDay ? step : kSecondsPerDay;
  // The -1e-9 keeps a t0 that lies on a boundary, within rounding, as the first tick; the +1e-6
  // below likewise keeps t1.
  double t = std::ceil(t0 / align - 1e-9) * align;
  for (; t <= t1 + 1e-6; t += step) {
    int year, month, day;
    double second;
    ChartDate(t, year, month, day, second);
    char label[32];
    // Rounding to minutes makes a time such as 21599.9999 s read 06:00.
    const int minutes = static_cast<int>(std::lround(second / 60));
    if (minutes == 0) {
      std::snprintf(label, sizeof label, "%d/%d", month, day);
    } else {
      std::snprintf(label, sizeof label, "%d/%d %02d:%02d", month, day, minutes / 60, minutes % 60);
    }
    ticks.push_back({t, label});
  }
  return ticks;
}
