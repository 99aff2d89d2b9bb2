// The sample archive: believable traffic days written through the database
// class, every record made by the encoders of the traffic types.
#include "extract/SampleArchive.h"

#include <cmath>
#include <cstring>

#include "db/KVOODB.h"
#include "extract/TrafficRecord.h"

// Builds a reproducible sample archive of traffic databases. For each day in g_SampleDatabases,
// WriteSampleDatabase creates a CKVOODB database holding the elements of g_SampleElements whose
// traffic type matches that database's slot length, then fills one record per slot of the day.
// SampleRecord makes each record: it takes a slot's demand from the SampleDemand time-of-day
// curve, scales it by a day factor and adds hashed noise keyed on date, element, type and slot,
// then turns the result into speed, occupancy and counts for the type's encoder. Because the noise
// is a pure hash, a rerun gives identical data. WriteSampleArchive writes the databases in table
// order and stops at the first failure.
const SSampleDatabase g_SampleDatabases[] = {
    {"20250303_5MIN", 2025, 3, 3, false, false, NG1},
    {"20250304_5MIN", 2025, 3, 4, false, true, NG2},
    {"20250305_5MIN", 2025, 3, 5, false, false, NG2},
    {"20250303_20SEC", 2025, 3, 3, true, true, NG1},
    {"20250304_20SEC", 2025, 3, 4, true, false, NG2},
    {"20250305_20SEC", 2025, 3, 5, true, true, NG2},
};
// The count comes from the array size, so a new row becomes one more database written by
// WriteSampleArchive.
const int g_SampleDatabaseCount = sizeof g_SampleDatabases / sizeof g_SampleDatabases[0];

// Elements are matched to a database by the slot length of their traffic type, not by position, so
// a name listed under both slot lengths is two separate elements.
const SSampleElement g_SampleElements[] = {
    // 5-minute elements.
    {"L101", Loop5M, 3, 1, 95},
    {"L102", Loop5M, 3, 1, 100},
    {"L103", Loop5M, 3, 1, 85},
    {"L104", Loop5M, 3, 1, 70},
    {"STN10", Station5M, 4, 3, 95},
    {"STN11", Station5M, 4, 2, 90},
    {"ST201", SpeedTrap5M, 7, 2, 95},
    {"ST202", SpeedTrap5M, 7, 3, 85},
    {"SEG_I5_N1", Segment5M, 7, 3, 95},
    {"SEG_I5_S1", Segment5M, 7, 3, 90},
    {"SSEG_R7", SmallSegment5M, 4, 2, 80},
    {"SSEG_R8", SmallSegment5M, 4, 1, 70},
    // 20-second elements.
    {"L101", Loop20S, 3, 1, 95},
    {"L102", Loop20S, 3, 1, 100},
    {"L103", Loop20S, 3, 1, 85},
    {"L104", Loop20S, 3, 1, 70},
    {"STN10", Station20S, 3, 3, 95},
    {"STN11", Station20S, 3, 2, 90},
    {"ST201", SpeedTrap20S, 6, 1, 95},
    {"ST202", SpeedTrap20S, 6, 1, 85},
    {"ML1", MeteredLane20S, 2, 1, 90},
    {"ML2", MeteredLane20S, 2, 1, 80},
    {"ML3", MeteredLane20S, 2, 1, 75},
};
const int g_SampleElementCount = sizeof g_SampleElements / sizeof g_SampleElements[0];

namespace {

// Vehicles one lane carries at capacity in a slot.
constexpr double kLaneCapacity5M = 170.0;
// 170 / 15 is about 11.3, so the 20-second capacity is the 5-minute capacity spread over its
// fifteen 20-second periods.
constexpr double kLaneCapacity20S = 11.3;
// Occupancy scans of a 20-second period (60 a second).
constexpr double kScansPer20S = 1200.0;

// A fixed pseudo-random number in [0, 1) for a key (SplitMix64).
double Noise(uint64_t key) {
  uint64_t z = key + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // The top 53 bits divided by 2^53 give a double in [0, 1) that never rounds up to 1, and equal
  // keys always give equal values.
  return static_cast<double>(z >> 11) / 9007199254740992.0;  // 2^53
}

uint16_t Clamp(double value, uint16_t maximum) {
  // The negated test also sends NaN to 0. Values at or above maximum saturate, and the cast
  // truncates, so 12.9 becomes 12.
  if (!(value > 0)) return 0;
  return value >= maximum ? maximum : static_cast<uint16_t>(value);
}

// A count whose mean is `mean`: the fraction is rounded up with its own
// probability, so that small means keep their average.
uint16_t Count(double mean, double u, uint16_t maximum) {
  // With mean 2.3, u at or above 0.7 gives 3 and anything lower gives 2, so 3 comes up 30 % of the
  // time and the average stays 2.3. Callers reuse u1 or u2 for several counts, so those counts
  // round together.
  return Clamp(std::floor(mean + u), maximum);
}

// Everything one slot of one element needs.
struct SSlot {
  double hour;       // middle of the slot
  double demand;     // share of the element's capacity, noise included
  double u1, u2;     // independent noise in [0, 1)
  double speed;      // mph
  double occupancy;  // share of time a loop is covered, 0 to 1
};

SSlot MakeSlot(const SSampleDatabase& database, const SSampleElement& element, uint32_t slot) {
  SSlot s;
  double slotHours = database.twentySeconds ? 20.0 / 3600.0 : 5.0 / 60.0;
  // Slot 90 of a 5-minute day is centred at 90.5 / 12 = 7.54 h. Slot 1395 of a 20-second day is
  // centred at 1395.5 / 180 = 7.75 h.
  s.hour = (slot + 0.5) * slotHours;
  uint64_t key = (uint64_t{database.year} * 10000 + database.month * 100u + database.day) << 32;
  for (const char* p = element.name; *p; ++p) key = key * 131 + static_cast<uint8_t>(*p);
  // The key carries the date in its high bits and folds in the element name, type and slot, so
  // each element and slot of each day draws its own noise. u1 and u2 reuse the same key with
  // different XOR masks.
  key = (key << 13) ^ (uint64_t{element.type} << 40) ^ slot;
  // The busier days of the week differ a little; the noise is smaller over
  // the longer slots.
  double dayFactor = 0.94 + 0.04 * (database.day % 3);
  double spread = database.twentySeconds ? 0.30 : 0.10;
  // At 7.75 h SampleDemand is 1.0. On day 4 (factor 0.98) an element with peakShare 95 gets 0.931
  // before noise, and the 5-minute spread moves that by at most 5 % either way.
  s.demand = SampleDemand(s.hour) * dayFactor * (element.peakShare / 100.0) *
             (1.0 + spread * (Noise(key) - 0.5));
  s.u1 = Noise(key ^ 0x5555);
  s.u2 = Noise(key ^ 0xAAAA);
  // Free flow near 64 mph; speeds fall once demand passes 55 % of capacity.
  double congestion = s.demand > 0.55 ? (s.demand - 0.55) / 0.45 : 0.0;
  // Demand 0.91 gives congestion 0.8 and a speed of 35.2 mph, plus or minus 1.5. Demand is not
  // capped after noise, so congestion can exceed 1, and the floor keeps speed at 12 or more.
  s.speed = 64.0 - 36.0 * congestion + 3.0 * (s.u2 - 0.5);
  if (s.speed < 12.0) s.speed = 12.0;
  // Occupancy rises gently with demand and quadratically with congestion: demand 0.91 gives 0.01 +
  // 0.0546 + 0.22 * 0.64 = 0.205.
  s.occupancy = 0.01 + 0.06 * s.demand + 0.22 * congestion * congestion;
  return s;
}

// Average vehicle length in feet: more trucks at night.
double Length(const SSlot& s) { return 17.5 + 4.0 * (1.0 - s.demand) + 1.0 * (s.u1 - 0.5); }

// Travel time in seconds of a segment of `miles` at the slot's speed.
double TravelTime(const SSlot& s, double miles) { return 3600.0 * miles / s.speed; }

double SegmentMiles(const SSampleElement& element) {
  size_t n = std::strlen(element.name);
  // Length depends only on the name's last character and ranges from 1.2 to 2.25 miles.
  // "SEG_I5_N1" ends in '1' (49 % 4 = 1), which gives 1.55 miles, about 87 s at 64 mph. The name
  // must not be empty.
  return 1.2 + 0.35 * (static_cast<uint8_t>(element.name[n - 1]) % 4);
}

}  // namespace

// Three Gaussian bumps sit over a floor of 0.05: a morning peak at 7:45, an evening peak at 17:15
// and a wide midday hump. At 7.75 h the sum is about 1.004 and is capped to 1.0; at 17.25 h it is
// about 0.96.
double SampleDemand(double hour) {
  auto bell = [hour](double centre, double width) {
    double x = (hour - centre) / width;
    return std::exp(-x * x);
  };
  double demand = 0.05 + 0.92 * bell(7.75, 1.1) + 0.88 * bell(17.25, 1.35) + 0.42 * bell(12.5, 3.0);
  return demand > 1.0 ? 1.0 : demand;
}

bool SampleElementFits(const SSampleElement& element, const SSampleDatabase& database) {
  const STrafficType* type = FindTrafficType(element.type);
  // An unknown type gives false. A known type fits when "its slots per day equal the 20-second
  // count" matches the database's twentySeconds flag.
  return type && (type->slotsPerDay == kSlotsPerDay20S) == database.twentySeconds;
}

void SampleRecord(const SSampleDatabase& database, const SSampleElement& element, uint32_t slot,
                  uint8_t* record) {
  // The caller's buffer must hold the element's recordSize bytes, which is the size the default
  // case clears.
  SSlot s = MakeSlot(database, element, slot);
  double lanes = element.lanes;
  // With 3 lanes at full demand volume5M is 510, above Loop5M's cap of 255, so busy loops report
  // 255.
  double volume5M = lanes * kLaneCapacity5M * s.demand;
  double volume20S = lanes * kLaneCapacity20S * s.demand;
  // Now and then a detector reports one 20-second period short.
  uint16_t periods = s.u2 < 0.02 ? 14 : 15;
  // Tenths are capped at 1023, so a speed above 102.3 mph or an occupancy above 102.3 % would
  // saturate.
  uint16_t occupancyTenths = Clamp(1000.0 * s.occupancy, 1023);
  uint16_t speedTenths = Clamp(10.0 * s.speed, 1023);
  uint16_t lengthTenths = Clamp(10.0 * Length(s), 1023);
  switch (element.type) {
    case Segment5M: {
      SSegment5M r = {};
      r.travelTime = Clamp(TravelTime(s, SegmentMiles(element)), 16383);
      r.lanes = element.lanes;
      r.trips = Count(0.08 * volume5M, s.u1, 4095);
      r.captureUps = Count(0.14 * volume5M, s.u2, 4095);
      r.captureDns = Count(0.13 * volume5M, s.u1, 4095);
      EncodeSegment5M(r, record);
      break;
    }
    case SmallSegment5M: {
      SSmallSegment5M r = {};
      r.travelTime = Clamp(TravelTime(s, SegmentMiles(element)), 16383);
      r.lanes = element.lanes;
      r.trips = Count(0.07 * volume5M, s.u1, 4095);
      EncodeSmallSegment5M(r, record);
      break;
    }
    case Loop5M: {
      SLoop5M r = {};
      r.periods = periods;
      r.occupancy = occupancyTenths;
      r.volume = Count(volume5M, s.u1, 255);
      EncodeLoop5M(r, record);
      break;
    }
    case Station5M: {
      SStation5M r = {};
      r.periods = periods;
      r.occupancy = occupancyTenths;
      r.loops = element.lanes;
      r.volume = Count(volume5M, s.u1, 4095);
      EncodeStation5M(r, record);
      break;
    }
    case SpeedTrap5M: {
      SSpeedTrap5M r = {};
      r.periods = periods;
      r.speed = speedTenths;
      r.length = lengthTenths;
      // Length classes: cars, vans, single-unit and combination trucks.
      double truckShare = 0.03 + 0.05 * (1.0 - s.demand);
      r.bin1 = Count((0.90 - truckShare) * volume5M, s.u1, 255);
      r.bin2 = Count(0.07 * volume5M, s.u2, 255);
      r.bin3 = Count(0.6 * truckShare * volume5M, s.u1, 127);
      r.bin4 = Count(0.4 * truckShare * volume5M, s.u2, 127);
      EncodeSpeedTrap5M(r, record);
      break;
    }
    case Loop20S: {
      SLoop20S r = {};
      r.volume = Count(volume20S, s.u1, 31);
      r.scanCnt = Count(kScansPer20S * s.occupancy, s.u2, 2047);
      EncodeLoop20S(r, record);
      break;
    }
    case Station20S: {
      SStation20S r = {};
      r.loops = element.lanes;
      r.volume = Count(volume20S, s.u1, 127);
      r.scanCnt = Count(kScansPer20S * s.occupancy, s.u2, 2047);
      EncodeStation20S(r, record);
      break;
    }
    case SpeedTrap20S: {
      SSpeedTrap20S r = {};
      r.speed = speedTenths;
      r.length = lengthTenths;
      double truckShare = 0.03 + 0.05 * (1.0 - s.demand);
      r.bin1 = Count((0.90 - truckShare) * volume20S, s.u1, 31);
      r.bin2 = Count(0.07 * volume20S, s.u2, 15);
      r.bin3 = Count(0.6 * truckShare * volume20S, s.u1, 15);
      r.bin4 = Count(0.4 * truckShare * volume20S, s.u2, 7);
      EncodeSpeedTrap20S(r, record);
      break;
    }
    case MeteredLane20S: {
      // Metered in the rush hours: a stricter rate the heavier the demand.
      SMeteredLane20S r = {};
      // Metering uses the slot centre, from 6:00 to 9:30 and from 15:30 to 19:00. Outside those
      // windows the record stays zero-initialised.
      bool metering = (s.hour >= 6.0 && s.hour < 9.5) || (s.hour >= 15.5 && s.hour < 19.0);
      if (metering) {
        r.sts = 1;
        // Before tenths, the rate is 14 minus 7 times demand, plus noise of up to half a unit
        // either way. That gives about 140 at zero demand and about 70 at demand 1.
        r.rate = Clamp(10.0 * (14.0 - 7.0 * s.demand + (s.u1 - 0.5)), 255);
        r.redViol = s.u2 < 0.02 ? 1 : 0;
      }
      EncodeMeteredLane20S(r, record);
      break;
    }
    default:
      std::memset(record, 0, element.recordSize);
      break;
  }
}

CStrA SampleDatabasePath(const char* folder, const SSampleDatabase& database) {
  CStrA path(folder);
  size_t length = std::strlen(folder);
  // A slash is added only when missing, so "out" and "out/" both give "out/20250303_5MIN.DAT". An
  // empty folder gives a leading slash. folder must not be null.
  if (length == 0 || folder[length - 1] != '/') path += "/";
  path += database.baseName;
  path += ".DAT";
  return path;
}

DWORD WriteSampleDatabase(const char* folder, const SSampleDatabase& database) {
  CObjArray<CKVOO> names;
  for (int i = 0; i < g_SampleElementCount; ++i) {
    const SSampleElement& e = g_SampleElements[i];
    // The write loop below applies the same filter, so the element list given to Create and the
    // data written follow the same order.
    if (!SampleElementFits(e, database)) continue;
    CKVOO element(e.name, e.type, e.recordSize);
    names.Add(&element);
  }
  uint32_t columns = database.twentySeconds ? kSlotsPerDay20S : kSlotsPerDay5M;
  CStrA title;
  title.Format("Sample traffic, %s data of %02u/%02u/%04u",
               database.twentySeconds ? "20-second" : "5-minute", database.month, database.day,
               database.year);
  CStrA path = SampleDatabasePath(folder, database);
  CKVOODB db;
  // The expand flag picks ExpandWrite or FixedWrite. If Create fails, the function returns at once
  // without calling Close.
  DWORD rc = db.Create(path.GetText(), database.expand ? ExpandWrite : FixedWrite, names, columns,
                       title.GetText(), 1, database.format);
  if (rc != 0) return rc;

  KvoodbTime start = {};
  start.wYear = database.year;
  start.wMonth = database.month;
  start.wDay = database.day;
  // The end time is 23:59:59.990 of the same day as the start.
  KvoodbTime end = start;
  end.wHour = 23;
  end.wMinute = end.wSecond = 59;
  end.wMilliseconds = 990;
  rc = db.SetTimeField(start, FieldDataStartTime);
  if (rc == 0) rc = db.SetTimeField(end, FieldDataEndTime);

  CStream day;
  for (int i = 0; i < g_SampleElementCount && rc == 0; ++i) {
    const SSampleElement& e = g_SampleElements[i];
    if (!SampleElementFits(e, database)) continue;
    // One buffer is reused and resized to hold each element's whole day. Slot k's record sits at k
    // * recordSize.
    day.SetSize(static_cast<int>(e.recordSize * columns), false);
    for (uint32_t slot = 0; slot < columns; ++slot) {
      SampleRecord(database, e, slot, day.GetBuffer() + slot * e.recordSize);
    }
    // Each element's records are written from column 0 for the whole day, and the loop stops at
    // the first nonzero rc.
    rc = db.WriteElementData(day, e.name, 0, static_cast<int32_t>(columns));
  }
  // A write that failed (a full disk) is reported, not left in the queue.
  DWORD flushed = db.datFile.WaitForSendIdle(INFINITE);
  if (rc == 0) rc = flushed;
  if (rc == 0 && db.kvoFile.IsOpen()) rc = db.kvoFile.WaitForSendIdle(INFINITE);
  db.Close();
  return rc;
}

// On the first failure this returns that error and, if failedPath is given, sets it to that
// database's path. Databases written before the failure are not removed. Returns 0 when all are
// written.
DWORD WriteSampleArchive(const char* folder, CStrA* failedPath) {
  for (int i = 0; i < g_SampleDatabaseCount; ++i) {
    DWORD rc = WriteSampleDatabase(folder, g_SampleDatabases[i]);
    if (rc != 0) {
      if (failedPath) *failedPath = SampleDatabasePath(folder, g_SampleDatabases[i]);
      return rc;
    }
  }
  return 0;
}
