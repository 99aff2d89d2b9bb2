// Processes, the shell association, opening documents, version records.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "port/Port.h"
#include "port/testing/TempFolderTest.h"

namespace {

// Tests program starts, the desktop file association, ShellExecuteA and version records, against a
// private set of XDG folders built once for the whole run. ShellEnvironment writes a desktop entry
// for the argument probe, makes it the default program for text and for a custom type, and points
// the XDG variables and KV_ARGV_OUT at that tree. Started programs write their arguments to
// argv.out, and AwaitArguments polls that file. The association tests pick the custom type when
// update-mime-database succeeded and fall back to text otherwise.
std::string g_root;  // the test's own folder, with its own XDG folders

// The arguments the probe program wrote, or none within ten seconds.
std::vector<std::string> AwaitArguments(const std::string& path) {
  // 1000 tries 10 ms apart give the ten-second limit.
  for (int i = 0; i < 1000; ++i) {
    if (std::ifstream(path, std::ios::binary)) {
      std::vector<std::string> args;
      const std::string all = kvtest::ReadText(path);
      // The file is split at NUL bytes, one argument per piece.
      for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        args.push_back(all.substr(at, end - at));
        at = end + 1;
      }
      return args;
    }
    Sleep(10);
  }
  return {};
}

// The XDG variables must be set before the first GIO call, so the setup happens in a global
// environment that runs ahead of every test.
class ShellEnvironment : public ::testing::Environment {
 public:
  // The XDG folders must be in place before the first GIO call.
  void SetUp() override {
    // mkdtemp replaces the X's in place, so pattern must be writable.
    char pattern[] = "/tmp/kvport_shell_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_root = pattern;
    std::string data = g_root + "/data", config = g_root + "/config";
    for (const std::string& dir :
         {data, config, data + "/applications", data + "/mime", data + "/mime/packages"})
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    // The entry runs the probe with %f, one local file as its argument, and declares both the
    // custom type and text/plain.
    kvtest::WriteText(data + "/applications/kvport-probe.desktop",
                      "[Desktop Entry]\nType=Application\nName=Probe\nExec=" KV_ARGV_PROBE
                      " %f\nMimeType=application/x-kvport-view;text/plain;\n");
    // Makes the probe the default for both types in the user's configuration.
    kvtest::WriteText(config + "/mimeapps.list",
                      "[Default Applications]\napplication/x-kvport-view=kvport-probe.desktop\n"
                      "text/plain=kvport-probe.desktop\n");
    // Declares *.kvview as the associated type and *.kvnone as a type that no program handles.
    kvtest::WriteText(
        data + "/mime/packages/kvport.xml",
        "<?xml version=\"1.0\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "<mime-type type=\"application/x-kvport-view\"><glob pattern=\"*.kvview\"/>"
        "</mime-type>\n"
        "<mime-type type=\"application/x-kvport-none\"><glob pattern=\"*.kvnone\"/>"
        "</mime-type>\n</mime-info>\n");
    std::string update = "update-mime-database '" + data + "/mime' >/dev/null 2>&1";
    // The custom types exist only if the MIME database could be rebuilt; m_CustomTypes records
    // that, so the tests choose their file names accordingly.
    m_CustomTypes = std::system(update.c_str()) == 0;
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Limits the system data to /usr/share alongside the private data folder.
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    // This is the file AwaitArguments later reads.
    setenv("KV_ARGV_OUT", (g_root + "/argv.out").c_str(), 1);
  }
  void TearDown() override {
    // The single quotes keep a path with spaces as one argument to rm.
    std::string command = "rm -rf '" + g_root + "'";
    std::system(command.c_str());
  }
  static bool m_CustomTypes;
};
bool ShellEnvironment::m_CustomTypes = false;

// Registration happens during static initialisation, before any test runs.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

TEST(ProcessTest, DocumentArrivesUnchangedAsTheOnlyArgument) {
  // Spaces, quotes, shell metacharacters and non-ASCII letters must reach the program as one
  // unchanged argument.
  const std::string document = g_root + "/a folder/it's \"quoted\" & $HOME `x` Grüße.csv";
  std::string out = g_root + "/argv.out";
  // Removing any earlier output keeps AwaitArguments from reading arguments of a previous start.
  unlink(out.c_str());
  ASSERT_TRUE(StartProgramOnDocument(KV_ARGV_PROBE, document.c_str()));
  std::vector<std::string> args = AwaitArguments(out);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], KV_ARGV_PROBE);
  EXPECT_EQ(args[1], document);
}

TEST(ProcessTest, MissingProgramFailsWithItsCode) {
  EXPECT_FALSE(StartProgramOnDocument((g_root + "/no-such-program").c_str(), "x"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(AssociationTest, FindsTheDefaultProgramOfTheFileType) {
  // The upper-case extension checks that the file type is matched without regard to case.
  std::string probe = g_root + (ShellEnvironment::m_CustomTypes ? "/~dummy.KVVIEW" : "/~dummy.TXT");
  kvtest::WriteText(probe, "");
  char result[MAX_PATH] = "stale";
  // Results above 32 mean success, as with the platform's association functions.
  EXPECT_GT(FindExecutableA(probe.c_str(), "", result), 32);
  EXPECT_STREQ(result, KV_ARGV_PROBE);
  // Relative to a default folder.
  std::string name = probe.substr(probe.rfind('/') + 1);
  // A bare name is looked up inside the given default folder.
  EXPECT_GT(FindExecutableA(name.c_str(), g_root.c_str(), result), 32);
  unlink(probe.c_str());
}

TEST(AssociationTest, FailsBelow33WithoutFileOrAssociation) {
  char result[MAX_PATH] = "stale";
  // A missing file returns 2 and clears the stale result.
  EXPECT_EQ(FindExecutableA((g_root + "/missing.txt").c_str(), "", result), 2);
  EXPECT_STREQ(result, "");
  std::string none =
      g_root + (ShellEnvironment::m_CustomTypes ? "/~dummy.kvnone" : "/~dummy.kvnone");
  // The binary contents keep the type from being guessed as text from the data.
  kvtest::WriteText(none, std::string("\x01\x02\x03\x00binary", 10));
  HINSTANCE_RESULT r = FindExecutableA(none.c_str(), "", result);
  EXPECT_LT(r, 33);
  // 31 is the result for a file with no associated program.
  EXPECT_EQ(r, 31);
  unlink(none.c_str());
}

TEST(AssociationTest, OpenStartsTheDefaultProgramOnTheDocument) {
  std::string document =
      g_root + (ShellEnvironment::m_CustomTypes ? "/report one.kvview" : "/report one.txt");
  kvtest::WriteText(document, "text");
  std::string out = g_root + "/argv.out";
  unlink(out.c_str());
  // 1 is the show mode passed through to the call.
  ASSERT_GT(ShellExecuteA(nullptr, "open", document.c_str(), nullptr, nullptr, 1), 32);
  std::vector<std::string> args = AwaitArguments(out);
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[1], document);
  // A missing document fails with 2.
  EXPECT_EQ(ShellExecuteA(nullptr, "open", (g_root + "/missing.txt").c_str(), nullptr, nullptr, 1),
            2);
}

TEST(VersionTest, RecordReadsBackFromAProgramBuiltWithOne) {
  DWORD handle = 99;
  // handle is set to 99 beforehand so the test can see the call reset it to 0.
  DWORD size = GetFileVersionInfoSizeA(KV_ARGV_PROBE, &handle);
  ASSERT_GT(size, 76u);
  EXPECT_EQ(handle, 0u);
  std::vector<unsigned char> data(size);
  // A buffer one byte short of the reported size must fail.
  EXPECT_FALSE(GetFileVersionInfoA(KV_ARGV_PROBE, 0, size - 1, data.data()));
  ASSERT_TRUE(GetFileVersionInfoA(KV_ARGV_PROBE, 0, size, data.data()));

  void* value = nullptr;
  UINT length = 0;
  // "\\" selects the fixed record, which must be exactly one VS_FIXEDFILEINFO.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed.dwFileVersionMS, (2u << 16) | 10u);
  EXPECT_EQ(fixed.dwFileVersionLS, 7u);
  EXPECT_EQ(fixed.dwProductVersionMS, fixed.dwFileVersionMS);

  // The translation is one pair of 16-bit values: language 0x0407 and code page 1252.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  uint16_t pair[2];
  std::memcpy(pair, value, 4);
  EXPECT_EQ(pair[0], 0x0407);
  EXPECT_EQ(pair[1], 1252);

  struct {
    const char* key;
    const char* text;
  } strings[] = {{"CompanyName", "Probe Company \"Q\""},
                 {"ProductName", "Argument Probe"},
                 {"FileDescription", "Writes its arguments"},
                 {"PrivateBuild", "https://example.org/probe"},
                 {"FileVersion", "2.10.0.7"},
                 {"OriginalFilename", "port_argv_probe"}};
  for (const auto& s : strings) {
    // The table key is that pair in hex: 0407 followed by 04e4, which is 1252.
    std::string path = std::string("\\StringFileInfo\\040704e4\\") + s.key;
    ASSERT_TRUE(VerQueryValueA(data.data(), path.c_str(), &value, &length)) << s.key;
    EXPECT_STREQ(static_cast<char*>(value), s.text);
    EXPECT_EQ(length, std::strlen(s.text) + 1);
  }
  // Both the table key and the value name match without regard to case.
  EXPECT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040704E4\\productname", &value,
                             &length));  // case-insensitive like the platform
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\StringFileInfo\\040704e4\\LegalTrademarks", &value,
                              &length));  // not given to the build
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904e4\\ProductName", &value,
                              &length));  // another table
}

TEST(VersionTest, RecordWithoutTranslationAndProgramsWithout) {
  // This probe's record carries strings but no translation.
  DWORD size = GetFileVersionInfoSizeA(KV_PLAIN_PROBE, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> data(size);
  ASSERT_TRUE(GetFileVersionInfoA(KV_PLAIN_PROBE, 0, size, data.data()));
  void* value;
  UINT length;
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length));
  // Without a translation, the strings sit in table 040904e4.
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904e4\\ProductName", &value,
                             &length));  // the default table: code page 1252
  EXPECT_STREQ(static_cast<char*>(value), "No Translation");

  char self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  // A program built without a record returns size 0 and leaves an error code.
  EXPECT_EQ(GetFileVersionInfoSizeA(self, nullptr), 0u);  // this test carries none
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(GetFileVersionInfoSizeA((g_root + "/missing").c_str(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  kvtest::WriteText(g_root + "/not-a-program", "KVVERSN1 just text");
  // A plain text file is not a program, so it has no version record either.
  EXPECT_EQ(GetFileVersionInfoSizeA((g_root + "/not-a-program").c_str(), nullptr), 0u);
}

}  // namespace
