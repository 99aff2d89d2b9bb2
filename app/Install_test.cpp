// Installing: `cmake --install` into a temporary prefix puts both programs,
// the desktop entry, the databases' file type and the program icon there;
// the entry passes the desktop's own check, the file type is recognised by
// its header and its names, the entry is offered for it, and the installed
// dialog program answers --help and --version without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  EXPECT_NE(text.find("\nMimeType=application/x-kvoodb;\n"), std::string::npos) << text;

  // The file type: registered in a desktop of the prefix alone, it names
  // databases by their header whatever their names, and by the names .DAT
  // and .KVO; the installed entry is offered to open them.
  const fs::path types = prefix / "share/mime/packages/RAZODOZirazuv.xml";
  ASSERT_TRUE(fs::is_regular_file(types));
  // (The install refreshed the desktop's caches of the prefix.)
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/mime/mime.cache"));
  EXPECT_TRUE(fs::is_regular_file(prefix / "share/applications/mimeinfo.cache"));
  const fs::path home = prefix / "home";
  fs::create_directories(home / "data");
  fs::create_directories(home / "config");
  const std::string desktop = "env PATH=" + Quoted((prefix / "bin").string()) +
                              ":\"$PATH\" XDG_DATA_DIRS=" + Quoted((prefix / "share").string()) +
                              " XDG_DATA_HOME=" + Quoted((home / "data").string()) +
                              " XDG_CONFIG_HOME=" + Quoted((home / "config").string()) + " ";
  kvtest::CDbBuilder db;
  db.elements = {{"LOOP_A", 92, 3}};
  ASSERT_TRUE(db.Write((home / "day").string()));
  fs::copy_file(home / "day.DAT", home / "renamed.bin");
  std::ofstream(home / "notes.txt") << "not a database\n";
  const struct {
    const char* file;
    bool database;
  } files[] = {{"day.DAT", true}, {"renamed.bin", true}, {"notes.txt", false}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    ASSERT_EQ(
        Shell(desktop + "gio info -a standard::content-type " + Quoted((home / f.file).string()),
              output),
        0)
        << output;
    EXPECT_EQ(output.find("application/x-kvoodb") != std::string::npos, f.database) << output;
  }
  ASSERT_EQ(Shell(desktop + "gio mime application/x-kvoodb", output), 0) << output;
  EXPECT_NE(output.find("RAZODOZirazuv.desktop"), std::string::npos) << output;

  // --help and --version on the terminal, with no display to open.
  const std::string dialog = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                             Quoted((prefix / "bin/RAZODOZirazuv").string());
  ASSERT_EQ(Shell(dialog + " --help", output), 0) << output;
  EXPECT_NE(output.find("Usage: "), std::string::npos) << output;
  EXPECT_NE(output.find("--version"), std::string::npos) << output;
  ASSERT_EQ(Shell(dialog + " --version", output), 0) << output;
  EXPECT_EQ(output.rfind("RAZODOZirazuv ", 0), 0u) << output;
  fs::remove_all(prefix);
}

}  // namespace
