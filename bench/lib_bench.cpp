// Foundation library benchmarks: appending bytes to a CStream and formatting
// text with CStr::Format / CStream::AppendFormat, each beside the standard
// library doing the same work in the same run. After the usual table the
// program prints, for every pair, the CPU time of the library's form divided
// by the baseline's (below 1.0: the library is faster). CPU time (user and
// system, so page faults count) keeps the ratios steady on a loaded machine.
//
// Usage: lib_bench [benchmark options, e.g. --benchmark_min_time=0.2]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lib/Str.h"
#include "lib/Stream.h"

namespace {

constexpr int kTotalBytes = 1 << 20;  // bytes appended per iteration

std::vector<unsigned char> Chunk(int64_t n) {
  return std::vector<unsigned char>(static_cast<size_t>(n), 'x');
}

// --- Appending bytes: a fresh buffer per iteration, so growth is measured
// with the copies. Argument: bytes per append (1 uses the single-byte form).

void Append_CStream(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  const auto data = Chunk(chunk);
  for (auto _ : state) {
    CStream s;
    if (chunk == 1) {
      for (int done = 0; done < kTotalBytes; ++done) {
        s += static_cast<unsigned char>(done);
      }
    } else {
      for (int done = 0; done < kTotalBytes; done += chunk) {
        s.Append(data.data(), chunk);
      }
    }
    benchmark::DoNotOptimize(s.GetBuffer());
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void Append_Vector(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  const auto data = Chunk(chunk);
  for (auto _ : state) {
    std::vector<unsigned char> v;
    if (chunk == 1) {
      for (int done = 0; done < kTotalBytes; ++done) {
        v.push_back(static_cast<unsigned char>(done));
      }
    } else {
      for (int done = 0; done < kTotalBytes; done += chunk) {
        v.insert(v.end(), data.begin(), data.end());
      }
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void Append_String(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  const auto data = Chunk(chunk);
  const char* bytes = reinterpret_cast<const char*>(data.data());
  for (auto _ : state) {
    std::string s;
    if (chunk == 1) {
      for (int done = 0; done < kTotalBytes; ++done) {
        s.push_back(static_cast<char>(done));
      }
    } else {
      for (int done = 0; done < kTotalBytes; done += chunk) {
        s.append(bytes, static_cast<size_t>(chunk));
      }
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// A stream kept across iterations and emptied, as the extraction keeps its
// text buffer: no growth once the block is large enough.
void AppendReused_CStream(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  const auto data = Chunk(chunk);
  CStream s;
  for (auto _ : state) {
    s.RemoveAll();
    for (int done = 0; done < kTotalBytes; done += chunk) {
      s.Append(data.data(), chunk);
    }
    benchmark::DoNotOptimize(s.GetBuffer());
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

void AppendReused_Vector(benchmark::State& state) {
  const int chunk = static_cast<int>(state.range(0));
  const auto data = Chunk(chunk);
  std::vector<unsigned char> v;
  for (auto _ : state) {
    v.clear();
    for (int done = 0; done < kTotalBytes; done += chunk) {
      v.insert(v.end(), data.begin(), data.end());
    }
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(state.iterations() * kTotalBytes);
}

// --- Formatting one CSV-like line. ---

#define KV_LINE_FORMAT "%s,%04d-%02d-%02d %02d:%02d:%02d,%d,%d,%.1f,%u\r\n"
#define KV_LINE_ARGS "Station 12 North", 2024, 3, 5, 7, 8, 9, 412, 37, 96.5, 3u

void Format_CStr(benchmark::State& state) {
  CStrA s;
  for (auto _ : state) {
    s.Format(KV_LINE_FORMAT, KV_LINE_ARGS);
    benchmark::DoNotOptimize(s.GetBuffer());
  }
}

// The usual standard-library way: format into the string's own storage,
// growing it when the text does not fit.
void Format_Snprintf(benchmark::State& state) {
  std::string s;
  for (auto _ : state) {
    s.resize(s.capacity());
    int n = std::snprintf(s.data(), s.size() + 1, KV_LINE_FORMAT, KV_LINE_ARGS);
    if (n > static_cast<int>(s.size())) {
      s.resize(static_cast<size_t>(n));
      n = std::snprintf(s.data(), s.size() + 1, KV_LINE_FORMAT, KV_LINE_ARGS);
    }
    s.resize(static_cast<size_t>(n));
    benchmark::DoNotOptimize(s.data());
  }
}

// A fresh string per line: the cost of the first block and its growth.
void FormatFresh_CStr(benchmark::State& state) {
  for (auto _ : state) {
    CStrA s;
    s.Format(KV_LINE_FORMAT, KV_LINE_ARGS);
    benchmark::DoNotOptimize(s.GetBuffer());
  }
}

void FormatFresh_Snprintf(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    const int n = std::snprintf(nullptr, 0, KV_LINE_FORMAT, KV_LINE_ARGS);
    s.resize(static_cast<size_t>(n));
    std::snprintf(s.data(), s.size() + 1, KV_LINE_FORMAT, KV_LINE_ARGS);
    benchmark::DoNotOptimize(s.data());
  }
}

// Lines appended to a text buffer that is handed on every 8000 bytes, as the
// extraction builds its output.
void AppendLines_CStream(benchmark::State& state) {
  CStream buffer;
  for (auto _ : state) {
    buffer.AppendFormat(KV_LINE_FORMAT, KV_LINE_ARGS);
    if (buffer.GetCount() > 8000) {
      buffer.RemoveAll();
    }
    benchmark::DoNotOptimize(buffer.GetBuffer());
  }
}

void AppendLines_Snprintf(benchmark::State& state) {
  std::string buffer;
  for (auto _ : state) {
    const size_t at = buffer.size();
    buffer.resize(buffer.capacity() > at + 1 ? buffer.capacity() : at + 64);
    int n = std::snprintf(buffer.data() + at, buffer.size() - at + 1, KV_LINE_FORMAT, KV_LINE_ARGS);
    if (static_cast<size_t>(n) > buffer.size() - at) {
      buffer.resize(at + static_cast<size_t>(n));
      n = std::snprintf(buffer.data() + at, buffer.size() - at + 1, KV_LINE_FORMAT, KV_LINE_ARGS);
    }
    buffer.resize(at + static_cast<size_t>(n));
    if (buffer.size() > 8000) {
      buffer.clear();
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}

BENCHMARK(Append_CStream)->Arg(1)->Arg(16)->Arg(256)->Arg(8000);
BENCHMARK(Append_Vector)->Arg(1)->Arg(16)->Arg(256)->Arg(8000);
BENCHMARK(Append_String)->Arg(1)->Arg(16)->Arg(256)->Arg(8000);
BENCHMARK(AppendReused_CStream)->Arg(16)->Arg(256);
BENCHMARK(AppendReused_Vector)->Arg(16)->Arg(256);
BENCHMARK(Format_CStr);
BENCHMARK(Format_Snprintf);
BENCHMARK(FormatFresh_CStr);
BENCHMARK(FormatFresh_Snprintf);
BENCHMARK(AppendLines_CStream);
BENCHMARK(AppendLines_Snprintf);

// Keeps each run's time per iteration while the console shows the table.
class CRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        m_Times[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // "Group_Impl/arg" pairs: the library's form against each baseline.
  void PrintRatios() const {
    struct SPair {
      const char* group;
      const char* library;
      const char* baseline;
    };
    const SPair pairs[] = {
        {"Append", "CStream", "Vector"},       {"Append", "CStream", "String"},
        {"AppendReused", "CStream", "Vector"}, {"Format", "CStr", "Snprintf"},
        {"FormatFresh", "CStr", "Snprintf"},   {"AppendLines", "CStream", "Snprintf"},
    };
    std::printf("\nRatio (library CPU time / baseline CPU time, same run):\n");
    for (const SPair& p : pairs) {
      const std::string prefix = std::string(p.group) + "_" + p.library;
      for (const auto& [name, time] : m_Times) {
        if (name.compare(0, prefix.size(), prefix) != 0 ||
            (name.size() > prefix.size() && name[prefix.size()] != '/')) {
          continue;
        }
        const std::string suffix = name.substr(prefix.size());
        const auto base = m_Times.find(std::string(p.group) + "_" + p.baseline + suffix);
        if (base != m_Times.end() && base->second > 0) {
          std::printf("  %-28s vs %-28s %6.2f\n", name.c_str(), base->first.c_str(),
                      time / base->second);
        }
      }
    }
  }

 private:
  std::map<std::string, double> m_Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  CRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
