#pragma once
// The sample archive: a few days of believable traffic data in KVOODB
// databases, for trying the tool and for tests. Every one of the nine traffic
// types appears, with values that follow a daily traffic curve (a quiet night,
// a morning and an evening rush hour, a busy midday); the databases come in
// both organisations (FIXED, EXPAND) and both formats (NG1, NG2), with
// 5-minute (288 slots) and 20-second (4320 slots) days.
//
// The records are a pure function of the database, the element and the slot
// (a fixed pseudo-random sequence adds the noise), so two archives hold the
// same records; only the creation and write times in the headers differ.
//
// Thread safety: the functions keep no state; different folders may be
// written from different threads.

#include <cstdint>

#include "lib/Str.h"
#include "port/Port.h"

// One database of the archive.
struct SSampleDatabase {
  const char* baseName;  // file name without extension
  WORD year, month, day;
  bool twentySeconds;  // 4320 slots of 20 seconds, else 288 of 5 minutes
  bool expand;         // EXPAND organisation, else FIXED
  int32_t format;      // DbFormat: NG1 or NG2
};

// One element of the archive: the 5-minute databases hold the elements of the
// five 5-minute types, the 20-second ones those of the four 20-second types.
struct SSampleElement {
  const char* name;
  uint16_t type;        // TrafficType code
  uint16_t recordSize;  // the type's record bytes
  uint16_t lanes;       // lanes the element covers
  uint16_t peakShare;   // percent of a lane's capacity reached at the peaks
};

extern const SSampleDatabase g_SampleDatabases[];
extern const int g_SampleDatabaseCount;
extern const SSampleElement g_SampleElements[];
extern const int g_SampleElementCount;

// Demand at `hour` (0 to 24) of a weekday, as a share of capacity: about
// 0.05 at night, near 1 in the rush hours around 7:45 and 17:15.
double SampleDemand(double hour);

// Whether `element` belongs in `database` (its slot length matches).
bool SampleElementFits(const SSampleElement& element, const SSampleDatabase& database);

// The record of `element` in slot `slot` of `database` (recordSize bytes).
void SampleRecord(const SSampleDatabase& database, const SSampleElement& element, uint32_t slot,
                  uint8_t* record);

// Writes one database into `folder` (an existing folder; a file of the same
// name is replaced): header with the day's Data Start and End Time, the
// elements that fit, a whole day of records each. 0 or the first error
// (creating, or writing: a full disk is reported).
DWORD WriteSampleDatabase(const char* folder, const SSampleDatabase& database);

// Writes every database of the archive into `folder`; stops at the first
// failure and returns its code, with the database's .DAT path in
// `failedPath` when given.
DWORD WriteSampleArchive(const char* folder, CStrA* failedPath = nullptr);

// The path of a database's .DAT in `folder`.
CStrA SampleDatabasePath(const char* folder, const SSampleDatabase& database);
