// extract_bench: speed and memory of `kvoodb extract --all` on a large
// archive, with one formatting job and with one per processor, beside
// baselines measured in the same run:
//   - a plain loop that writes the same number of bytes in 256 KiB blocks
//     (the limit: the disk takes no bytes faster), and for comparison the same
//     loop in 8000-byte blocks (the one-job run's blocks);
//   - a plain extractor that formats every line with snprintf (what one
//     would write by hand), reading the same databases.
// Also the extraction run as the dialog starts it (in this process: the
// default output in a program folder, the default number of jobs).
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
// Every measured run starts with no dirty pages of the runs before it (sync,
// not timed), so that no run pays for another's writes; the 256 KiB loop
// runs at the start and at the end of each round, the faster counting.
// Prints the median time of each method over RUNS runs, lines per second,
// MB/s, the ratios against the 256 KiB write loop, and the peak memory of
// the extraction process for each number of jobs. Every output is compared
// byte for byte with the snprintf extractor's first.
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
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/extract_bench_archive.h"
#include "extract/ElementNames.h"
#include "extract/ExtractionRun.h"
#include "lib/AdrArray.h"
#include "lib/ObjArray.h"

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

// Where /usr/bin/time leaves the peak memory of the tool.
std::string g_RssFile;

// Runs kvoodb extract --all --jobs `jobs` over `files` into `output`; the
// wall time, and the tool's peak resident memory in KiB. The tool is started
// by /usr/bin/time, which reports the memory of that process alone: the peak
// a child of this process reports would include this process's own, since
// the child starts in its memory before it executes the tool.
double RunTool(const std::vector<std::string>& files, const std::string& output, int jobs,
               long* maxRssKb, double* cpu) {
  std::vector<std::string> args = {"/usr/bin/time",
                                   "-f",
                                   "%M",
                                   "-o",
                                   g_RssFile,
                                   KVOODB_PROGRAM,
                                   "extract",
                                   "--all",
                                   "--jobs",
                                   std::to_string(jobs),
                                   "-o",
                                   output};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  unlink(output.c_str());
  sync();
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
  long rssKb = 0;
  if (FILE* f = std::fopen(g_RssFile.c_str(), "r")) {
    if (std::fscanf(f, "%ld", &rssKb) != 1) rssKb = 0;
    std::fclose(f);
  }
  *maxRssKb = std::max(*maxRssKb, rssKb);
  *cpu += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return Seconds(start, end);
}

// The dialog's view: nothing shown, no program started.
class CSilentView : public IExtractionView {
 public:
  void SetTitle(const char*) override {}
  void ShowErrorBox(DWORD, const char*, const char*, UINT) override { ++failures; }
  void ShowMessageBoxEx(const char*, const char*, UINT) override { ++failures; }
  int GetExtractTo() override { return 0; }
  int failures = 0;
};

// The extraction run as the dialog starts it: every element of the files,
// "Output.csv" in `programFolder` (ending in "/"), the default jobs. The
// wall time.
double RunDialogEngine(const std::vector<std::string>& files, const std::string& programFolder) {
  std::vector<const char*> paths;
  for (const std::string& f : files) paths.push_back(f.c_str());
  // The names the dialog lists, every one selected.
  CKVOODB db;
  CObjArray<CKVOO> available;
  int failedIndex = -1;
  if (ListElementNames(db, paths.data(), static_cast<int>(paths.size()), available, &failedIndex) !=
      0) {
    std::fprintf(stderr, "cannot list the elements of %s\n", files.front().c_str());
    std::exit(1);
  }
  CAdrArray<CKVOO> selected;
  selected = available;
  SExtractionJob job;
  job.files = paths.data();
  job.fileCount = static_cast<int>(paths.size());
  job.elements = selected.GetBuffer();
  job.elementCount = selected.GetCount();
  job.programFolder = programFolder.c_str();
  CSilentView view;
  SExtractionResult result;
  std::unique_ptr<CExtractionRun> run(new CExtractionRun);
  sync();
  Clock::time_point start = Clock::now();
  run->Run(job, view, result);
  const double t = Seconds(start, Clock::now());
  if (result.outcome != ExtractionCompleted || view.failures != 0) {
    std::fprintf(stderr, "the dialog's run failed\n");
    std::exit(1);
  }
  return t;
}

// Writes `bytes` bytes in blocks of `block` bytes (taken from `sample`).
double RunWriteLoop(const std::string& path, uint64_t bytes, const std::vector<char>& sample,
                    size_t block) {
  unlink(path.c_str());
  sync();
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
  g_RssFile = (dir / "rss.txt").string();
  const std::string dialogFolder = (dir / "dialog").string() + "/";
  std::filesystem::create_directories(dialogFolder);
  const std::string dialogOut = dialogFolder + "Output.csv";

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
  const int jobsN = CExtractionRun::DefaultJobs();
  const int jobCounts[2] = {1, jobsN};

  // One run of each first: the outputs must agree byte for byte, and the
  // databases are in the page cache for every measured run.
  long maxRssKb[2] = {0, 0};
  uint64_t lines = 0, bytes = 0;
  double cpu = 0;
  for (size_t g = 0; g < groups; ++g) {
    ReferenceExtract(archive.groups[g], out("reference", g), &lines);
    bytes += FileSize(out("reference", g));
    for (int j = 0; j < 2; ++j) {
      RunTool(archive.groups[g], out("tool", g), jobCounts[j], &maxRssKb[j], &cpu);
      if (FileSize(out("tool", g)) == 0 || !SameFileContents(out("tool", g), out("reference", g))) {
        std::fprintf(stderr, "the extraction with %d jobs and the reference differ\n",
                     jobCounts[j]);
        return 1;
      }
    }
    RunDialogEngine(archive.groups[g], dialogFolder);
    if (!SameFileContents(dialogOut, out("reference", g))) {
      std::fprintf(stderr, "the dialog's run and the reference differ\n");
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

  std::vector<double> loop, smallLoop, ref, dialog, dialogOver, loopCpu, refCpu;
  std::vector<double> tool[2], toolCpu[2];
  std::vector<std::vector<double>> groupTimes[2];
  for (int j = 0; j < 2; ++j) groupTimes[j].resize(groups);
  for (int r = 0; r < runs; ++r) {
    double c = SelfCpu();
    loop.push_back(RunWriteLoop(loopOut, bytes, sample, kLargeBlock));
    loopCpu.push_back(SelfCpu() - c);
    smallLoop.push_back(RunWriteLoop(loopOut, bytes, sample, 8000));
    unlink(loopOut.c_str());
    for (int j = 0; j < 2; ++j) {
      double t = 0;
      c = 0;
      for (size_t g = 0; g < groups; ++g) {
        groupTimes[j][g].push_back(
            RunTool(archive.groups[g], out("tool", g), jobCounts[j], &maxRssKb[j], &c));
        t += groupTimes[j][g].back();
      }
      tool[j].push_back(t);
      toolCpu[j].push_back(c);
    }
    // The dialog's run into a new Output.csv, then again over it (the file
    // is cut to nothing and written again, as the dialog always does).
    double t = 0, over = 0;
    for (size_t g = 0; g < groups; ++g) {
      unlink(dialogOut.c_str());
      t += RunDialogEngine(archive.groups[g], dialogFolder);
      over += RunDialogEngine(archive.groups[g], dialogFolder);
    }
    dialog.push_back(t);
    dialogOver.push_back(over);
    t = 0;
    c = SelfCpu();
    for (size_t g = 0; g < groups; ++g) {
      uint64_t ignored = 0;
      unlink(out("reference", g).c_str());
      sync();
      Clock::time_point s = Clock::now();
      ReferenceExtract(archive.groups[g], out("reference", g), &ignored);
      t += Seconds(s, Clock::now());
    }
    ref.push_back(t);
    refCpu.push_back(SelfCpu() - c);
    // The 256 KiB loop once more at the end of the round; the faster of the
    // two counts (a loop right after a round's large writes sometimes waits
    // for the file system far longer than the others: the slower baseline
    // would flatter the ratios).
    loop.back() = std::min(loop.back(), RunWriteLoop(loopOut, bytes, sample, kLargeBlock));
    unlink(loopOut.c_str());
  }
  const double tLoop = Median(loop), tRef = Median(ref), tDialog = Median(dialog);
  const double tTool[2] = {Median(tool[0]), Median(tool[1])};

  std::printf("output: %llu lines, %.1f MB; %d processors\n",
              static_cast<unsigned long long>(lines), bytes / 1e6, jobsN);
  for (int j = 0; j < 2; ++j) {
    char what[64];
    std::snprintf(what, sizeof what, "kvoodb extract --all --jobs %d", jobCounts[j]);
    std::printf("%-36s %8.3f s  %6.1f M lines/s  %7.1f MB/s  processor %.3f s\n", what, tTool[j],
                lines / tTool[j] / 1e6, bytes / tTool[j] / 1e6, Median(toolCpu[j]));
    for (size_t g = 0; g < groups; ++g) {
      std::printf("  of which the %-22s %8.3f s\n", g == 0 ? "5-minute days" : "20-second days",
                  Median(groupTimes[j][g]));
    }
  }
  std::printf("%-36s %8.3f s  %6.1f M lines/s  %7.1f MB/s\n", "the dialog's run (in process)",
              tDialog, lines / tDialog / 1e6, bytes / tDialog / 1e6);
  std::printf("%-36s %8.3f s  %6.1f M lines/s  %7.1f MB/s\n", "  again over its previous output",
              Median(dialogOver), lines / Median(dialogOver) / 1e6,
              bytes / Median(dialogOver) / 1e6);
  std::printf("%-36s %8.3f s  %6s            %7.1f MB/s  processor %.3f s\n",
              "plain write loop, 256 KiB blocks", tLoop, "", bytes / tLoop / 1e6, Median(loopCpu));
  std::printf("%-36s %8.3f s  %6s            %7.1f MB/s  (for comparison)\n",
              "plain write loop, 8000-byte blocks", Median(smallLoop), "",
              bytes / Median(smallLoop) / 1e6);
  std::printf("%-36s %8.3f s  %6.1f M lines/s  %7.1f MB/s  processor %.3f s\n",
              "snprintf reference extractor", tRef, lines / tRef / 1e6, bytes / tRef / 1e6,
              Median(refCpu));
  std::printf("extraction --jobs 1 / write loop:  %.2f\n", tTool[0] / tLoop);
  std::printf("extraction --jobs %d / write loop:  %.2f (target at most 1.50)\n", jobsN,
              tTool[1] / tLoop);
  std::printf("dialog's run / write loop:         %.2f (over its previous output %.2f)\n",
              tDialog / tLoop, Median(dialogOver) / tLoop);
  std::printf("reference / extraction --jobs %d:   %.1f (target at least 10)\n", jobsN,
              tRef / tTool[1]);
  for (int j = 0; j < 2; ++j) {
    std::printf("peak memory of the extraction, --jobs %d: %.1f MiB (target under 64)\n",
                jobCounts[j], maxRssKb[j] / 1024.0);
  }

  if (!keep) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}
