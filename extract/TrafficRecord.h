#pragma once
// Traffic data records: the nine element type codes the extraction knows, the
// bit layout of each type's packed per-slot record, and for every type a
// decoder (record bytes -> fields) and an encoder (fields -> record bytes).
//
// Bit notation: b0 is the record's first byte, bit 7 a byte's most
// significant bit. Every field is an unsigned integer of at most 14 bits held
// in 16 bits. Decoders read only the first `recordBytes` bytes of the type and
// ignore bits the layout does not list. Encoders write exactly `recordBytes`
// bytes: each field is cut to its width, unlisted bits are written as 0, so
// Decode(Encode(x)) == x for every x whose fields fit their widths.
//
// Everything here is pure and thread-safe.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// Element type codes, in the order the extraction tests them.
enum TrafficType : uint16_t {
  Segment5M = 259,       // travel-time segment, 5 minutes
  SmallSegment5M = 258,  // segment, 5 minutes
  Loop5M = 92,           // loop detector, 5 minutes
  Station5M = 96,        // station, 5 minutes
  SpeedTrap5M = 100,     // speed trap, 5 minutes
  Loop20S = 80,          // loop detector, 20 seconds
  Station20S = 84,       // station, 20 seconds
  SpeedTrap20S = 88,     // speed trap, 20 seconds
  MeteredLane20S = 261,  // metered lane, 20 seconds
};

constexpr uint32_t kSlotsPerDay5M = 288;
constexpr uint32_t kSlotsPerDay20S = 4320;
constexpr int kTrafficTypeCount = 9;

// What the extraction knows of one type code.
struct STrafficType {
  uint16_t code;             // TrafficType value
  const char* name;          // "Segment5M", ...
  const char* tag;           // CSV type tag: "Segment", "5MLp", ...
  uint32_t slotSeconds;      // 300 or 20
  uint32_t slotsPerDay;      // 288 or 4320
  uint32_t recordBytes;      // bytes of a record the decoder reads
  const char* mismatchText;  // message with one %i for the file's column count
};

// The nine types in test order: Segment5M, SmallSegment5M, Loop5M, Station5M,
// SpeedTrap5M, Loop20S, Station20S, SpeedTrap20S, MeteredLane20S.
extern const STrafficType g_TrafficTypes[kTrafficTypeCount];

// Index of `code` in g_TrafficTypes, or -1 when it is none of the nine.
int TrafficTypeIndex(uint16_t code);
// The entry of `code`, or null when it is none of the nine.
const STrafficType* FindTrafficType(uint16_t code);

// ---------------------------------------------------------------------------
// One section per type: its record layout (field comments give the bits,
// most significant piece first), its decoder and its encoder.
//
// Decoders: `b` must hold at least the type's recordBytes bytes.
// Encoders write the type's recordBytes bytes to `b`; fields are cut to
// their widths, unlisted bits are 0. Bytes beyond recordBytes (a record size
// larger than the layout) are the caller's to fill.
// ---------------------------------------------------------------------------

// ---- Travel-time segment, 5 minutes ----
struct SSegment5M {     // 7 bytes
  uint16_t flag;        // b0 7-6
  uint16_t travelTime;  // b0 5-0, b1 (seconds, 14 bits)
  uint16_t lanes;       // b2 6-4
  uint16_t trips;       // b2 3-0, b3
  uint16_t captureUps;  // b4, b5 7-4
  uint16_t captureDns;  // b5 3-0, b6
};

inline SSegment5M DecodeSegment5M(const uint8_t* b) {
  SSegment5M r;
  r.flag = static_cast<uint16_t>(b[0] >> 6);
  r.travelTime = static_cast<uint16_t>(((b[0] & 0x3F) << 8) | b[1]);
  r.lanes = static_cast<uint16_t>((b[2] >> 4) & 0x07);
  r.trips = static_cast<uint16_t>(((b[2] & 0x0F) << 8) | b[3]);
  r.captureUps = static_cast<uint16_t>((b[4] << 4) | (b[5] >> 4));
  r.captureDns = static_cast<uint16_t>(((b[5] & 0x0F) << 8) | b[6]);
  return r;
}

inline void EncodeSegment5M(const SSegment5M& r, uint8_t* b) {
  b[0] = static_cast<uint8_t>(((r.flag & 0x03) << 6) | ((r.travelTime >> 8) & 0x3F));
  b[1] = static_cast<uint8_t>(r.travelTime & 0xFF);
  b[2] = static_cast<uint8_t>(((r.lanes & 0x07) << 4) | ((r.trips >> 8) & 0x0F));
  b[3] = static_cast<uint8_t>(r.trips & 0xFF);
  b[4] = static_cast<uint8_t>((r.captureUps >> 4) & 0xFF);
  b[5] = static_cast<uint8_t>(((r.captureUps & 0x0F) << 4) | ((r.captureDns >> 8) & 0x0F));
  b[6] = static_cast<uint8_t>(r.captureDns & 0xFF);
}

// ---- Small travel-time segment, 5 minutes ----
struct SSmallSegment5M {  // 4 bytes
  uint16_t flag;          // b0 7-6
  uint16_t travelTime;    // b0 5-0, b1
  uint16_t lanes;         // b2 6-4
  uint16_t trips;         // b2 3-0, b3
};

inline SSmallSegment5M DecodeSmallSegment5M(const uint8_t* b) {
  SSmallSegment5M r;
  r.flag = static_cast<uint16_t>(b[0] >> 6);
  r.travelTime = static_cast<uint16_t>(((b[0] & 0x3F) << 8) | b[1]);
  r.lanes = static_cast<uint16_t>((b[2] >> 4) & 0x07);
  r.trips = static_cast<uint16_t>(((b[2] & 0x0F) << 8) | b[3]);
  return r;
}

inline void EncodeSmallSegment5M(const SSmallSegment5M& r, uint8_t* b) {
  b[0] = static_cast<uint8_t>(((r.flag & 0x03) << 6) | ((r.travelTime >> 8) & 0x3F));
  b[1] = static_cast<uint8_t>(r.travelTime & 0xFF);
  b[2] = static_cast<uint8_t>(((r.lanes & 0x07) << 4) | ((r.trips >> 8) & 0x0F));
  b[3] = static_cast<uint8_t>(r.trips & 0xFF);
}

// ---- Loop detector, 5 minutes ----
struct SLoop5M {       // 3 bytes
  uint16_t flag;       // b0 7-6
  uint16_t periods;    // b0 5-2
  uint16_t occupancy;  // b0 1-0, b1 (tenths of a percent)
  uint16_t volume;     // b2
};

inline SLoop5M DecodeLoop5M(const uint8_t* b) {
  SLoop5M r;
  r.flag = static_cast<uint16_t>(b[0] >> 6);
  r.periods = static_cast<uint16_t>((b[0] >> 2) & 0x0F);
  r.occupancy = static_cast<uint16_t>(((b[0] & 0x03) << 8) | b[1]);
  r.volume = b[2];
  return r;
}

inline void EncodeLoop5M(const SLoop5M& r, uint8_t* b) {
  b[0] = static_cast<uint8_t>(((r.flag & 0x03) << 6) | ((r.periods & 0x0F) << 2) |
                              ((r.occupancy >> 8) & 0x03));
  b[1] = static_cast<uint8_t>(r.occupancy & 0xFF);
  b[2] = static_cast<uint8_t>(r.volume & 0xFF);
}

// ---- Station, 5 minutes ----
struct SStation5M {    // 4 bytes
  uint16_t flag;       // b0 7-6
  uint16_t periods;    // b0 5-2
  uint16_t occupancy;  // b0 1-0, b1 (tenths of a percent)
  uint16_t loops;      // b2 6-4
  uint16_t volume;     // b2 3-0, b3
};

inline SStation5M DecodeStation5M(const uint8_t* b) {
  SStation5M r;
  r.flag = static_cast<uint16_t>(b[0] >> 6);
  r.periods = static_cast<uint16_t>((b[0] >> 2) & 0x0F);
  r.occupancy = static_cast<uint16_t>(((b[0] & 0x03) << 8) | b[1]);
  r.loops = static_cast<uint16_t>((b[2] >> 4) & 0x07);
  r.volume = static_cast<uint16_t>(((b[2] & 0x0F) << 8) | b[3]);
  return r;
}

inline void EncodeStation5M(const SStation5M& r, uint8_t* b) {
  b[0] = static_cast<uint8_t>(((r.flag & 0x03) << 6) | ((r.periods & 0x0F) << 2) |
                              ((r.occupancy >> 8) & 0x03));
  b[1] = static_cast<uint8_t>(r.occupancy & 0xFF);
  b[2] = static_cast<uint8_t>(((r.loops & 0x07) << 4) | ((r.volume >> 8) & 0x0F));
  b[3] = static_cast<uint8_t>(r.volume & 0xFF);
}

// ---- Speed trap, 5 minutes ----
struct SSpeedTrap5M {  // 7 bytes
  uint16_t flag;       // b0 7-6
  uint16_t periods;    // b0 5-2
  uint16_t speed;      // b0 1-0, b1 (tenths)
  uint16_t length;     // b5 7, b6 7, b2 (tenths)
  uint16_t bin1;       // b3
  uint16_t bin2;       // b4
  uint16_t bin3;       // b5 6-0
  uint16_t bin4;       // b6 6-0
};

inline SSpeedTrap5M DecodeSpeedTrap5M(const uint8_t* b) {
  SSpeedTrap5M r;
  r.flag = static_cast<uint16_t>(b[0] >> 6);
  r.periods = static_cast<uint16_t>((b[0] >> 2) & 0x0F);
  r.speed = static_cast<uint16_t>(((b[0] & 0x03) << 8) | b[1]);
  r.length = static_cast<uint16_t>(((b[5] >> 7) << 9) | ((b[6] >> 7) << 8) | b[2]);
  r.bin1 = b[3];
  r.bin2 = b[4];
  r.bin3 = static_cast<uint16_t>(b[5] & 0x7F);
  r.bin4 = static_cast<uint16_t>(b[6] & 0x7F);
  return r;
}

inline void EncodeSpeedTrap5M(const SSpeedTrap5M& r, uint8_t* b) {
  b[0] = static_cast<uint8_t>(((r.flag & 0x03) << 6) | ((r.periods & 0x0F) << 2) |
                              ((r.speed >> 8) & 0x03));
  b[1] = static_cast<uint8_t>(r.speed & 0xFF);
  b[2] = static_cast<uint8_t>(r.length & 0xFF);
  b[3] = static_cast<uint8_t>(r.bin1 & 0xFF);
  b[4] = static_cast<uint8_t>(r.bin2 & 0xFF);
  b[5] = static_cast<uint8_t>((((r.length >> 9) & 0x01) << 7) | (r.bin3 & 0x7F));
  b[6] = static_cast<uint8_t>((((r.length >> 8) & 0x01) << 7) | (r.bin4 & 0x7F));
}

// ---- Loop detector, 20 seconds ----
struct SLoop20S {    // 3 bytes
  uint16_t scanCnt;  // b0 2-0, b1
  uint16_t flag;     // b2 7-5
  uint16_t volume;   // b2 4-0
};

inline SLoop20S DecodeLoop20S(const uint8_t* b) {
  SLoop20S r;
  r.scanCnt = static_cast<uint16_t>(((b[0] & 0x07) << 8) | b[1]);
  r.flag = static_cast<uint16_t>(b[2] >> 5);
  r.volume = static_cast<uint16_t>(b[2] & 0x1F);
  return r;
}

inline void EncodeLoop20S(const SLoop20S& r, uint8_t* b) {
  b[0] = static_cast<uint8_t>((r.scanCnt >> 8) & 0x07);
  b[1] = static_cast<uint8_t>(r.scanCnt & 0xFF);
  b[2] = static_cast<uint8_t>(((r.flag & 0x07) << 5) | (r.volume & 0x1F));
}

// ---- Station, 20 seconds ----
struct SStation20S {  // 3 bytes
  uint16_t loops;     // b0 5-3
  uint16_t scanCnt;   // b0 2-0, b1
  uint16_t flag;      // b2 7
  uint16_t volume;    // b2 6-0
};

inline SStation20S DecodeStation20S(const uint8_t* b) {
  SStation20S r;
  r.loops = static_cast<uint16_t>((b[0] >> 3) & 0x07);
  r.scanCnt = static_cast<uint16_t>(((b[0] & 0x07) << 8) | b[1]);
  r.flag = static_cast<uint16_t>(b[2] >> 7);
  r.volume = static_cast<uint16_t>(b[2] & 0x7F);
  return r;
}

inline void EncodeStation20S(const SStation20S& r, uint8_t* b) {
  b[0] = static_cast<uint8_t>(((r.loops & 0x07) << 3) | ((r.scanCnt >> 8) & 0x07));
  b[1] = static_cast<uint8_t>(r.scanCnt & 0xFF);
  b[2] = static_cast<uint8_t>(((r.flag & 0x01) << 7) | (r.volume & 0x7F));
}

// ---- Speed trap, 20 seconds ----
struct SSpeedTrap20S {  // 6 bytes
  uint16_t flags1;      // b0
  uint16_t flags2;      // b1 7-4
  uint16_t length;      // b1 3-2, b3 (tenths)
  uint16_t speed;       // b1 1-0, b2 (tenths)
  uint16_t bin4;        // b4 7-5
  uint16_t bin1;        // b4 4-0
  uint16_t bin2;        // b5 7-4
  uint16_t bin3;        // b5 3-0
};

inline SSpeedTrap20S DecodeSpeedTrap20S(const uint8_t* b) {
  SSpeedTrap20S r;
  r.flags1 = b[0];
  r.flags2 = static_cast<uint16_t>(b[1] >> 4);
  r.length = static_cast<uint16_t>((((b[1] >> 2) & 0x03) << 8) | b[3]);
  r.speed = static_cast<uint16_t>(((b[1] & 0x03) << 8) | b[2]);
  r.bin4 = static_cast<uint16_t>(b[4] >> 5);
  r.bin1 = static_cast<uint16_t>(b[4] & 0x1F);
  r.bin2 = static_cast<uint16_t>(b[5] >> 4);
  r.bin3 = static_cast<uint16_t>(b[5] & 0x0F);
  return r;
}

inline void EncodeSpeedTrap20S(const SSpeedTrap20S& r, uint8_t* b) {
  b[0] = static_cast<uint8_t>(r.flags1 & 0xFF);
  b[1] = static_cast<uint8_t>(((r.flags2 & 0x0F) << 4) | (((r.length >> 8) & 0x03) << 2) |
                              ((r.speed >> 8) & 0x03));
  b[2] = static_cast<uint8_t>(r.speed & 0xFF);
  b[3] = static_cast<uint8_t>(r.length & 0xFF);
  b[4] = static_cast<uint8_t>(((r.bin4 & 0x07) << 5) | (r.bin1 & 0x1F));
  b[5] = static_cast<uint8_t>(((r.bin2 & 0x0F) << 4) | (r.bin3 & 0x0F));
}

// ---- Metered lane, 20 seconds ----
struct SMeteredLane20S {  // 2 bytes
  uint16_t rate;          // b0 (tenths)
  uint16_t redViol;       // b1 7-4
  uint16_t sts;           // b1 3-0
};

inline SMeteredLane20S DecodeMeteredLane20S(const uint8_t* b) {
  SMeteredLane20S r;
  r.rate = b[0];
  r.redViol = static_cast<uint16_t>(b[1] >> 4);
  r.sts = static_cast<uint16_t>(b[1] & 0x0F);
  return r;
}

inline void EncodeMeteredLane20S(const SMeteredLane20S& r, uint8_t* b) {
  b[0] = static_cast<uint8_t>(r.rate & 0xFF);
  b[1] = static_cast<uint8_t>(((r.redViol & 0x0F) << 4) | (r.sts & 0x0F));
}

// ---------------------------------------------------------------------------
// Fields in column order: the values behind Time on a CSV line, and the
// columns the Python package gives, in the order of the type's header line.
// ---------------------------------------------------------------------------

// How a field's value reads.
enum TrafficFieldKind : uint8_t {
  kCountField,       // a number: "v"
  kTenthsField,      // tenths of a unit: "ww.t"
  kPercentField,     // tenths of a percent: "ww.t%"
  kTravelTimeField,  // seconds: "hh:mm:ss"
};

constexpr int kMaxTrafficFields = 8;

struct STrafficFieldKinds {
  int count;
  TrafficFieldKind kind[kMaxTrafficFields];
};

// In the order of g_TrafficTypes.
inline constexpr STrafficFieldKinds kTrafficFieldKinds[kTrafficTypeCount] = {
    // Segment5M: Travel Time, #Trips, #Capture Ups, #Capture Dns, #Lanes, Flag
    {6, {kTravelTimeField, kCountField, kCountField, kCountField, kCountField, kCountField}},
    // SmallSegment5M: Travel Time, #Trips, #Lanes, Flag
    {4, {kTravelTimeField, kCountField, kCountField, kCountField}},
    // Loop5M: Volume, Occupancy, #Periods, Flag
    {4, {kCountField, kPercentField, kCountField, kCountField}},
    // Station5M: Volume, Occupancy, #Periods, #Loops, Flag
    {5, {kCountField, kPercentField, kCountField, kCountField, kCountField}},
    // SpeedTrap5M: Speed, Length, Bin 1, Bin 2, Bin 3, Bin 4, #Periods, Flag
    {8,
     {kTenthsField, kTenthsField, kCountField, kCountField, kCountField, kCountField, kCountField,
      kCountField}},
    // Loop20S: Volume, ScanCnt, Flag
    {3, {kCountField, kCountField, kCountField}},
    // Station20S: Volume, ScanCnt, Flag, #Loops
    {4, {kCountField, kCountField, kCountField, kCountField}},
    // SpeedTrap20S: Speed, Length, Bin 1, Bin 2, Bin 3, Bin 4, Flags1, Flags2
    {8,
     {kTenthsField, kTenthsField, kCountField, kCountField, kCountField, kCountField, kCountField,
      kCountField}},
    // MeteredLane20S: Rate, RedViol, Sts
    {3, {kTenthsField, kCountField, kCountField}},
};

// Decodes a record of the type at `typeIndex` (index into g_TrafficTypes)
// into its fields in column order: values[0 .. kTrafficFieldKinds[typeIndex].count).
inline void DecodeTrafficFields(int typeIndex, const uint8_t* b, uint16_t* values) {
  auto put = [values](std::initializer_list<uint16_t> fields) {
    int i = 0;
    for (uint16_t field : fields) values[i++] = field;
  };
  switch (typeIndex) {
    case 0: {
      SSegment5M r = DecodeSegment5M(b);
      put({r.travelTime, r.trips, r.captureUps, r.captureDns, r.lanes, r.flag});
      break;
    }
    case 1: {
      SSmallSegment5M r = DecodeSmallSegment5M(b);
      put({r.travelTime, r.trips, r.lanes, r.flag});
      break;
    }
    case 2: {
      SLoop5M r = DecodeLoop5M(b);
      put({r.volume, r.occupancy, r.periods, r.flag});
      break;
    }
    case 3: {
      SStation5M r = DecodeStation5M(b);
      put({r.volume, r.occupancy, r.periods, r.loops, r.flag});
      break;
    }
    case 4: {
      SSpeedTrap5M r = DecodeSpeedTrap5M(b);
      put({r.speed, r.length, r.bin1, r.bin2, r.bin3, r.bin4, r.periods, r.flag});
      break;
    }
    case 5: {
      SLoop20S r = DecodeLoop20S(b);
      put({r.volume, r.scanCnt, r.flag});
      break;
    }
    case 6: {
      SStation20S r = DecodeStation20S(b);
      put({r.volume, r.scanCnt, r.flag, r.loops});
      break;
    }
    case 7: {
      SSpeedTrap20S r = DecodeSpeedTrap20S(b);
      put({r.speed, r.length, r.bin1, r.bin2, r.bin3, r.bin4, r.flags1, r.flags2});
      break;
    }
    case 8: {
      SMeteredLane20S r = DecodeMeteredLane20S(b);
      put({r.rate, r.redViol, r.sts});
      break;
    }
  }
}
