// The benchmark's archive, written with the database writer, and the
// snprintf reference extractor.
#include "bench/extract_bench_archive.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "db/KVOODB.h"
#include "extract/CsvFormat.h"
#include "extract/TrafficRecord.h"
#include "lib/AdrArray.h"
#include "lib/ObjArray.h"
#include "lib/Stream.h"

namespace {

// Plausible field values of each type, encoded into `b`.
void RandomRecord(uint16_t type, std::mt19937& rng, uint8_t* b) {
  // Each call gives a value from 0 to n-1 (rng() % n); for example 60 + u(900) lies between 60 and
  // 959.
  auto u = [&](unsigned n) { return static_cast<uint16_t>(rng() % n); };
  // Any type not listed here leaves the bytes as they are, which are zero because WriteDay fills
  // the block with zeros first.
  switch (type) {
    case Segment5M:
      // The sums such as 60 + u(900) are int after promotion, so they are cast back to uint16_t;
      // braced initialization rejects that narrowing.
      EncodeSegment5M({u(2), static_cast<uint16_t>(60 + u(900)), static_cast<uint16_t>(1 + u(4)),
                       u(200), u(300), u(300)},
                      b);
      break;
    case SmallSegment5M:
      EncodeSmallSegment5M(
          {u(2), static_cast<uint16_t>(60 + u(900)), static_cast<uint16_t>(1 + u(4)), u(200)}, b);
      break;
    case Loop5M:
      EncodeLoop5M({u(2), u(16), u(400), u(200)}, b);
      break;
    case Station5M:
      EncodeStation5M({u(2), u(16), u(400), static_cast<uint16_t>(1 + u(5)), u(800)}, b);
      break;
    case SpeedTrap5M:
      EncodeSpeedTrap5M({u(2), u(16), static_cast<uint16_t>(300 + u(700)),
                         static_cast<uint16_t>(40 + u(200)), u(100), u(60), u(30), u(10)},
                        b);
      break;
    case Loop20S:
      EncodeLoop20S({u(1200), u(2), u(20)}, b);
      break;
    case Station20S:
      EncodeStation20S({static_cast<uint16_t>(1 + u(5)), u(1200), u(2), u(60)}, b);
      break;
    case SpeedTrap20S:
      EncodeSpeedTrap20S({u(4), u(2), static_cast<uint16_t>(40 + u(200)),
                          static_cast<uint16_t>(300 + u(700)), u(3), u(20), u(10), u(5)},
                         b);
      break;
    case MeteredLane20S:
      EncodeMeteredLane20S({u(150), u(3), u(4)}, b);
      break;
  }
}

// Writes one day's database: perType elements of each of the typeCount types, every slot of every
// element filled with random records. It returns false as soon as creating the file, setting its
// start time or writing an element fails.
bool WriteDay(const std::string& path, const STrafficType* types, int typeCount, int perType,
              unsigned seed) {
  // owned keeps the CKVOO objects alive; names holds only their addresses, so owned must outlive
  // every use of names below.
  std::vector<std::unique_ptr<CKVOO>> owned;
  CAdrArray<CKVOO> names;
  char name[32];
  for (int t = 0; t < typeCount; ++t) {
    for (int i = 0; i < perType; ++i) {
      // Spaces in the tag become underscores: a tag "A B" with i = 7 gives "A B_00007" and then
      // "A_B_00007".
      std::snprintf(name, sizeof name, "%s_%05d", types[t].tag, i);
      for (char* c = name; *c; ++c) {
        if (*c == ' ') *c = '_';
      }
      owned.emplace_back(
          new CKVOO(name, types[t].code, static_cast<uint16_t>(types[t].recordBytes)));
      names.Add(owned.back().get());
    }
  }
  // The column count comes from the first type alone, so every type passed together must have the
  // same number of slots per day.
  const uint32_t columns = types[0].slotsPerDay;
  CKVOODB db;
  if (db.Create(path.c_str(), FixedWrite, names, columns, "Benchmark day", 1, NG2) != 0) {
    return false;
  }
  KvoodbTime date{};
  // The day is 1 + seed % 28, which always falls in 1..28 and so is a valid July date; seed 1
  // gives July 2.
  date.wYear = 2025, date.wMonth = 7, date.wDay = static_cast<uint16_t>(1 + seed % 28);
  if (db.SetTimeField(date, FieldDataStartTime) != 0) return false;
  // Seeding with the file's seed makes each rebuild produce the same records for the same SCALE.
  std::mt19937 rng(seed);
  std::vector<uint8_t> block;
  for (int e = 0; e < names.GetCount(); ++e) {
    const CKVOO& element = *names[e];
    // One zeroed block holds the element's whole day; for example a record size of 8 with 288
    // columns gives 2304 bytes.
    block.assign(size_t{element.recordSize} * columns, 0);
    for (uint32_t s = 0; s < columns; ++s) {
      RandomRecord(element.type, rng, block.data() + size_t{s} * element.recordSize);
    }
    CStream data(block.data(), static_cast<int>(block.size()));
    // Element e is written in full, from column 0 through every column.
    if (db.WriteElementData(data, e, 0, static_cast<int32_t>(columns)) != 0) return false;
  }
  db.Close();
  return true;
}

// Formats one slot of one element as a CSV line with plain snprintf. The time of day comes from
// the slot index. For 5-minute slots it is s / 12 hours and s % 12 * 5 minutes, so s = 150 gives
// 12:30. For 20-second slots s = 1000 gives 5:33:20, which is 1000 × 20 = 20000 s.
void ReferenceLine(FILE* out, const CKVOO& e, const KvoodbTime& d, uint32_t s, const uint8_t* b) {
  char line[512];
  const char* n = e.NameText();
  const unsigned m = d.wMonth, dd = d.wDay, y = d.wYear;
  const int h5 = static_cast<int>(s / 12), m5 = static_cast<int>(s % 12 * 5);
  const int h20 = static_cast<int>(s / 180), m20 = static_cast<int>(s % 180 / 3),
            s20 = static_cast<int>(s % 3 * 20);
  int len = 0;
  switch (e.type) {
    case Segment5M: {
      SSegment5M r = DecodeSegment5M(b);
      const unsigned t = r.travelTime;
      // The travel time in seconds is split into hh:mm:ss; t = 3725 prints as 01:02:05.
      len = std::snprintf(
          line, sizeof line, "%s,Segment,%u/%u/%u,%i:%02i,%02lld:%02i:%02i,%u,%u,%u,%u,%u\r\n", n,
          m, dd, y, h5, m5, static_cast<long long>(t / 3600), static_cast<int>(t / 60 % 60),
          static_cast<int>(t % 60), unsigned{r.trips}, unsigned{r.captureUps},
          unsigned{r.captureDns}, unsigned{r.lanes}, unsigned{r.flag});
      break;
    }
    case SmallSegment5M: {
      SSmallSegment5M r = DecodeSmallSegment5M(b);
      const unsigned t = r.travelTime;
      len = std::snprintf(
          line, sizeof line, "%s,Small Segment,%u/%u/%u,%i:%02i,%02lld:%02i:%02i,%u,%u,%u\r\n", n,
          m, dd, y, h5, m5, static_cast<long long>(t / 3600), static_cast<int>(t / 60 % 60),
          static_cast<int>(t % 60), unsigned{r.trips}, unsigned{r.lanes}, unsigned{r.flag});
      break;
    }
    case Loop5M: {
      SLoop5M r = DecodeLoop5M(b);
      // The occupancy is stored in tenths and printed with one decimal padded to two digits: 123
      // prints as "12.3%" and 5 as " 0.5%".
      len = std::snprintf(line, sizeof line, "%s,5MLp,%u/%u/%u,%i:%02i,%u,%2u.%1u%%,%u,%u\r\n", n,
                          m, dd, y, h5, m5, unsigned{r.volume}, r.occupancy / 10u,
                          r.occupancy % 10u, unsigned{r.periods}, unsigned{r.flag});
      break;
    }
    case Station5M: {
      SStation5M r = DecodeStation5M(b);
      len =
          std::snprintf(line, sizeof line, "%s,5MStn,%u/%u/%u,%i:%02i,%u,%2u.%1u%%,%u,%u,%u\r\n", n,
                        m, dd, y, h5, m5, unsigned{r.volume}, r.occupancy / 10u, r.occupancy % 10u,
                        unsigned{r.periods}, unsigned{r.loops}, unsigned{r.flag});
      break;
    }
    case SpeedTrap5M: {
      SSpeedTrap5M r = DecodeSpeedTrap5M(b);
      len = std::snprintf(line, sizeof line,
                          "%s,5MSpdTrap,%u/%u/%u,%i:%02i,%2u.%1u,%2u.%1u,%u,%u,%u,%u,%u,%u\r\n", n,
                          m, dd, y, h5, m5, r.speed / 10u, r.speed % 10u, r.length / 10u,
                          r.length % 10u, unsigned{r.bin1}, unsigned{r.bin2}, unsigned{r.bin3},
                          unsigned{r.bin4}, unsigned{r.periods}, unsigned{r.flag});
      break;
    }
    case Loop20S: {
      SLoop20S r = DecodeLoop20S(b);
      len = std::snprintf(line, sizeof line, "%s,20SLp,%u/%u/%u,%i:%02i:%02i,%u,%u,%u\r\n", n, m,
                          dd, y, h20, m20, s20, unsigned{r.volume}, unsigned{r.scanCnt},
                          unsigned{r.flag});
      break;
    }
    case Station20S: {
      SStation20S r = DecodeStation20S(b);
      len = std::snprintf(line, sizeof line, "%s,20SStn,%u/%u/%u,%i:%02i:%02i,%u,%u,%u,%u\r\n", n,
                          m, dd, y, h20, m20, s20, unsigned{r.volume}, unsigned{r.scanCnt},
                          unsigned{r.flag}, unsigned{r.loops});
      break;
    }
    case SpeedTrap20S: {
      SSpeedTrap20S r = DecodeSpeedTrap20S(b);
      len =
          std::snprintf(line, sizeof line,
                        "%s,20SSpdTrap,%u/%u/%u,%i:%02i:%02i,%2u.%1u,%2u.%1u,%u,%u,%u,%u,%u,%u\r\n",
                        n, m, dd, y, h20, m20, s20, r.speed / 10u, r.speed % 10u, r.length / 10u,
                        r.length % 10u, unsigned{r.bin1}, unsigned{r.bin2}, unsigned{r.bin3},
                        unsigned{r.bin4}, unsigned{r.flags1}, unsigned{r.flags2});
      break;
    }
    case MeteredLane20S: {
      SMeteredLane20S r = DecodeMeteredLane20S(b);
      len = std::snprintf(line, sizeof line, "%s,20SMtrdLn,%u/%u/%u,%i:%02i:%02i,%2u.%1u,%u,%u\r\n",
                          n, m, dd, y, h20, m20, s20, r.rate / 10u, r.rate % 10u,
                          unsigned{r.redViol}, unsigned{r.sts});
      break;
    }
  }
  // For a type that matches no case, len stays 0 and nothing is written.
  std::fwrite(line, 1, static_cast<size_t>(len), out);
}

}  // namespace

// Writes archive.days days, each as a 5-minute file followed by a 20-second file. The 5-minute
// files use the first five entries of g_TrafficTypes and the 20-second files the next four. The
// seed day * 2 + kind + 1 differs for each file: day 0 uses seeds 1 and 2, day 1 uses 3 and 4. The
// build stops at the first file that fails, and the files already written stay in the folder.
bool BuildBenchArchive(const std::string& folder, SBenchArchive& archive) {
  // groups[0] collects the 5-minute paths and groups[1] the 20-second paths, both in day order;
  // assign drops any earlier groups.
  archive.groups.assign(2, {});
  for (int day = 0; day < archive.days; ++day) {
    for (int kind = 0; kind < 2; ++kind) {
      char name[64];
      std::snprintf(name, sizeof name, "/day%02d_%s.DAT", day + 1, kind == 0 ? "5min" : "20sec");
      std::string path = folder + name;
      const STrafficType* types = kind == 0 ? g_TrafficTypes : g_TrafficTypes + 5;
      if (!WriteDay(path, types, kind == 0 ? 5 : 4,
                    kind == 0 ? archive.elements5M : archive.elements20S,
                    static_cast<unsigned>(day * 2 + kind + 1))) {
        return false;
      }
      archive.groups[kind].push_back(path);
      if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        // databaseBytes is added to and never reset here, so it sums onto whatever the caller set.
        archive.databaseBytes += static_cast<uint64_t>(std::ftell(f));
        std::fclose(f);
      }
    }
  }
  return true;
}

// Writes the reference CSV the extraction's output is compared against. A file that cannot be
// opened or has no start time is skipped. So is an element of unknown type, with records shorter
// than its type needs, or whose data cannot be read. *lines is added to and never reset. If the
// output cannot be created, nothing is written and *lines stays unchanged.
void ReferenceExtract(const std::vector<std::string>& files, const std::string& output,
                      uint64_t* lines) {
  FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) return;
  CKVOODB db;
  CStream day;
  for (const std::string& path : files) {
    KvoodbTime date{};
    if (db.Open(path.c_str(), FixedRead) != 0 || db.GetTimeField(FieldDataStartTime, date) != 0) {
      continue;
    }
    // Elements are written in the database's sorted order, and any output compared with this one
    // byte for byte must follow the same order.
    for (int i = 0; i < db.sortedElements.GetCount(); ++i) {
      const CKVOO& e = *db.sortedElements[i];
      const int t = TrafficTypeIndex(e.type);
      if (t < 0 || e.recordSize < g_TrafficTypes[t].recordBytes ||
          db.ReadElementData(day, e.NameText(), 0, static_cast<int32_t>(db.columnCount)) != 0) {
        continue;
      }
      // Each element's lines are preceded by its type's header line, which is not counted in
      // *lines.
      std::fputs(CsvHeaderLine(t), out);
      // Trailing bytes short of a whole record are dropped by the integer division.
      const uint32_t records = static_cast<uint32_t>(day.GetCount()) / e.recordSize;
      for (uint32_t s = 0; s < records; ++s) {
        ReferenceLine(out, e, date, s, day.GetBuffer() + size_t{s} * e.recordSize);
      }
      *lines += records;
    }
    db.Close();
  }
  std::fclose(out);
}

// Compares two files in 64 KiB chunks and returns false when either cannot be opened. A length
// difference shows up as differing chunk counts, so one file ending early gives false.
bool SameFileContents(const std::string& a, const std::string& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (same) {
    size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && std::memcmp(ba.data(), bb.data(), na) == 0;
    // A zero read here means both files ended together with every chunk equal.
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}
