#pragma once
// The archive of the extraction benchmark and its plain reference extractor.

#include <cstdint>
#include <string>
#include <vector>

struct SBenchArchive {
  int days = 2;          // days of each slot length
  int elements5M = 400;  // elements of each 5-minute type per day
  int elements20S = 75;  // elements of each 20-second type per day
  // Filled by BuildBenchArchive: the 5-minute days and the 20-second days,
  // each group extracted with one run.
  std::vector<std::vector<std::string>> groups;
  uint64_t databaseBytes = 0;
};

// Writes the days into `folder` with the database writer; false on failure.
bool BuildBenchArchive(const std::string& folder, SBenchArchive& archive);

// Extracts every element of every file of `files` (in order; elements by
// name) into `output`, each line formatted with snprintf; adds the number of
// data lines to *lines.
void ReferenceExtract(const std::vector<std::string>& files, const std::string& output,
                      uint64_t* lines);

bool SameFileContents(const std::string& a, const std::string& b);
