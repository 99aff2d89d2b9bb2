// Throughput of CIOFile beside plain write(2)/pread(2) loops, measured in the
// same run on the same blocks.
//
//   io_bench [MiB] [folder]
//
// Writes MiB mebibytes (default 1024) in blocks of 8100 bytes (the output
// writer hands over its text whenever it passes 8000 bytes) and reads them
// back one MiB per read; once with plain system calls, once through
// CIOFile::Send/WaitForSendIdle and CIOFile::Read. Each pass is run three
// times (fresh files each time) and the best time counts; the processor
// time of each pass (all threads) is shown beside it. Prints both
// throughputs and the ratio object / plain for each direction, and the
// process's peak resident memory (the send queue is bounded, so it stays
// small whatever the amount written). The files are removed afterwards.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "io/IOFile.h"

namespace {

constexpr int kBlock = 8100;
constexpr int kReadSize = 1 << 20;
constexpr int kRounds = 4;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of the whole process (all threads), user and system.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct SPass {
  double seconds;
  uint64_t checksum;
  bool ok;
  double queued = 0;  // object writes: seconds until the last Send returned
};

uint64_t Sum(const unsigned char* p, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; i += 4096) {
    sum = sum * 31 + p[i];
  }
  if (n > 0) {
    sum = sum * 31 + p[n - 1];
  }
  return sum;
}

SPass PlainWrite(const std::string& path, const std::vector<unsigned char>& block,
                 uint64_t blocks) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    return {0, 0, false};
  }
  bool ok = true;
  for (uint64_t i = 0; i < blocks && ok; ++i) {
    size_t done = 0;
    while (done < block.size()) {
      const ssize_t n = ::write(fd, block.data() + done, block.size() - done);
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ok = ::close(fd) == 0 && ok;
  return {Seconds(start), 0, ok};
}

SPass PlainRead(const std::string& path, uint64_t bytes) {
  std::vector<unsigned char> buffer(kReadSize);
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return {0, 0, false};
  }
  uint64_t sum = 0;
  uint64_t at = 0;
  bool ok = true;
  while (at < bytes) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n <= 0) {
      ok = false;
      break;
    }
    sum += Sum(buffer.data(), static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  ::close(fd);
  return {Seconds(start), sum, ok};
}

SPass ObjectWrite(const std::string& path, const std::vector<unsigned char>& block,
                  uint64_t blocks) {
  CStream stream(block.data(), static_cast<int>(block.size()));
  const auto start = Clock::now();
  CIOFile file;
  if (file.Open(path.c_str(), GENERIC_WRITE, CREATE_ALWAYS, FILE_SHARE_READ, 0) != 0) {
    return {0, 0, false};
  }
  bool ok = true;
  for (uint64_t i = 0; i < blocks && ok; ++i) {
    ok = file.Send(stream) == 0;
  }
  const double queued = Seconds(start);
  ok = file.WaitForSendIdle(INFINITE) == 0 && ok;
  ok = file.Close() && ok;
  return {Seconds(start), 0, ok, queued};
}

SPass ObjectRead(const std::string& path, uint64_t bytes) {
  const auto start = Clock::now();
  CIOFile file;
  if (file.Open(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ, 0) != 0) {
    return {0, 0, false};
  }
  CStream stream(0);
  uint64_t sum = 0;
  uint64_t at = 0;
  bool ok = true;
  while (at < bytes) {
    stream.MoveMethod = FILE_CURRENT;
    stream.Offset = 0;
    if (file.Read(stream, kReadSize) != 0 || stream.GetCount() == 0) {
      ok = false;
      break;
    }
    sum += Sum(stream.GetBuffer(), static_cast<size_t>(stream.GetCount()));
    at += static_cast<uint64_t>(stream.GetCount());
  }
  file.Close();
  return {Seconds(start), sum, ok};
}

// Peak resident memory in KiB (VmHWM of /proc/self/status), 0 if unknown.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return 0;
}

double MiBPerSecond(uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  if (mib < 1) {
    std::fprintf(stderr, "usage: io_bench [MiB >= 1] [folder]\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  const uint64_t blocks = (static_cast<uint64_t>(mib) << 20) / kBlock;
  const uint64_t bytes = blocks * kBlock;

  // Two files exist at a time; keep a margin of 1 GiB besides.
  std::error_code ec;
  const fs::space_info space = fs::space(folder, ec);
  if (ec || space.available < 2 * bytes + (1ull << 30)) {
    std::fprintf(stderr, "io_bench: not enough free space in %s for 2 x %llu bytes\n",
                 folder.c_str(), static_cast<unsigned long long>(bytes));
    return 1;
  }
  const std::string plainPath = (folder / "io_bench_plain.bin").string();
  const std::string objectPath = (folder / "io_bench_object.bin").string();

  std::vector<unsigned char> block(kBlock);
  for (int i = 0; i < kBlock; ++i) {
    block[i] = static_cast<unsigned char>('0' + i % 43);
  }

  // Best wall time and processor time of each pass over the rounds. The
  // order alternates from round to round, so that neither kind always meets
  // the write-back of the other's file.
  struct SBest {
    double wall = 1e300;
    double cpu = 1e300;
    void Take(double w, double c) {
      wall = std::min(wall, w);
      cpu = std::min(cpu, c);
    }
  } plainWrite, objectWrite, plainRead, objectRead;
  bool ok = true;
  for (int round = 0; round < kRounds && ok; ++round) {
    SPass pw{}, ow{}, pr{}, orr{};
    double cpu[4] = {};
    for (int step = 0; step < 4; ++step) {
      const bool objectFirst = round % 2 == 1;
      const int which = step ^ (objectFirst ? 1 : 0);  // 0 plain write, 1 object write, ...
      const double before = CpuSeconds();
      switch (which) {
        case 0:
          pw = PlainWrite(plainPath, block, blocks);
          break;
        case 1:
          ow = ObjectWrite(objectPath, block, blocks);
          break;
        case 2:
          pr = PlainRead(plainPath, bytes);
          break;
        default:
          orr = ObjectRead(objectPath, bytes);
          break;
      }
      cpu[which] = CpuSeconds() - before;
    }
    ok = pw.ok && ow.ok && pr.ok && orr.ok && pr.checksum == orr.checksum &&
         fs::file_size(objectPath, ec) == bytes;
    std::printf(
        "round %d: write plain %.3f s, CIOFile %.3f s (all sent after %.3f s); read plain %.3f s, "
        "CIOFile %.3f s\n",
        round + 1, pw.seconds, ow.seconds, ow.queued, pr.seconds, orr.seconds);
    plainWrite.Take(pw.seconds, cpu[0]);
    objectWrite.Take(ow.seconds, cpu[1]);
    plainRead.Take(pr.seconds, cpu[2]);
    objectRead.Take(orr.seconds, cpu[3]);
    fs::remove(plainPath, ec);
    fs::remove(objectPath, ec);
  }
  if (!ok) {
    std::fprintf(stderr, "io_bench: a pass failed or the files differ\n");
    return 1;
  }
  std::printf("io_bench: %llu bytes, write blocks of %d bytes, reads of %d bytes, best of %d\n",
              static_cast<unsigned long long>(bytes), kBlock, kReadSize, kRounds);
  const struct {
    const char* name;
    const SBest& plain;
    const SBest& object;
  } lines[] = {{"write", plainWrite, objectWrite}, {"read ", plainRead, objectRead}};
  for (const auto& l : lines) {
    const double plain = MiBPerSecond(bytes, l.plain.wall);
    const double object = MiBPerSecond(bytes, l.object.wall);
    std::printf(
        "%s  plain %8.1f MiB/s  CIOFile %8.1f MiB/s  ratio %.2f   (processor time plain %.3f s, "
        "CIOFile %.3f s)\n",
        l.name, plain, object, object / plain, l.plain.cpu, l.object.cpu);
  }
  std::printf("peak resident memory %.1f MiB\n", static_cast<double>(PeakResidentKiB()) / 1024.0);
  return 0;
}
