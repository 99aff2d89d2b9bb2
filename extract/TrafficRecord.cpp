// The table of the nine traffic types.
#include "extract/TrafficRecord.h"

// Order fixes each type's index, used by kTrafficFieldKinds and the cases 0 to 8 of
// DecodeTrafficFields. Each row's slot seconds times slots per day is one day, 300 * 288 = 20 *
// 4320 = 86400, and its record bytes equal the size of the type's layout in the header.
const STrafficType g_TrafficTypes[kTrafficTypeCount] = {
    {Segment5M, "Segment5M", "Segment", 300, kSlotsPerDay5M, 7,
     "File mismatch error: Number of columns in file (%i) does not match that expected for "
     "5-minute segment (288)"},
    {SmallSegment5M, "SmallSegment5M", "Small Segment", 300, kSlotsPerDay5M, 4,
     "File mismatch error: Number of columns in file (%i) does not match that expected for "
     "5-minute small segment (288)"},
    {Loop5M, "Loop5M", "5MLp", 300, kSlotsPerDay5M, 3,
     "File mismatch error: Number of columns in file (%i) does not match that expected for "
     "5-minute loop (288)"},
    {Station5M, "Station5M", "5MStn", 300, kSlotsPerDay5M, 4,
     "File mismatch error: Number of columns in file (%i) does not match that expected for "
     "5-minute station (288)"},
    {SpeedTrap5M, "SpeedTrap5M", "5MSpdTrap", 300, kSlotsPerDay5M, 7,
     "File mismatch error: Number of columns in file (%i) does not match that expected for "
     "5-minute speed trap (288)"},
    {Loop20S, "Loop20S", "20SLp", 20, kSlotsPerDay20S, 3,
     "File mismatch error: Number of columns in file (%i) does not match that expected for "
     "20-second loop (4320)"},
    {Station20S, "Station20S", "20SStn", 20, kSlotsPerDay20S, 3,
     "File mismatch error: Number of columns in file (%i) does not match that expected for "
     "20-second station (4320)"},
    {SpeedTrap20S, "SpeedTrap20S", "20SSpdTrap", 20, kSlotsPerDay20S, 6,
     "File mismatch error: Number of columns in file (%i) does not match that expected for "
     "20-second speed trap (4320)"},
    {MeteredLane20S, "MeteredLane20S", "20SMtrdLn", 20, kSlotsPerDay20S, 2,
     "File mismatch error: Number of columns in file (%i) does not match that expected for "
     "20-second metered lane (4320)"},
};

// Linear search over the nine entries; codes are distinct, so at most one matches, e.g. 92 gives 2
// and an unknown code gives -1.
int TrafficTypeIndex(uint16_t code) {
  for (int i = 0; i < kTrafficTypeCount; ++i) {
    if (g_TrafficTypes[i].code == code) return i;
  }
  return -1;
}

const STrafficType* FindTrafficType(uint16_t code) {
  int i = TrafficTypeIndex(code);
  // The pointer is into the static table, so it stays valid for the whole program.
  return i < 0 ? nullptr : &g_TrafficTypes[i];
}
