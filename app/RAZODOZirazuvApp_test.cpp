// Start-up as a user meets it: the viewer programs looked up on the desktop
// (messages when there are none), the remembered Extract-To choice, files
// named on the command line.
#include "app/RAZODOZirazuvApp.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/RAZODOZirazuvDlg.h"
#include "db/testing/DbBuilder.h"
#include "extract/TrafficRecord.h"
#include "ui/testing/QtTesting.h"

namespace fs = std::filesystem;
using kvtest::WaitFor;
using kvtest::WhenShown;

using kvtest::ReadText;

namespace {

fs::path NewFolder(const char* stem) {
  const fs::path p =
      fs::temp_directory_path() /
      (stem + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(p);
  return p;
}

// Desktop folders of the test's own: the mime database of the system and,
// with associations, a spreadsheet and a text viewer declared the defaults.
// Their desktop entries give them an argument of their own before the
// document; each notes the arguments it was started with. The desktop is asked
// once per process, so each set of folders is in place before the first
// question.
void MakeDesktop(const fs::path& root, bool withAssociations) {
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  fs::create_directories(root / "system");
  fs::create_directory_symlink("/usr/share/mime", root / "system" / "mime");
  if (withAssociations) {
    const struct {
      const char* name;
      const char* type;
    } viewers[] = {{"sheet-viewer", "application/vnd.ms-excel"}, {"text-viewer", "text/plain"}};
    std::ofstream mimeapps(root / "config" / "mimeapps.list");
    mimeapps << "[Default Applications]\n";
    for (const auto& v : viewers) {
      const fs::path program = root / "bin" / v.name;
      fs::create_directories(program.parent_path());
      std::ofstream(program)
          << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.arg\"\n";
      fs::permissions(program, fs::perms::owner_all);
      std::ofstream(root / "data" / "applications" / (std::string(v.name) + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=" << v.name << "\nExec=" << program.string()
          << " --from-entry %f\nMimeType=" << v.type << ";\n";
      mimeapps << v.type << "=" << v.name << ".desktop\n";
    }
  }
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
}

// The process's desktop has both associations; settings go to a folder of
// the test's own.
class CStartupEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    root = NewFolder("kv_startup_");
    MakeDesktop(root / "desktop", true);
    fs::create_directories(root / "tmp");
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString((root / "settings").string()));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  static inline fs::path root;
};
testing::Environment* const g_Startup = testing::AddGlobalTestEnvironment(new CStartupEnvironment);

// Start-up looks both programs up; each one the desktop has none for gives
// its message and the program goes on. A fresh process per desktop: the
// desktop's answers are kept for the life of a process.
TEST(StartupTest, ViewerProgramsFoundOrAMessageEach) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    bool associations;
    const char* shown;  // what the child prints
  } cases[] = {
      {true, "boxes=\\[\\] sheet=.*/bin/sheet-viewer text=.*/bin/text-viewer"},
      {false,
       "boxes=\\[Error finding Spreadsheet Editor path!\\|Error finding Text Editor path!\\|\\] "
       "sheet= text=[^/]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.associations);
    EXPECT_EXIT(
        {
          MakeDesktop(NewFolder("kv_desktop_"), c.associations);
          std::string boxes;
          std::function<void(QMessageBox*)> answer = [&](QMessageBox* box) {
            boxes += box->text().toStdString() + "|";
            box->accept();
            WhenShown<QMessageBox>(answer);
          };
          WhenShown<QMessageBox>(answer);
          CRAZODOZirazuvApp app;
          app.FindViewerPrograms();
          std::fprintf(stderr, "boxes=[%s] sheet=%s text=%s\n", boxes.c_str(),
                       app.m_szSpreadsheetEditor, app.m_szTextEditor);
          std::exit(0);
        },
        testing::ExitedWithCode(0), c.shown);
  }
}

// The whole program's life, several times over: the choice in the
// Extract-To box is remembered after a completed run, not after a mere
// change; the files of the command line are listed at once.
class ProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    QSettings settings(QStringLiteral("VELTRA"), QStringLiteral("app_RAZODOZirazuvApp_test"));
    settings.clear();
    settings.sync();
  }
  void TearDown() override {
    if (!m_OutputPath.empty()) fs::remove(m_OutputPath);
  }

  // Runs the program (InitInstance) while `user` acts on its dialog; the
  // user's last act must end the dialog.
  void RunProgram(const std::vector<std::string>& files,
                  std::function<void(CRAZODOZirazuvDlg*)> user) {
    bool acted = false;
    WhenShown<CRAZODOZirazuvDlg>([&](CRAZODOZirazuvDlg* dlg) {
      acted = true;
      user(dlg);
    });
    CRAZODOZirazuvApp app;
    QStringList paths;
    for (const std::string& f : files) paths.append(QString::fromStdString(f));
    app.SetCommandLineFiles(paths);
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(acted);
    m_OutputPath = std::string(app.m_ProgramFolder.GetText()) + "Output.csv";
  }
  static int Box(CRAZODOZirazuvDlg* dlg) {
    return dlg->findChild<QComboBox*>(QStringLiteral("1211"))->currentIndex();
  }
  static void Click(CRAZODOZirazuvDlg* dlg, int id) {
    QTest::mouseClick(dlg->findChild<QWidget*>(QString::number(id)), Qt::LeftButton);
  }
  static QVariant Stored() {
    QSettings settings(QStringLiteral("VELTRA"), QStringLiteral("app_RAZODOZirazuvApp_test"));
    return settings.value(QStringLiteral("Program/ExtractTo"));
  }

  std::string m_OutputPath;
};

TEST_F(ProgramTest, TheChoiceIsRememberedAfterACompletedRunOnly) {
  const fs::path dir = NewFolder("kv_program_");
  kvtest::CDbBuilder b;
  b.elements = {{"LOOP_A", Loop5M, 3}, {"STATION_B", Station5M, 4}};
  ASSERT_TRUE(b.Write((dir / "day").string()));
  const std::string file = (dir / "day.DAT").string();

  // First start: "Spreadsheet Editor"; quitting stores what was shown.
  int shown = -2;
  RunProgram({}, [&](CRAZODOZirazuvDlg* dlg) {
    shown = Box(dlg);
    Click(dlg, 2);
  });
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Stored(), 1);

  // Started on a file: its names are listed at once. "Text Editor", a run,
  // Quit: the text viewer showed the output (started as its desktop entry
  // says, with the entry's own argument), and the choice is stored.
  std::vector<std::string> listed;
  RunProgram({file}, [&](CRAZODOZirazuvDlg* dlg) {
    auto* available = dlg->findChild<QListWidget*>(QStringLiteral("1115"));
    WaitFor([&] { return available->count() == 2; });
    for (int i = 0; i < available->count(); ++i)
      listed.push_back(available->item(i)->text().toStdString());
    EXPECT_EQ(dlg->findChild<QGroupBox*>(QStringLiteral("1208"))->title(), "Files [count = 1]");
    dlg->findChild<QComboBox*>(QStringLiteral("1211"))->setCurrentIndex(2);
    Click(dlg, 1120);
    Click(dlg, 1);
    EXPECT_EQ(dlg->windowTitle(), "Process Completed");
    WaitFor([&] { return !dlg->Busy; });
    Click(dlg, 2);
  });
  EXPECT_EQ(listed, (std::vector<std::string>{"LOOP_A", "STATION_B"}));
  EXPECT_EQ(Stored(), 2);
  const fs::path noted = CStartupEnvironment::root / "desktop" / "bin" / "text-viewer.arg";
  EXPECT_TRUE(WaitFor([&] { return fs::exists(noted); }));
  EXPECT_EQ(ReadText(noted), "--from-entry|" + m_OutputPath);
  EXPECT_GT(fs::file_size(m_OutputPath), 0u);

  // A change of the box without a run is not stored.
  RunProgram({}, [&](CRAZODOZirazuvDlg* dlg) {
    shown = Box(dlg);
    dlg->findChild<QComboBox*>(QStringLiteral("1211"))->setCurrentIndex(0);
    Click(dlg, 2);
  });
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(Stored(), 2);
  fs::remove_all(dir);
}

// Whatever integer is stored comes back unchanged (a value outside the box
// selects nothing there); a value that is not an integer reads as 1.
TEST_F(ProgramTest, StoredValuesComeBackUnchanged) {
  const struct {
    QVariant stored;
    int choice, box;
    QVariant after;
  } cases[] = {
      {7, 7, -1, 7},
      {-1, -1, -1, -1},
      {0, 0, 0, 0},
      {QStringLiteral("abc"), 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    {
      QSettings settings(QStringLiteral("VELTRA"), QStringLiteral("app_RAZODOZirazuvApp_test"));
      settings.setValue(QStringLiteral("Program/ExtractTo"), c.stored);
    }
    int choice = -2, box = -2;
    RunProgram({}, [&](CRAZODOZirazuvDlg* dlg) {
      choice = dlg->m_nExtractTo;
      box = Box(dlg);
      // The close box ends the program as Quit does.
      dlg->close();
    });
    EXPECT_EQ(choice, c.choice);
    EXPECT_EQ(box, c.box);
    EXPECT_EQ(Stored().toInt(), c.after.toInt());
  }
}

// Every argument is a file, made a full path; a first "--" only ends the
// options (--help and --version are answered before the program starts).
TEST(CommandLineTest, EveryArgumentIsAFile) {
  const QString here = QDir::currentPath() + QLatin1Char('/');
  const struct {
    QStringList arguments;
    QStringList files;
  } cases[] = {
      {{"RAZODOZirazuv"}, {}},
      {{"RAZODOZirazuv", "/data/day 1.DAT", "rel.KVO"}, {"/data/day 1.DAT", here + "rel.KVO"}},
      {{"RAZODOZirazuv", "-odd.DAT", "--", "--", "--help"},
       {here + "-odd.DAT", here + "--", here + "--help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    EXPECT_EQ(CRAZODOZirazuvApp::CommandLineFiles(c.arguments), c.files);
  }
}

}  // namespace
