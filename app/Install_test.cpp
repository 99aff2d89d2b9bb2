// Installing: `cmake --install` into a temporary prefix puts both programs,
// the desktop entry and the program icon there, and the entry passes the
// desktop's own check.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/testing/DbBuilder.h"

namespace fs = std::filesystem;

using kvtest::ReadText;

namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Runs a shell command; its exit status and what it wrote (both streams).
int Shell(const std::string& command, std::string& output) {
  const std::string stamp =
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const fs::path log = fs::temp_directory_path() / ("kv_install_" + stamp + ".log");
  const fs::path rc = fs::temp_directory_path() / ("kv_install_" + stamp + ".rc");
  const std::string line =
      "(" + command + ") > " + Quoted(log.string()) + " 2>&1; echo $? > " + Quoted(rc.string());
  if (std::system(line.c_str()) != 0) {
    return -1;
  }
  output = ReadText(log);
  const int status = std::stoi("0" + ReadText(rc));
  fs::remove(log);
  fs::remove(rc);
  return status;
}

TEST(Install, ProgramsDesktopEntryAndIconLandInThePrefix) {
  const fs::path prefix =
      fs::temp_directory_path() /
      ("kv_install_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::string output;
  ASSERT_EQ(Shell(Quoted(KV_CMAKE_COMMAND) + " --install " + Quoted(KV_BUILD_DIR) + " --prefix " +
                      Quoted(prefix.string()),
                  output),
            0)
      << output;

  for (const char* program : {"bin/RAZODOZirazuv", "bin/kvoodb"}) {
    SCOPED_TRACE(program);
    const fs::path p = prefix / program;
    ASSERT_TRUE(fs::is_regular_file(p));
    EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
  // The installed tool runs from its new place.
  EXPECT_EQ(Shell(Quoted((prefix / "bin/kvoodb").string()) + " --help", output), 0) << output;

  const fs::path entry = prefix / "share/applications/RAZODOZirazuv.desktop";
  ASSERT_TRUE(fs::is_regular_file(entry));
  const std::string text = ReadText(entry);
  EXPECT_NE(text.find("\nExec=RAZODOZirazuv %F\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=RAZODOZirazuv\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nCategories=Utility;\n"), std::string::npos) << text;
  for (const char* icon : {"share/icons/hicolor/48x48/apps/RAZODOZirazuv.png",
                           "share/icons/hicolor/256x256/apps/RAZODOZirazuv.png",
                           "share/icons/hicolor/scalable/apps/RAZODOZirazuv.svg"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / icon)) << icon;
  }

  // The validator comes with the setup script's packages: without it the
  // entry would go unchecked, so its absence fails the test.
  if (Shell("command -v desktop-file-validate", output) != 0) {
    fs::remove_all(prefix);
    FAIL() << "desktop-file-validate is missing: scripts/setup.sh installs desktop-file-utils";
  }
  EXPECT_EQ(Shell("desktop-file-validate " + Quoted(entry.string()), output), 0) << output;
  EXPECT_EQ(output, "") << "hints or warnings of the check";
  fs::remove_all(prefix);
}

}  // namespace
