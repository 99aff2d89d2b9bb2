// ui_screenshots OUTDIR: pictures of the dialog toolkit's windows in real
// windows on the X server (run it under xvfb-run, see scripts/screenshots.sh):
//   plain_box.png                the plain box (type 0x23: question, Yes/No/Cancel)
//   box_error.png                the extended boxes with each of the four icons:
//   box_question.png             an error box, Yes/No/Cancel, Abort/Continue,
//   box_warning.png              Done
//   box_information.png
//   box_markup.png               a mark-up text: bold, colours, a larger size
//   box_modeless_three.png       three modeless error boxes open at once
//   about_box.png                the about box with this program's own version
//                                record (the one every program of the project
//                                embeds)
//   icon_sizes.png               the program icon at each of its sizes
// Exits non-zero when a window is blank or a picture cannot be written.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <set>

#include "ui/AboutDlg.h"
#include "ui/MessageBoxEx.h"
#include "ui/Resources.h"
#include "ui/tools/Screenshots.h"

namespace {

std::set<QWidget*> VisibleBoxes() {
  std::set<QWidget*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<CMessageBoxEx*>(w) != nullptr && w->isVisible()) {
      boxes.insert(w);
    }
  }
  return boxes;
}

// The modeless box that show() opens, or null. (A closed box deletes itself,
// so a new one may have the address of an earlier one.)
CMessageBoxEx* NewBox(const std::function<int()>& show) {
  const std::set<QWidget*> before = VisibleBoxes();
  if (show() == 0) {
    return nullptr;
  }
  for (QWidget* w : VisibleBoxes()) {
    if (before.count(w) == 0) {
      return qobject_cast<CMessageBoxEx*>(w);
    }
  }
  return nullptr;
}

// Opens a modeless box and returns it, or null (a failure) when none shows.
CMessageBoxEx* OpenBox(CScreenshots& shots, const char* text, const char* caption, UINT type) {
  CMessageBoxEx* box =
      NewBox([&] { return ShowMessageBoxEx(nullptr, text, caption, type | MB_EX_MODELESS, 0); });
  if (box == nullptr || !shots.WaitPainted(box)) {
    shots.Fail(QStringLiteral("the box \"%1\" did not show").arg(caption));
    return nullptr;
  }
  return box;
}

// One extended box, grabbed and closed (it deletes itself).
void ShootBox(CScreenshots& shots, const char* name, const char* text, const char* caption,
              UINT type) {
  if (CMessageBoxEx* box = OpenBox(shots, text, caption, type)) {
    shots.Save(CScreenshots::Composite({box}), name, {box});
    box->close();
  }
}

void ShootPlainBox(CScreenshots& shots) {
  bool shown = false;
  CScreenshots::WhenShown<QMessageBox>([&](QMessageBox* box) {
    shown = true;
    if (shots.WaitPainted(box)) {
      shots.Save(CScreenshots::Composite({box}), "plain_box", {box});
    }
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == QLatin1String("Cancel")) {
        b->click();
      }
    }
  });
  MessageBoxA(nullptr, "The output file already exists.\nReplace it with the new extraction?",
              "Extract KVOODB Data", MB_YESNOCANCEL | MB_ICONQUESTION);
  if (!shown) {
    shots.Fail(QStringLiteral("the plain box did not show"));
  }
}

void ShootIconSizes(CScreenshots& shots) {
  QWidget strip;
  strip.setWindowTitle(QStringLiteral("Program icon"));
  strip.setAutoFillBackground(true);
  QPalette palette = strip.palette();
  palette.setColor(QPalette::Window, Qt::white);
  strip.setPalette(palette);
  auto* row = new QHBoxLayout(&strip);
  row->setSpacing(18);
  row->setContentsMargins(16, 16, 16, 12);
  const QIcon icon = LoadIcon(IDR_MAINFRAME);
  for (const QSize& size : icon.availableSizes()) {
    auto* column = new QVBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(icon.pixmap(size));
    picture->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    auto* caption = new QLabel(QStringLiteral("%1").arg(size.width()));
    caption->setAlignment(Qt::AlignHCenter);
    column->addWidget(picture, 1, Qt::AlignHCenter | Qt::AlignBottom);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    row->addLayout(column);
  }
  strip.show();
  if (shots.WaitPainted(&strip)) {
    shots.Save(CScreenshots::Grab(&strip), "icon_sizes", {&strip});
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const std::unique_ptr<CScreenshots> started = CScreenshots::Start(argc, argv);
  if (!started) return 2;
  CScreenshots& shots = *started;

  ShootPlainBox(shots);

  ShootBox(shots, "box_question",
           "The output file is open in another program.\nClose it there and extract again?",
           "/home/traffic/Output.csv", MB_YESNOCANCEL | MB_ICONQUESTION | MB_EX_MARKUP);
  ShootBox(shots, "box_warning",
           "Element LD_0417 has no records for 2025-03-05; its lines are left out.",
           "/data/archive/20250305_5MIN.DAT", 7 | MB_ICONWARNING);
  ShootBox(shots, "box_information", "The extraction has finished: 3 files, 12 elements.",
           "Process Completed", 11 | MB_ICONINFORMATION);
  // The error box as an extraction shows a damaged day file.
  if (CMessageBoxEx* box = NewBox([] {
        return ShowErrorBox(13, nullptr,
                            "Error opening database: ", "/data/archive/20250306_5MIN.DAT",
                            MB_ICONERROR | MB_EX_MODELESS, 0);
      });
      box != nullptr && shots.WaitPainted(box)) {
    shots.Save(CScreenshots::Composite({box}), "box_error", {box});
    box->close();
  } else {
    shots.Fail(QStringLiteral("the error box did not show"));
  }

  ShootBox(shots, "box_markup",
           "<bold>Extraction finished.</bold> <color red=0 green=128 blue=0>2016 records</color> "
           "were written to <size height=280>Output.csv</size>; <color red=200 green=0 "
           "blue=0><bold>3 elements</bold></color> had no data for this day and are listed in "
           "the file's last lines.",
           "Mark-up", MB_OK | MB_ICONINFORMATION | MB_EX_MARKUP);

  // Three error boxes of one run, open at once: they open in a cascade.
  CMessageBoxEx* three[3] = {};
  const char* const days[3] = {"/data/archive/20250304_5MIN.DAT", "/data/archive/20250305_5MIN.DAT",
                               "/data/archive/20250306_5MIN.DAT"};
  const DWORD codes[3] = {2, 5, 13};
  for (int i = 0; i < 3; ++i) {
    three[i] = NewBox([&] {
      return ShowErrorBox(codes[i], nullptr, "Error opening database: ", days[i],
                          MB_ICONERROR | MB_EX_MODELESS, i);
    });
    if (three[i] == nullptr) {
      shots.Fail(QStringLiteral("modeless box %1 did not show").arg(i + 1));
      continue;
    }
    shots.WaitPainted(three[i]);
    if (i > 0 && three[i - 1] != nullptr) {
      const QPoint step = three[i]->pos() - three[i - 1]->pos();
      if (step.x() <= 0 || step.y() <= 0) {
        shots.Fail(QStringLiteral("modeless box %1 is not cascaded").arg(i + 1));
      }
    }
  }
  if (three[0] != nullptr && three[1] != nullptr && three[2] != nullptr) {
    QTest::qWait(200);
    shots.Save(CScreenshots::Composite({three[0], three[1], three[2]}), "box_modeless_three",
               {three[0], three[1], three[2]});
  }
  for (CMessageBoxEx* box : three) {
    if (box != nullptr) {
      box->close();
    }
  }

  {
    CAboutDlg about(__DATE__, __TIME__, nullptr);
    if (about.Create(nullptr) && shots.WaitPainted(&about)) {
      shots.Save(CScreenshots::Composite({&about}), "about_box", {&about});
    } else {
      shots.Fail(QStringLiteral("the about box did not show"));
    }
    about.End(IDCANCEL);
  }

  ShootIconSizes(shots);

  // The closed boxes delete themselves from the event loop.
  QTest::qWait(100);
  return shots.Failures() == 0 ? 0 : 1;
}
