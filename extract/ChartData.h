#pragma once
// The data behind the chart window: for chosen day files (in the dialog's
// order) and element names, each element's values of one field over all the
// days, read through the database class and decoded by the same record
// decoders as the CSV lines.
//
// Time. A point's time is wall-clock seconds: the file's data start time
// (local time as the header gives it) counted from 1 January 1970 as if
// every day had 86400 seconds, plus the slot's offset. No time zone or
// summer time enters, so days follow each other evenly and a slot's time
// reads back as the clock time the CSV line writes.
//
// Gaps. A series holds one point per slot of every day the element was read
// from, in time order. Where two days do not follow each other directly (a
// day without a chosen file, a file that failed, a file without the
// element, or of a type without the field) the series has a break: a point
// whose value is NaN. A missing day is never drawn as zeros.
//
// Fields are named as the CSV header lines name the columns after Time
// ("Volume", "Occupancy", "Speed", "Travel Time", ...). Values are in the
// unit the CSV line writes: counts as counts, tenths as decimals, occupancy
// in percent, travel times in seconds.
//
// Failures are kept with the message text the main dialog's error box shows
// for them ("Error opening KVOODB file: " and the text for the code, with
// the file's path as caption).
//
// Thread safety: Read runs on any one thread (the chart window's worker);
// afterwards the const operations may be called from several threads at
// once. Cancel may be called from any thread during Read.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "port/Port.h"

struct SChartPoint {
  double t;  // wall-clock seconds since 1 January 1970
  double v;  // value; NaN is a break in the line
};

// A file or element that could not be read, as the dialog would show it.
struct SChartFailure {
  std::string path;     // the file's path: the error box's caption
  std::string element;  // the element's name, empty for a failure of the whole file
  DWORD code = 0;       // the error code; 0 for a message of its own (column mismatch)
  std::string message;  // the box's text: the prefix followed by the text for the code
  // The element is not in this file (or is of a type the extraction does
  // not know): its day is a gap; the window notes it without an error box.
  bool missing = false;
};

// One element's records of one day as read.
struct SChartDay {
  int file = 0;       // index into the files
  int typeIndex = 0;  // index into g_TrafficTypes
  double start = 0;   // wall-clock seconds of slot 0
  uint32_t recordSize = 0;
  std::vector<uint8_t> records;
};

class CChartData {
 public:
  // Reads every element's day from every file, files in the given order,
  // the elements looked up by name (without regard to case) in each file.
  // Nothing is thrown; what failed is in Failures(). A previous reading is
  // forgotten first.
  void Read(const std::vector<std::string>& files, const std::vector<std::string>& elements);
  // Makes a running Read stop after the file it is reading (any thread).
  void Cancel() { m_bCancel.store(true, std::memory_order_relaxed); }

  const std::vector<std::string>& Files() const { return m_Files; }
  const std::vector<std::string>& Elements() const { return m_Elements; }
  // The fields of the types read, each once: the header line's columns after
  // Time, element by element in the given order, each element's types in
  // file order.
  const std::vector<std::string>& Fields() const { return m_Fields; }
  // The index in Fields() of the first field that every element read (from
  // at least one file) has; 0 when they share none; -1 without fields.
  int DefaultField() const;
  const std::vector<SChartFailure>& Failures() const { return m_Failures; }
  // The days read of element `element` (index into Elements()), in time order.
  const std::vector<SChartDay>& Days(size_t element) const { return m_Days[element]; }

  // The span of the days read: the first day's start to the last day's end
  // (wall-clock seconds); both 0 when nothing was read.
  double StartTime() const { return m_dStart; }
  double EndTime() const { return m_dEnd; }
  // "3/3/2025" or "3/3/2025 to 3/5/2025" (month/day/year as on the CSV
  // lines) for the days read; "" when nothing was read.
  std::string DateRangeText() const;

  // The series of `field` of element `element`: one point per slot of each
  // day whose type has the field, in time order, with a NaN point where the
  // days do not follow each other directly. Empty when no day has the field.
  void Series(size_t element, const std::string& field, std::vector<SChartPoint>& out) const;

  // The unit of a field's values: "%" for Occupancy, "s" for Travel Time,
  // "" for the others.
  static const char* FieldUnit(const std::string& field);
  // The field names of the type at `typeIndex`, as its header line names them.
  static std::vector<std::string> TypeFields(int typeIndex);

 private:
  std::vector<std::string> m_Files;
  std::vector<std::string> m_Elements;
  std::vector<std::string> m_Fields;
  std::vector<SChartFailure> m_Failures;
  std::vector<std::vector<SChartDay>> m_Days;  // per element
  double m_dStart = 0;
  double m_dEnd = 0;
  std::atomic<bool> m_bCancel{false};
};

// Wall-clock seconds of a date and time of day.
double ChartTime(int year, int month, int day, int hour = 0, int minute = 0, double second = 0);
// The date of wall-clock seconds `t`, and the seconds into that day.
void ChartDate(double t, int& year, int& month, int& day, double& secondOfDay);

// Thins `count` points for drawing `columns` pixel columns wide over the
// time span [t0, t1]: of the points that fall into one column it keeps the
// lowest and the highest (in their time order), so that every peak and dip
// stays visible at its place; the first and last point of every stretch
// between breaks are kept too. Breaks (NaN points) are kept, one for several
// in a row. Points outside the span keep their own columns at the ends.
// With no more than two points per column the points are copied unchanged.
void DownsampleMinMax(const SChartPoint* points, size_t count, double t0, double t1, int columns,
                      std::vector<SChartPoint>& out);

// Labelled ticks of a time axis over [t0, t1]: at whole hours (1, 2, 3, 6,
// 12) or days (1, 2, 7), the smallest step that gives no more than
// `maxTicks`. A tick at midnight reads "3/4", others "3/4 06:00": every label
// is different.
struct SChartTick {
  double t;
  std::string label;
};
std::vector<SChartTick> TimeTicks(double t0, double t1, int maxTicks);
