#pragma once
// A test fixture for the platform layer's file tests: a fresh folder under
// /tmp for each test, removed afterwards (made writable first, so that tests
// may leave read-only files behind), and whole-file read and write helpers
// (also for tests without the fixture).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// The whole file at `path` as a string ("" when it cannot be read), and
// `contents` written as the whole file.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteWholeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

class CTempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvport_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Dir = pattern;
  }
  void TearDown() override {
    std::string command = "chmod -R u+w '" + m_Dir + "' && rm -rf '" + m_Dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string Path(const char* name) const { return m_Dir + "/" + name; }
  static void Put(const std::string& path, const std::string& contents) {
    WriteWholeFile(path, contents);
  }
  static std::string Get(const std::string& path) { return ReadWholeFile(path); }

  std::string m_Dir;
};
