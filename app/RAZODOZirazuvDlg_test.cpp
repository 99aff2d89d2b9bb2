// The main dialog, driven as a user drives it: browsing through the real file
// dialog, moving elements between the lists with buttons, double-clicks and
// keys, extracting (the output compared byte for byte with kvoodb extract),
// the error boxes of a run, clicks made while a run works, Quit, Escape and
// the close box, the about box, dropped files.
#include "app/RAZODOZirazuvDlg.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/ChartWindow.h"
#include "app/RAZODOZirazuvApp.h"
#include "db/testing/DbBuilder.h"
#include "extract/TrafficRecord.h"
#include "port/Syscalls.h"
#include "ui/AboutDlg.h"
#include "ui/MessageBoxEx.h"
#include "ui/testing/QtTesting.h"

namespace fs = std::filesystem;
using kvtest::CDbBuilder;
using kvtest::CTempDir;
using kvtest::VisibleWindow;
using kvtest::WaitFor;
using kvtest::WhenShown;

using kvtest::ReadText;

namespace {

// The rows a list shows.
std::vector<std::string> Rows(QListWidget* list) {
  std::vector<std::string> rows;
  for (int i = 0; i < list->count(); ++i) rows.push_back(list->item(i)->text().toStdString());
  return rows;
}

// Records every title the dialog is given, as the window system is told.
class CTitleRecorder : public QObject {
 public:
  explicit CTitleRecorder(QWidget* window) : m_Window(window) { window->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == m_Window && e->type() == QEvent::WindowTitleChange) {
      titles.push_back(m_Window->windowTitle().toStdString());
    }
    return false;
  }
  std::vector<std::string> titles;

 private:
  QWidget* m_Window;
};

// Three day files in one folder (sorted by path: day1, day2, day3) and one
// program folder for the output.
class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    m_App.m_ProgramFolder = (m_Dir.Path() + "/prog/").c_str();
    fs::create_directories(m_Dir.File("prog"));
    fs::create_directories(m_Dir.File("tmp"));
    setenv("TMPDIR", m_Dir.File("tmp").c_str(), 1);
    // The program's settings in a folder of the test's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(m_Dir.File("settings")));
    m_Day1 = MakeDb("day1", {{"LOOP_A", Loop5M, 3}, {"Shared", Station5M, 4}, {"zeta", Loop5M, 3}});
    m_Day2 = MakeDb("day2", {{"MIDDLE", Loop5M, 3}, {"LOOP_A", Loop5M, 3}});
    m_Day3 =
        MakeDb("day3", {{"SHARED", Station5M, 4}, {"LOOP_C", Loop5M, 3}, {"LOOP_A", Loop5M, 3}});
    m_Dlg = new CRAZODOZirazuvDlg(&m_App);
    m_Dlg->m_nExtractTo = 0;
    ASSERT_TRUE(m_Dlg->Create(nullptr));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_Dlg));
    m_Dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_Dlg));
  }
  void TearDown() override {
    // Whatever a failed test left open.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w == m_Dlg || !w->isVisible()) continue;
      if (auto* d = qobject_cast<CMFCExDialog*>(w)) {
        d->End(IDCANCEL);
      } else if (auto* q = qobject_cast<QDialog*>(w)) {
        q->done(IDCANCEL);
      }
    }
    WaitFor([] { return false; }, 20);
    delete m_Dlg;
    unsetenv("TMPDIR");
  }

  std::string MakeDb(const std::string& name, std::vector<kvtest::SElement> elements) {
    CDbBuilder b;
    b.columns = 288;
    b.dataStartTime = " 07/04/2025 00:00:00.00";
    b.elements = std::move(elements);
    EXPECT_TRUE(b.Write(m_Dir.File(name)));
    return m_Dir.File(name + ".DAT");
  }

  template <typename W = QWidget>
  W* Control(int id) {
    W* w = m_Dlg->findChild<W*>(QString::number(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
  }
  QListWidget* Available() { return Control<QListWidget>(1115); }
  QListWidget* Selected() { return Control<QListWidget>(1114); }
  void Click(int id) { QTest::mouseClick(Control(id), Qt::LeftButton); }
  // Selects the rows named (Ctrl-clicks, as a user picks several).
  void Pick(QListWidget* list, const std::vector<std::string>& names) {
    list->clearSelection();
    for (const std::string& name : names) {
      auto found = list->findItems(QString::fromStdString(name), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1) << name;
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                        list->visualItemRect(found[0]).center());
    }
  }
  void Choose(const std::vector<std::string>& files) {
    QStringList list;
    for (const std::string& f : files) list.append(QString::fromStdString(f));
    m_Dlg->TakeFiles(list);
  }
  std::string Output() { return ReadText(m_Dir.File("prog/Output.csv")); }
  bool Released() {
    return WaitFor([this] { return !m_Dlg->Busy; }, 2000);
  }
  // What kvoodb extract writes for the same files and names.
  std::string KvoodbExtract(const std::vector<std::string>& names,
                            const std::vector<std::string>& files) {
    std::string command = "'" KVOODB_PROGRAM "' extract";
    for (const std::string& n : names) command += " -e '" + n + "'";
    command += " -o '" + m_Dir.File("cli.csv") + "'";
    for (const std::string& f : files) command += " '" + f + "'";
    command += " 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_NE(status, -1);
    return ReadText(m_Dir.File("cli.csv"));
  }

  CTempDir m_Dir;
  CRAZODOZirazuvApp m_App;
  CRAZODOZirazuvDlg* m_Dlg = nullptr;
  std::string m_Day1, m_Day2, m_Day3;
};

TEST_F(DialogTest, TemplateControlsTextsAndTabOrder) {
  EXPECT_EQ(m_Dlg->windowTitle(), "Extract KVOODB Data");
  EXPECT_FALSE(m_Dlg->windowIcon().isNull());
  struct {
    int id;
    const char* text;
  } buttons[] = {{1201, "Browse"}, {1, "&Extract To"}, {2, "&Quit"}, {1119, ">"},
                 {1120, ">>"},     {1122, "<"},        {1123, "<<"}};
  for (auto& b : buttons) EXPECT_EQ(Control<QPushButton>(b.id)->text(), b.text) << b.id;
  // "&Extract To" is the default button whenever no other button has the
  // focus (a focused button is the default while it has it).
  Control(1203)->setFocus();
  EXPECT_TRUE(Control<QPushButton>(1)->isDefault());
  EXPECT_EQ(Control<QGroupBox>(1208)->title(), "Files [count = 0]");
  EXPECT_EQ(Control<QGroupBox>(1209)->title(), "Elements [count = 0]");
  auto* box = Control<QComboBox>(1211);
  EXPECT_TRUE(box->isEditable());
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->itemText(0), "File Only");
  EXPECT_EQ(box->itemText(1), "Spreadsheet Editor");
  EXPECT_EQ(box->itemText(2), "Text Editor");
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(Available()->selectionMode(), QAbstractItemView::ExtendedSelection);

  // Geometry in dialog units: the two lists side by side, of one size, the
  // move buttons between them, the three bottom controls on one line.
  const QRect a = Available()->geometry(), s = Selected()->geometry();
  EXPECT_EQ(a.size(), s.size());
  EXPECT_EQ(a.top(), s.top());
  EXPECT_EQ(m_Dlg->MapDialogRect(28, 61, 134, 177), a);
  EXPECT_EQ(m_Dlg->MapDialogRect(199, 61, 134, 177), s);
  EXPECT_EQ(m_Dlg->MapDialogRect(271, 19, 62, 15), Control(1201)->geometry());
  EXPECT_EQ(m_Dlg->MapDialogRect(0, 0, 362, 290).size(), m_Dlg->size());
  EXPECT_EQ(m_Dlg->MapDialogRect(22, 272, 317, 12), Control(1212)->geometry());
  for (int id : {1119, 1120, 1122, 1123}) {
    EXPECT_GT(Control(id)->geometry().left(), a.right()) << id;
    EXPECT_LT(Control(id)->geometry().right(), s.left()) << id;
  }
  // Every control lies inside the dialog, and no two overlap apart from
  // what the group boxes frame.
  std::vector<QWidget*> plain;
  for (int id : {1201, 1203, 1, 2, 1115, 1119, 1120, 1122, 1123, 1114, 1211, 1212}) {
    QWidget* w = Control(id);
    EXPECT_TRUE(m_Dlg->rect().contains(w->geometry())) << id;
    for (QWidget* other : plain) {
      EXPECT_FALSE(w->geometry().intersects(other->geometry()))
          << id << " " << other->objectName().toStdString();
    }
    plain.push_back(w);
  }

  // Tab goes through the controls in template order.
  std::vector<std::string> order;
  Control(1201)->setFocus();
  for (int i = 0; i < 10; ++i) {
    order.push_back(QApplication::focusWidget()->objectName().toStdString());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // The edit field of the Extract-To box has no name of its own.
  EXPECT_EQ(order, (std::vector<std::string>{"1201", "1203", "1", "2", "1115", "1119", "1120",
                                             "1122", "1123", "1114"}));
  QWidget* last = QApplication::focusWidget();
  EXPECT_TRUE(last == Control(1211) || last->parentWidget() == Control(1211));
}

// Browsing three files through the real file dialog: the names of the first
// and the last file are listed, each once, the first file's spelling kept.
TEST_F(DialogTest, BrowseListsTheNamesOfTheFirstAndLastFile) {
  const std::string folder = m_Dir.Path();
  // Types into the file dialog's name field and presses Enter, once the
  // dialog has listed the folder's files (it lists them in the background).
  auto type = [&](QFileDialog* d, const std::string& text) {
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    auto* view = d->findChild<QListView*>("listView");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(view, nullptr);
    // Every day file must be listed before the names are set: a name that
    // is not listed yet leaves the selection the dialog rewrites the field
    // from when the rest of the folder arrives.
    auto listed = [&](const char* file) {
      QAbstractItemModel* model = view->model();
      for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        if (model->index(row, 0, view->rootIndex()).data().toString() == file) return true;
      }
      return false;
    };
    if (d->directory().absolutePath().toStdString() == folder) {
      ASSERT_TRUE(
          WaitFor([&] { return listed("day1.DAT") && listed("day2.DAT") && listed("day3.DAT"); }));
    }
    // (Set at once: typing opens the completion list, which takes the keys
    // when it comes up late.)
    name->setText(QString::fromStdString(text));
    // The dialog selects the typed names in its list, and takes what is
    // selected there; under load that can come late.
    const int typed = static_cast<int>(std::count(text.begin(), text.end(), '"')) / 2;
    if (typed > 1) {
      WaitFor([&] { return view->selectionModel()->selectedRows().size() == typed; });
    }
    QTest::keyClick(name, Qt::Key_Return);
  };
  // Browse, act in the file dialog; the window system then gives the focus
  // back to the dialog.
  auto browse = [&](std::function<void(QFileDialog*)> act) {
    WhenShown<QFileDialog>(act);
    Click(1201);
    m_Dlg->activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == m_Dlg; }));
  };
  // Cancelled first: nothing changes.
  browse([](QFileDialog* d) { d->reject(); });
  EXPECT_EQ(Available()->count(), 0);
  EXPECT_EQ(Control<QGroupBox>(1208)->title(), "Files [count = 0]");

  browse([&](QFileDialog* d) {
    type(d, folder);  // into the folder
    type(d, "\"day3.DAT\" \"day1.DAT\" \"day2.DAT\"");
  });
  EXPECT_EQ(Rows(Available()), (std::vector<std::string>{"LOOP_A", "LOOP_C", "Shared", "zeta"}));
  EXPECT_EQ(Control<QGroupBox>(1208)->title(), "Files [count = 3]");
  auto* path = Control<QLineEdit>(1203);
  EXPECT_FALSE(path->isEnabled());
  EXPECT_EQ(path->text(), "\"day1.DAT\" \"day2.DAT\" \"day3.DAT\" ");
  ASSERT_EQ(m_Dlg->m_Files.GetCount(), 3);
  EXPECT_EQ(std::string(m_Dlg->m_Files[0]->GetText()), m_Day1);
  EXPECT_EQ(std::string(m_Dlg->m_Files[2]->GetText()), m_Day3);

  // One file: the path edit shows it and can be edited.
  browse([&](QFileDialog* d) { type(d, "day2.DAT"); });
  EXPECT_EQ(Rows(Available()), (std::vector<std::string>{"LOOP_A", "MIDDLE"}));
  EXPECT_TRUE(path->isEnabled());
  EXPECT_EQ(path->text().toStdString(), m_Day2);
  EXPECT_EQ(Control<QGroupBox>(1208)->title(), "Files [count = 1]");

  // A typed path is taken when the edit loses the focus.
  path->setFocus();
  path->selectAll();
  QTest::keyClicks(path, QString::fromStdString(m_Day3));
  EXPECT_EQ(Rows(Available()), (std::vector<std::string>{"LOOP_A", "MIDDLE"}));
  Control(1115)->setFocus();
  EXPECT_EQ(Rows(Available()), (std::vector<std::string>{"LOOP_A", "LOOP_C", "SHARED"}));
  EXPECT_EQ(std::string(m_Dlg->m_Files[0]->GetText()), m_Day3);

  // A typed path that names no database: one error box with the path.
  path->setFocus();
  path->selectAll();
  QTest::keyClicks(path, QString::fromStdString(m_Dir.File("none.DAT")));
  std::string shown, caption;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    shown = box->text().toStdString();
    caption = box->windowTitle().toStdString();
    box->accept();
  });
  Control(1115)->setFocus();
  EXPECT_EQ(shown.rfind("Error opening KVOODB file: ", 0), 0u) << shown;
  EXPECT_EQ(caption, m_Dir.File("none.DAT"));
  EXPECT_EQ(Available()->count(), 0);
}

TEST_F(DialogTest, MovingElementsWithButtonsDoubleClicksAndKeys) {
  Choose({m_Day3, m_Day1});
  auto* group = Control<QGroupBox>(1209);
  Pick(Available(), {"LOOP_C", "zeta"});
  Click(1119);
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"LOOP_C", "zeta"}));
  EXPECT_EQ(group->title(), "Elements [count = 2]");
  // Already selected names are not added twice; the list stays sorted.
  Pick(Available(), {"zeta", "LOOP_A"});
  Click(1119);
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"LOOP_A", "LOOP_C", "zeta"}));
  Pick(Selected(), {"LOOP_A", "zeta"});
  Click(1122);
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"LOOP_C"}));
  EXPECT_EQ(group->title(), "Elements [count = 1]");
  Click(1120);
  EXPECT_EQ(Rows(Selected()), Rows(Available()));
  EXPECT_EQ(group->title(), "Elements [count = 4]");
  Click(1123);
  EXPECT_EQ(Selected()->count(), 0);
  EXPECT_EQ(group->title(), "Elements [count = 0]");

  // Double-clicks move the row clicked.
  auto doubleClick = [](QListWidget* list, const char* name) {
    QListWidgetItem* item = list->findItems(name, Qt::MatchExactly).value(0);
    ASSERT_NE(item, nullptr) << name;
    const QPoint at = list->visualItemRect(item).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  };
  doubleClick(Available(), "Shared");
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"Shared"}));
  doubleClick(Selected(), "Shared");
  EXPECT_EQ(Selected()->count(), 0);

  // Enter on the available list moves and does not run; Delete on the
  // selected list removes.
  Pick(Available(), {"LOOP_A", "LOOP_C"});
  QTest::keyClick(Available(), Qt::Key_Return);
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"LOOP_A", "LOOP_C"}));
  EXPECT_EQ(m_Dlg->windowTitle(), "Extract KVOODB Data");
  EXPECT_FALSE(fs::exists(m_Dir.File("prog/Output.csv")));
  Pick(Selected(), {"LOOP_C"});
  QTest::keyClick(Selected(), Qt::Key_Delete);
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"LOOP_A"}));
  EXPECT_EQ(group->title(), "Elements [count = 1]");
  // Delete on several rows, not next to each other: each selected row goes
  // and no other (removing from the lowest row up would remove the wrong
  // ones).
  Click(1120);
  Pick(Selected(), {"LOOP_A", "Shared"});
  QTest::keyClick(Selected(), Qt::Key_Delete);
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"LOOP_C", "zeta"}));
  EXPECT_EQ(group->title(), "Elements [count = 2]");
}

// "&Extract To" writes what kvoodb extract writes for the same files and
// names, shows its progress in the title and releases Busy 100 ms later.
TEST_F(DialogTest, ExtractWritesTheBytesOfKvoodbExtract) {
  // Nothing selected: nothing happens.
  Click(1);
  EXPECT_EQ(m_Dlg->windowTitle(), "Extract KVOODB Data");
  EXPECT_FALSE(fs::exists(m_Dir.File("prog/Output.csv")));

  Choose({m_Day3, m_Day2, m_Day1});
  Pick(Available(), {"zeta", "Shared", "LOOP_A"});
  Click(1119);
  CTitleRecorder titles(m_Dlg);
  Click(1);
  // (A title the window has already is not told again.)
  EXPECT_EQ(titles.titles,
            (std::vector<std::string>{"Processing...", "Processing (1 minute remaining)...",
                                      "Process Completed"}));
  EXPECT_TRUE(m_Dlg->Busy);
  const std::string expected =
      KvoodbExtract({"zeta", "shared", "LOOP_A"}, {m_Day1, m_Day2, m_Day3});
  ASSERT_GT(expected.size(), 1000u);
  EXPECT_EQ(Output(), expected);
  // day2 has no "Shared" nor "zeta": one modeless box each, the run went on.
  EXPECT_TRUE(Released());
  EXPECT_EQ(m_Dlg->m_nExtractTo, 0);

  // Enter on the path edit, the selected list and the Extract-To box runs
  // the default button; the run takes the box's choice.
  Choose({m_Day1});
  const std::string one = KvoodbExtract({"zeta", "shared", "LOOP_A"}, {m_Day1});
  for (int id : {1203, 1114, 1211}) {
    SCOPED_TRACE(id);
    fs::remove(m_Dir.File("prog/Output.csv"));
    Control<QComboBox>(1211)->setCurrentIndex(id == 1211 ? 2 : 0);
    QWidget* target = Control(id);
    if (auto* box = qobject_cast<QComboBox*>(target)) target = box->lineEdit();
    target->setFocus();
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_EQ(Output(), one);
    EXPECT_TRUE(Released());
  }
  EXPECT_EQ(m_Dlg->m_nExtractTo, 2);
  EXPECT_EQ(Control<QComboBox>(1211)->count(), 3);
}

// The run's viewer: the Extract-To choice starts the program found for it
// with the output's path.
TEST_F(DialogTest, ExtractToTextEditorStartsItOnTheOutput) {
  const fs::path program = m_Dir.File("bin/viewer");
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/arg.tmp\" && "
                            "mv \"$(dirname \"$0\")/arg.tmp\" \"$(dirname \"$0\")/arg.txt\"\n";
  fs::permissions(program, fs::perms::owner_all);
  std::snprintf(m_App.m_szTextEditor, MAX_PATH, "%s", program.c_str());
  Choose({m_Day1});
  Click(1120);
  Control<QComboBox>(1211)->setCurrentIndex(2);
  Click(1);
  EXPECT_EQ(m_Dlg->windowTitle(), "Process Completed");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(m_Dir.File("bin/arg.txt")); }));
  EXPECT_EQ(ReadText(m_Dir.File("bin/arg.txt")), m_Dir.File("prog/Output.csv"));
}

// The selection stays as the user sees it when other files are chosen; the
// run then reads every selected name from every file (under
// AddressSanitizer this proves that no selected entry refers to a freed
// element).
TEST_F(DialogTest, SelectionSurvivesAChangeOfFiles) {
  Choose({m_Day1});
  Click(1120);
  Pick(Selected(), {"LOOP_A"});
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"LOOP_A", "Shared", "zeta"}));
  Choose({m_Day2});
  EXPECT_EQ(Rows(Available()), (std::vector<std::string>{"LOOP_A", "MIDDLE"}));
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"LOOP_A", "Shared", "zeta"}));
  EXPECT_EQ(Selected()->selectedItems().value(0)->text(), "LOOP_A");
  Choose({m_Day3});
  // The name the new files spell otherwise is shown as they spell it.
  EXPECT_EQ(Rows(Selected()), (std::vector<std::string>{"LOOP_A", "SHARED", "zeta"}));
  EXPECT_EQ(m_Dlg->m_lbSelected[0], m_Dlg->m_lbAvailable[0]);
  // Each row still names a usable element: the run reads them all from the
  // files now chosen and says which are missing.
  Choose({m_Day1, m_Day3});
  Choose({m_Day2});
  Click(1);
  EXPECT_EQ(m_Dlg->windowTitle(), "Process Completed");
  EXPECT_EQ(Output(), KvoodbExtract({"LOOP_A"}, {m_Day2}));
  Released();
  std::vector<std::string> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<CMessageBoxEx*>(w); box != nullptr && box->isVisible()) {
      boxes.push_back(box->findChild<QTextEdit*>("2045")->toPlainText().toStdString());
    }
  }
  std::sort(boxes.begin(), boxes.end());
  ASSERT_EQ(boxes.size(), 2u);
  // (day1, listed first, spells it "Shared".)
  EXPECT_EQ(boxes[0].rfind("Error retrieving Shared data: ", 0), 0u) << boxes[0];
  EXPECT_EQ(boxes[1].rfind("Error retrieving zeta data: ", 0), 0u) << boxes[1];
}

// A file that cannot be read: one modeless box over the dialog, and the run
// goes on with the other files.
TEST_F(DialogTest, UnreadableFileGivesOneModelessBoxAndTheRunGoesOn) {
  const std::string broken = m_Dir.File("day2.DAT");
  std::ofstream(broken, std::ios::trunc) << "not a database";
  Choose({m_Day1, broken, m_Day3});
  Pick(Available(), {"LOOP_A"});
  Click(1119);
  Click(1);
  EXPECT_EQ(m_Dlg->windowTitle(), "Process Completed");
  std::vector<CMessageBoxEx*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<CMessageBoxEx*>(w); box != nullptr && box->isVisible()) {
      boxes.push_back(box);
    }
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->windowTitle().toStdString(), broken);
  EXPECT_TRUE(boxes[0]->findChild<QTextEdit*>("2045")->toPlainText().startsWith(
      "Error opening KVOODB file: "));
  EXPECT_EQ(Output(), KvoodbExtract({"LOOP_A"}, {m_Day1, m_Day3}));
  boxes[0]->End(IDOK);
}

// A disk that fills up: the error box, then "Process Aborted (ERROR)".
TEST_F(DialogTest, DiskFullShowsTheErrorBoxAndAborts) {
  Choose({m_Day1, m_Day3});
  Click(1120);
  std::string text, caption;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    text = box->text().toStdString();
    caption = box->windowTitle().toStdString();
    box->accept();
  });
  {
    CPortSyscallOverride o;
    o.table().pwrite = [](int, const void*, size_t, int64_t) -> long {
      errno = ENOSPC;
      return -1;
    };
    Click(1);
  }
  EXPECT_EQ(text.rfind("Error writing output file: ", 0), 0u) << text;
  EXPECT_EQ(caption, m_Dir.File("prog/Output.csv"));
  EXPECT_EQ(m_Dlg->windowTitle(), "Process Aborted (ERROR)");
  EXPECT_FALSE(m_Dlg->Busy);
  EXPECT_EQ(m_Dlg->m_nExtractTo, 0);
}

// Clicks and keys made while a run works wait for it and then find the
// dialog busy: they change nothing. Once Busy is released they work again.
TEST_F(DialogTest, ClicksDuringARunHaveNoEffect) {
  Choose({m_Day1, m_Day3});
  Click(1120);
  const std::vector<std::string> selected = Rows(Selected());
  auto post = [](QWidget* w) {
    const QPointF at = QPointF(w->rect().center());
    QApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonPress, at, w->mapToGlobal(at),
                                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QApplication::postEvent(w, new QMouseEvent(QEvent::MouseButtonRelease, at, w->mapToGlobal(at),
                                               Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  };
  // Queued before the run's click is handled, so handled after the run.
  post(Control(1123));  // "<<"
  post(Control(1201));  // Browse
  post(Control(2));     // Quit
  post(Control(1));     // a second Extract To
  QApplication::postEvent(m_Dlg, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
  Click(1);
  const auto written = fs::last_write_time(m_Dir.File("prog/Output.csv"));
  WaitFor([] { return false; }, 30);
  EXPECT_EQ(Rows(Selected()), selected);
  EXPECT_EQ(VisibleWindow<QFileDialog>(), nullptr);
  EXPECT_TRUE(m_Dlg->isVisible());
  EXPECT_EQ(fs::last_write_time(m_Dir.File("prog/Output.csv")), written);
  EXPECT_TRUE(Released());
  Click(1123);
  EXPECT_EQ(Selected()->count(), 0);
}

TEST_F(DialogTest, QuitAndEscapeEndWith2TheCloseBoxWith8) {
  delete m_Dlg;
  m_Dlg = new CRAZODOZirazuvDlg(&m_App);
  WhenShown<CRAZODOZirazuvDlg>(
      [](CRAZODOZirazuvDlg* d) { QTest::mouseClick(d->findChild<QWidget*>("2"), Qt::LeftButton); });
  EXPECT_EQ(m_Dlg->DoModal(), IDCANCEL);
  WhenShown<CRAZODOZirazuvDlg>([](CRAZODOZirazuvDlg* d) { QTest::keyClick(d, Qt::Key_Escape); });
  EXPECT_EQ(m_Dlg->DoModal(), IDCANCEL);
  // While busy, Quit and Escape do nothing; the close box still closes.
  WhenShown<CRAZODOZirazuvDlg>([](CRAZODOZirazuvDlg* d) {
    d->Busy = true;
    QTest::mouseClick(d->findChild<QWidget*>("2"), Qt::LeftButton);
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(d->isVisible());
    d->close();
  });
  EXPECT_EQ(m_Dlg->DoModal(), IDCLOSE);
  m_Dlg->Busy = false;
}

// The about box from the context menu and from F1, with the build's date
// and time.
TEST_F(DialogTest, AboutBoxFromTheContextMenuAndF1) {
  std::string build;
  auto closeAbout = [&](CAboutDlg* about) {
    build = about->GetBuildText().GetText();
    QTest::keyClick(about, Qt::Key_Escape);
  };
  WhenShown<CAboutDlg>(closeAbout);
  QTest::keyClick(m_Dlg, Qt::Key_F1);
  EXPECT_EQ(build.rfind("Built  ", 0), 0u) << build;
  EXPECT_NE(build.find(":"), std::string::npos) << build;  // the time

  build.clear();
  WhenShown<QMenu>([&](QMenu* menu) {
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "&About RAZODOZirazuv...");
    WhenShown<CAboutDlg>(closeAbout);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(menu->actions()[0]).center());
  });
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5),
                              m_Dlg->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(m_Dlg, &menuEvent);
  EXPECT_TRUE(WaitFor([&] { return !build.empty(); }));
}

// Files dropped onto the dialog are taken as if browsed.
TEST_F(DialogTest, DroppedFilesAreTakenAsIfBrowsed) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(m_Day3)),
                QUrl::fromLocalFile(QString::fromStdString(m_Dir.Path())),  // a folder: left out
                QUrl::fromLocalFile(QString::fromStdString(m_Day1))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(m_Dlg, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(m_Dlg, &drop);
  EXPECT_EQ(Control<QGroupBox>(1208)->title(), "Files [count = 2]");
  EXPECT_EQ(Control<QLineEdit>(1203)->text(), "\"day1.DAT\" \"day3.DAT\" ");
  EXPECT_EQ(Rows(Available()), (std::vector<std::string>{"LOOP_A", "LOOP_C", "Shared", "zeta"}));
}

// A path typed into the path edit is what is extracted: Enter in the edit
// lists the typed file's names without running (the focus stays there); the
// next Enter runs on it. A run started while a typed path is pending (the
// focus still in the edit) applies it first.
TEST_F(DialogTest, TypedPathIsWhatIsExtracted) {
  Choose({m_Day1});
  Pick(Available(), {"LOOP_A"});
  Click(1119);
  auto* path = Control<QLineEdit>(1203);
  auto type = [&](const std::string& file) {
    path->setFocus();
    path->selectAll();
    QTest::keyClicks(path, QString::fromStdString(file));
  };

  type(m_Day3);
  QTest::keyClick(path, Qt::Key_Return);
  EXPECT_EQ(m_Dlg->windowTitle(), "Extract KVOODB Data");
  EXPECT_FALSE(fs::exists(m_Dir.File("prog/Output.csv")));
  EXPECT_EQ(Rows(Available()), (std::vector<std::string>{"LOOP_A", "LOOP_C", "SHARED"}));
  EXPECT_EQ(std::string(m_Dlg->m_Files[0]->GetText()), m_Day3);
  EXPECT_EQ(QApplication::focusWidget(), path);
  QTest::keyClick(path, Qt::Key_Return);
  EXPECT_EQ(m_Dlg->windowTitle(), "Process Completed");
  EXPECT_EQ(Output(), KvoodbExtract({"LOOP_A"}, {m_Day3}));
  EXPECT_TRUE(Released());

  // Typed, and the run started with the button's shortcut while the focus
  // stays in the edit.
  type(m_Day2);
  QTest::keyClick(path, Qt::Key_E, Qt::AltModifier);
  EXPECT_TRUE(WaitFor([&] { return m_Dlg->windowTitle() == "Process Completed" && m_Dlg->Busy; }));
  EXPECT_EQ(Output(), KvoodbExtract({"LOOP_A"}, {m_Day2}));
  EXPECT_EQ(Rows(Available()), (std::vector<std::string>{"LOOP_A", "MIDDLE"}));
  EXPECT_TRUE(Released());

  // A typed path that names no database: its box, and no run.
  fs::remove(m_Dir.File("prog/Output.csv"));
  type(m_Dir.File("none.DAT"));
  std::string shown;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    shown = box->text().toStdString();
    box->accept();
  });
  QTest::keyClick(path, Qt::Key_E, Qt::AltModifier);
  EXPECT_TRUE(WaitFor([&] { return !shown.empty(); }));
  EXPECT_EQ(shown.rfind("Error opening KVOODB file: ", 0), 0u) << shown;
  WaitFor([] { return false; }, 50);
  EXPECT_FALSE(fs::exists(m_Dir.File("prog/Output.csv")));
}

// After a run the dialog shows where the output went and how many data
// lines it holds, in a line that can be selected and copied, and in what a
// screen reader reads of the dialog. Where the program folder cannot take
// the output, the line names the file in the temporary folder.
TEST_F(DialogTest, OutputPathAndLinesAreShownAfterARun) {
  auto* line = Control<QLineEdit>(1212);
  EXPECT_EQ(line->text(), "");
  Choose({m_Day1, m_Day3});
  Pick(Available(), {"LOOP_A", "LOOP_C"});
  Click(1119);
  Click(1);
  // LOOP_A in both days, LOOP_C in day3 only: three blocks of 288.
  const std::string first = "Output: " + m_Dir.File("prog/Output.csv") + " (864 data lines)";
  EXPECT_EQ(line->text().toStdString(), first);
  EXPECT_TRUE(line->isReadOnly());
  const QString described =
      QAccessible::queryAccessibleInterface(m_Dlg)->text(QAccessible::Description);
  EXPECT_EQ(described.toStdString(), "Process Completed. " + first);
  EXPECT_TRUE(Released());
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<CMessageBoxEx*>(w); box != nullptr && box->isVisible()) {
      box->End(IDOK);
    }
  }
  // Reached with the keyboard and copied.
  line->setFocus(Qt::TabFocusReason);
  QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(line, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), first);

  // A program folder that cannot take the output: the temporary folder.
  m_App.m_ProgramFolder = (m_Dir.Path() + "/missing/").c_str();
  Choose({m_Day1});
  Click(1);
  const std::string text = line->text().toStdString();
  const std::string tmp = m_Dir.File("tmp") + "/";
  ASSERT_EQ(text.rfind("Output: " + tmp, 0), 0u) << text;
  ASSERT_GE(text.size(), std::string(" (288 data lines)").size());
  EXPECT_EQ(text.substr(text.size() - 17), " (288 data lines)");
  const std::string shownPath = text.substr(8, text.size() - 8 - 17);
  EXPECT_EQ(shownPath.substr(shownPath.size() - 10), "Output.csv");
  EXPECT_EQ(ReadText(shownPath), KvoodbExtract({"LOOP_A"}, {m_Day1}));
  EXPECT_TRUE(Released());
}

// Every control is named and described for assistive technology; the move
// buttons have tooltips; list rows show their whole names as tooltips.
TEST_F(DialogTest, ControlsAreNamedForAssistiveTechnology) {
  const struct {
    int id;
    const char* name;
    QAccessible::Role role;
  } controls[] = {
      {1201, "Browse", QAccessible::Button},
      {1203, "Database files", QAccessible::EditableText},
      {1, "Extract To", QAccessible::Button},
      {2, "Quit", QAccessible::Button},
      {1115, "Available elements", QAccessible::List},
      {1119, "Move selected to the right", QAccessible::Button},
      {1120, "Move all to the right", QAccessible::Button},
      {1122, "Move selected to the left", QAccessible::Button},
      {1123, "Move all to the left", QAccessible::Button},
      {1114, "Selected elements", QAccessible::List},
      {1211, "Extract to", QAccessible::ComboBox},
      {1212, "Output file", QAccessible::EditableText},
      {1208, "Files [count = 0]", QAccessible::Grouping},
      {1209, "Elements [count = 0]", QAccessible::Grouping},
  };
  // The name a screen reader speaks: the control's own, or that of the
  // label it is labelled by (a combo box's own name is its value here).
  auto spoken = [](QWidget* control) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
    const auto labels = a->relations(QAccessible::Label);
    return (labels.isEmpty() ? a : labels[0].first)->text(QAccessible::Name).toStdString();
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.id);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Control(c.id));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(spoken(Control(c.id)), c.name);
    EXPECT_FALSE(a->text(QAccessible::Description).isEmpty());
    EXPECT_EQ(a->role(), c.role);
  }
  for (int id : {1119, 1120, 1122, 1123}) {
    EXPECT_EQ(Control(id)->toolTip(), Control(id)->accessibleName()) << id;
  }
  // The Extract-To box keeps its name whatever it shows.
  Control<QComboBox>(1211)->setCurrentIndex(2);
  EXPECT_EQ(spoken(Control(1211)), "Extract to");
  // The group boxes' names follow their counts.
  Choose({m_Day1});
  Click(1120);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Control(1209))->text(QAccessible::Name),
            "Elements [count = 3]");

  // A row's tooltip is its whole name, in both lists.
  const std::string longName(120, 'N');
  Choose({MakeDb("long", {{longName + "_END", Loop5M, 3}, {"SHORT", Loop5M, 3}})});
  Click(1120);
  for (QListWidget* list : {Available(), Selected()}) {
    QListWidgetItem* item = list->item(0);
    ASSERT_NE(item, nullptr);
    const QPoint at = list->visualItemRect(item).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    EXPECT_TRUE(WaitFor([&] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text().toStdString(), longName + "_END");
    QToolTip::hideText();
  }
}

// Resizable from the template's size up: the lists take the room, the
// buttons keep their places to the edges, nothing overlaps. On a screen
// smaller than the template the dialog shrinks to fit it.
TEST_F(DialogTest, ResizesFromTheTemplateSizeAndFitsTheScreen) {
  const QSize templateSize = m_Dlg->MapDialogRect(0, 0, 362, 290).size();
  EXPECT_EQ(m_Dlg->minimumSize(), templateSize);
  m_Dlg->resize(templateSize - QSize(50, 50));
  EXPECT_EQ(m_Dlg->size(), templateSize);

  std::map<int, QRect> before;
  const int ids[] = {1201, 1203, 1, 2, 1115, 1119, 1120, 1122, 1123, 1114, 1211, 1212};
  for (int id : ids) before[id] = Control(id)->geometry();
  // Checks the places of every control against the template's for a size
  // change of (dx, dy).
  auto check = [&](int dx, int dy) {
    SCOPED_TRACE(std::to_string(dx) + "x" + std::to_string(dy));
    const QRect a = Available()->geometry(), s = Selected()->geometry();
    EXPECT_EQ(a.height(), before[1115].height() + dy);
    EXPECT_EQ(a.width() + s.width(), before[1115].width() + before[1114].width() + dx);
    EXPECT_EQ(s.right(), before[1114].right() + dx);
    for (int id : {1, 2, 1211}) {
      EXPECT_EQ(Control(id)->geometry(), before[id].translated(dx, dy)) << id;
    }
    EXPECT_EQ(Control(1201)->geometry(), before[1201].translated(dx, 0));
    EXPECT_EQ(Control(1203)->width(), before[1203].width() + dx);
    EXPECT_EQ(Control(1212)->geometry().bottom(), before[1212].bottom() + dy);
    for (int id : {1119, 1120, 1122, 1123}) {
      EXPECT_GT(Control(id)->geometry().left(), a.right()) << id;
      EXPECT_LT(Control(id)->geometry().right(), s.left()) << id;
    }
    std::vector<QWidget*> placed;
    for (int id : ids) {
      QWidget* w = Control(id);
      EXPECT_TRUE(m_Dlg->rect().contains(w->geometry())) << id;
      for (QWidget* other : placed) {
        EXPECT_FALSE(w->geometry().intersects(other->geometry()))
            << id << " " << other->objectName().toStdString();
      }
      placed.push_back(w);
    }
  };
  m_Dlg->resize(templateSize + QSize(301, 150));
  check(301, 150);
  m_Dlg->resize(templateSize);
  check(0, 0);

  // A screen too small for the template: the frame fits its free area.
  const QRect small(100, 50, templateSize.width() - 60, templateSize.height() - 40);
  m_Dlg->FitToScreen(small);
  EXPECT_TRUE(small.contains(m_Dlg->frameGeometry())) << m_Dlg->frameGeometry().width();
  const QSize shrunk = m_Dlg->size() - templateSize;
  EXPECT_LT(shrunk.width(), 0);
  EXPECT_LT(shrunk.height(), 0);
  check(shrunk.width(), shrunk.height());
}

// The file dialog opens where files were last chosen from, also in the next
// session of the program, and offers the databases' names as a second
// filter after "no filter".
TEST_F(DialogTest, FileDialogRemembersTheFolderAndOffersADatabaseFilter) {
  const std::string folder = m_Dir.File("days");
  fs::create_directories(folder);
  fs::copy_file(m_Day1, folder + "/d1.DAT");
  QStringList filters;
  QString opened;
  auto browse = [&](std::function<void(QFileDialog*)> act) {
    WhenShown<QFileDialog>([&](QFileDialog* d) {
      filters = d->nameFilters();
      opened = d->directory().absolutePath();
      act(d);
    });
    Click(1201);
  };
  browse([&](QFileDialog* d) {
    EXPECT_EQ(d->selectedNameFilter(), "All files (*)");
    // The whole path typed into the name field, then Enter.
    auto* name = d->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(folder + "/d1.DAT"));
    QTest::keyClick(name, Qt::Key_Return);
  });
  EXPECT_EQ(filters, (QStringList{"All files (*)", "KVOODB databases (*.DAT *.KVO)"}));
  EXPECT_EQ(Rows(Available()), (std::vector<std::string>{"LOOP_A", "Shared", "zeta"}));
  // The next browse, and the first of a new dialog, open in that folder.
  browse([](QFileDialog* d) { d->reject(); });
  EXPECT_EQ(opened.toStdString(), folder);
  delete m_Dlg;
  m_Dlg = new CRAZODOZirazuvDlg(&m_App);
  ASSERT_TRUE(m_Dlg->Create(nullptr));
  browse([](QFileDialog* d) { d->reject(); });
  EXPECT_EQ(opened.toStdString(), folder);
}

// "Chart..." charts the rows selected in the list it is asked over: Ctrl+G
// the list with the focus, the context menu the list under the pointer; the
// window is not modal and reads every chosen file.
TEST_F(DialogTest, ChartOfTheSelectedRowsFromEitherList) {
  Choose({m_Day1, m_Day3});
  auto chartOf = [&](std::function<void()> ask) {
    ask();
    CChartWindow* chart = nullptr;
    EXPECT_TRUE(WaitFor([&] { return (chart = VisibleWindow<CChartWindow>()) != nullptr; }));
    std::vector<std::string> elements, files;
    if (chart != nullptr) {
      EXPECT_FALSE(chart->isModal());
      EXPECT_TRUE(WaitFor([&] { return chart->IsLoaded(); }));
      elements = chart->Data().Elements();
      files = chart->Data().Files();
      EXPECT_EQ(files, (std::vector<std::string>{m_Day1, m_Day3}));
      chart->close();
      QApplication::processEvents();
    }
    return elements;
  };
  Pick(Available(), {"LOOP_A", "zeta"});
  EXPECT_EQ(chartOf([&] {
              Available()->setFocus();
              QTest::keyClick(Available(), Qt::Key_G, Qt::ControlModifier);
            }),
            (std::vector<std::string>{"LOOP_A", "zeta"}));

  Click(1119);  // ">": both to the selected list
  Pick(Selected(), {"zeta"});
  EXPECT_EQ(chartOf([&] {
              WhenShown<QMenu>([](QMenu* menu) {
                ASSERT_EQ(menu->actions().size(), 2);
                EXPECT_EQ(menu->actions()[0]->text(), "&Chart...\tCtrl+G");
                QTest::mouseClick(menu, Qt::LeftButton, {},
                                  menu->actionGeometry(menu->actions()[0]).center());
              });
              const QPoint at = Selected()->rect().center();
              QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at,
                                          Selected()->mapToGlobal(at));
              QApplication::sendEvent(m_Dlg, &menuEvent);
            }),
            (std::vector<std::string>{"zeta"}));
}

}  // namespace
