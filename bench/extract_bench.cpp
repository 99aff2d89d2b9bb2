// extract_bench: speed and memory of `kvoodb extract --all` on a large
// archive, beside two baselines measured in the same run:
//   - a plain loop that writes the same number of bytes in 8000-byte blocks
//     (the limit: the disk takes no bytes faster), and for comparison the same
//     loop in 256 KiB blocks (the system takes large blocks for less);
//   - a plain extractor that formats every line with snprintf (what one
//     would write by hand), reading the same databases.
// The archive (days of 5 minutes and days of 20 seconds, thousands of
// elements of every type) is built with the database writer in a folder of
// its own, which is removed at the end. The 5-minute days are extracted with
// one run, the 20-second days with another (a selection that mixes both
// stops at the first element of the other slot length).
//
//   extract_bench [SCALE [RUNS [FOLDER]]]
//     SCALE multiplies the element counts (1); RUNS is the number of measured
//     runs (5); FOLDER keeps the archive there for profiling (by default it
//     is built in the temporary folder and removed at the end).
//
// Prints the median time of each method over RUNS runs (5), lines per second,
// MB/s, the two ratios, and the peak memory of the extraction process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/extract_bench_archive.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The block size of the second write loop: that of the extraction's largest
// writes (the file object hands queued blocks to the system together).
constexpr size_t kLargeBlock = 256 << 10;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Processor time (user and system) of this process so far.
double SelfCpu() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

uint64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Runs kvoodb extract --all over `files` into `output`; the wall time, and the child's
// peak resident memory in KiB.
double RunTool(const std::vector<std::string>& files, const std::string& output, long* maxRssKb,
               double* cpu) {
  std::vector<std::string> args = {KVOODB_PROGRAM, "extract", "--all", "-o", output};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  unlink(output.c_str());
  Clock::time_point start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Clock::time_point end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kvoodb extract failed (status %d)\n", status);
    std::exit(1);
  }
  *maxRssKb = std::max(*maxRssKb, usage.ru_maxrss);
  *cpu += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return Seconds(start, end);
}

// Writes `bytes` bytes in blocks of `block` bytes (taken from `sample`).
double RunWriteLoop(const std::string& path, uint64_t bytes, const std::vector<char>& sample,
                    size_t block) {
  unlink(path.c_str());
  Clock::time_point start = Clock::now();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  uint64_t done = 0;
  while (done < bytes) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(block, bytes - done));
    if (write(fd, sample.data() + done % (sample.size() - block), n) != static_cast<ssize_t>(n)) {
      std::perror("write");
      std::exit(1);
    }
    done += n;
  }
  close(fd);
  return Seconds(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const bool keep = argc > 3;
  std::filesystem::path dir = keep ? std::filesystem::path(argv[3])
                                   : std::filesystem::temp_directory_path() /
                                         ("kv_extract_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  SBenchArchive archive;
  archive.elements5M = static_cast<int>(400 * scale);
  archive.elements20S = static_cast<int>(75 * scale);
  Clock::time_point t0 = Clock::now();
  if (!BuildBenchArchive(dir.string(), archive)) {
    std::fprintf(stderr, "cannot build the archive in %s\n", dir.c_str());
    return 1;
  }
  std::printf(
      "archive: %d days of 5 minutes with %d elements of each 5-minute type, %d days of "
      "20 seconds with %d of each 20-second type; %.1f MB, built in %.1f s\n",
      archive.days, archive.elements5M, archive.days, archive.elements20S,
      archive.databaseBytes / 1e6, Seconds(t0, Clock::now()));

  // Each group of days (5-minute, 20-second) is one extraction.
  const size_t groups = archive.groups.size();
  auto out = [&](const char* what, size_t g) {
    return (dir / (std::string(what) + std::to_string(g) + ".csv")).string();
  };
  const std::string loopOut = (dir / "loop.csv").string();

  // One run of each first: the outputs must agree byte for byte, and the
  // databases are in the page cache for every measured run.
  long maxRssKb = 0;
  uint64_t lines = 0, bytes = 0;
  double cpu = 0;
  for (size_t g = 0; g < groups; ++g) {
    RunTool(archive.groups[g], out("tool", g), &maxRssKb, &cpu);
    ReferenceExtract(archive.groups[g], out("reference", g), &lines);
    bytes += FileSize(out("tool", g));
    if (FileSize(out("tool", g)) == 0 || !SameFileContents(out("tool", g), out("reference", g))) {
      std::fprintf(stderr, "the extraction and the reference differ\n");
      return 1;
    }
  }
  std::vector<char> sample(1 << 20);
  {
    FILE* f = std::fopen(out("tool", 0).c_str(), "rb");
    size_t got = std::fread(sample.data(), 1, sample.size(), f);
    std::fclose(f);
    sample.resize(std::max<size_t>(got, 2 * kLargeBlock));
  }

  std::vector<double> tool, loop, largeLoop, ref, toolCpu, loopCpu, refCpu;
  std::vector<std::vector<double>> groupTimes(groups);
  for (int r = 0; r < runs; ++r) {
    double c = SelfCpu();
    loop.push_back(RunWriteLoop(loopOut, bytes, sample, 8000));
    loopCpu.push_back(SelfCpu() - c);
    largeLoop.push_back(RunWriteLoop(loopOut, bytes, sample, kLargeBlock));
    double t = 0;
    c = 0;
    for (size_t g = 0; g < groups; ++g) {
      groupTimes[g].push_back(RunTool(archive.groups[g], out("tool", g), &maxRssKb, &c));
      t += groupTimes[g].back();
    }
    tool.push_back(t);
    toolCpu.push_back(c);
    t = 0;
    c = SelfCpu();
    for (size_t g = 0; g < groups; ++g) {
      uint64_t ignored = 0;
      unlink(out("reference", g).c_str());
      Clock::time_point s = Clock::now();
      ReferenceExtract(archive.groups[g], out("reference", g), &ignored);
      t += Seconds(s, Clock::now());
    }
    ref.push_back(t);
    refCpu.push_back(SelfCpu() - c);
  }
  const double tTool = Median(tool), tLoop = Median(loop), tRef = Median(ref);

  std::printf("output: %llu lines, %.1f MB\n", static_cast<unsigned long long>(lines), bytes / 1e6);
  std::printf("%-34s %8.3f s  %6.1f M lines/s  %7.1f MB/s  processor %.3f s\n",
              "kvoodb extract --all", tTool, lines / tTool / 1e6, bytes / tTool / 1e6,
              Median(toolCpu));
  for (size_t g = 0; g < groups; ++g) {
    std::printf("  of which the %-20s %8.3f s\n", g == 0 ? "5-minute days" : "20-second days",
                Median(groupTimes[g]));
  }
  std::printf("%-34s %8.3f s  %6s            %7.1f MB/s  processor %.3f s\n",
              "plain write loop, 8000-byte blocks", tLoop, "", bytes / tLoop / 1e6,
              Median(loopCpu));
  std::printf("%-34s %8.3f s  %6s            %7.1f MB/s  (for comparison)\n",
              "plain write loop, 256 KiB blocks", Median(largeLoop), "",
              bytes / Median(largeLoop) / 1e6);
  std::printf("%-34s %8.3f s  %6.1f M lines/s  %7.1f MB/s  processor %.3f s\n",
              "snprintf reference extractor", tRef, lines / tRef / 1e6, bytes / tRef / 1e6,
              Median(refCpu));
  std::printf("extraction / write loop: %.2f (target at most 1.30)\n", tTool / tLoop);
  std::printf("reference / extraction:  %.1f (target at least 10)\n", tRef / tTool);
  std::printf("peak memory of the extraction: %.1f MiB (target under 64)\n", maxRssKb / 1024.0);

  if (!keep) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}
