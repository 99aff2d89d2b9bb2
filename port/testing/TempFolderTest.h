#pragma once
// CTempFolderTest: a gtest fixture with a fresh temporary folder for each
// test (kvtest::CTempDir), removed afterwards, and whole-file helpers.

#include <gtest/gtest.h>

#include <string>

#include "port/testing/TempDir.h"

class CTempFolderTest : public ::testing::Test {
 protected:
  std::string Path(const char* name) const { return m_Temp.File(name); }
  static void Put(const std::string& path, const std::string& contents) {
    kvtest::WriteText(path, contents);
  }
  static std::string Get(const std::string& path) { return kvtest::ReadText(path); }

  kvtest::CTempDir m_Temp;
  const std::string m_Dir = m_Temp.Path();
};
