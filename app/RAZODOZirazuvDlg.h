#pragma once
// CRAZODOZirazuvDlg: the program's main dialog (template 202, "Extract KVOODB
// Data"). The user chooses KVOODB day files, moves element names from the
// available list (the names of the first and the last chosen file) to the
// selected list, picks what happens with the result in the Extract-To box
// and presses "&Extract To", which runs the extraction (CExtractionRun) on
// this thread. The dialog is the run's view: the title bar shows the
// progress, failures come as the toolkit's error boxes.
//
// Controls (identifier = object name), in template and tab order:
//   1201 "Browse"   1203 path edit   1 "&Extract To" (default)   2 "&Quit"
//   1115 available list   1119 ">"   1120 ">>"   1122 "<"   1123 "<<"
//   1114 selected list   1208 "Files [count = %i]"
//   1209 "Elements [count = %i]"   1211 Extract-To box
//   1212 output line: after each run the output file's full path and the
//        number of data lines written (read-only, selectable, copyable)
//
// A path typed into the path edit is applied when the edit loses the focus,
// when Enter is pressed in it (which then lists the file's names and does
// not run), and at the start of a run: what is extracted is always what the
// edit shows.
//
// Every control has an accessible name and description; the move buttons
// have tooltips, and each list row's tooltip is the element's whole name.
// The dialog is resizable: the template's size is its minimum (less only
// where the screen is smaller), the lists grow with it and the buttons keep
// their places relative to the edges.
//
// Busy runs from the start of a run until timer 1001 fires 100 ms after it
// completed (or until it aborts). The run processes no events, so clicks and
// keys made meanwhile reach the handlers afterwards, while Busy is still
// set, and are ignored: every button and list handler, OnPathKillFocus and
// OnCancel return at once while Busy. The close box ends the dialog at any
// time (result IDCLOSE).
//
// The selected list refers to entries of the available list, which is
// refilled whenever other files are chosen. LoadElementNames keeps the
// selection as the user sees it: each selected entry is re-bound to the new
// available entry of the same name (case-insensitive), and entries the new
// files do not list are kept as copies owned by the dialog (m_Kept), so no
// selected entry ever refers to a freed object.
//
// Files named on the program's command line, and files dropped onto the
// dialog, are taken as if they had been chosen in the file dialog.
//
// Thread safety: the user-interface thread only.

#include <QIcon>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QWidget>

#ifndef Q_MOC_RUN
#include "db/KVOO.h"
#include "extract/ExtractionRun.h"
#include "lib/ObjArray.h"
#include "lib/Str.h"
#include "ui/ListArray.h"
#endif
#include "ui/MFCExDialog.h"

class CRAZODOZirazuvApp;

class QComboBox;
class QFileDialog;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class CRAZODOZirazuvDlg : public CMFCExDialog, public IExtractionView {
  Q_OBJECT

 public:
  static constexpr UINT kTemplateId = 202;
  // Control identifiers of template 202.
  enum : int {
    IDC_BROWSE = 1201,
    IDC_PATH = 1203,
    IDC_EXTRACT = 1,  // IDOK
    IDC_QUIT = 2,     // IDCANCEL
    IDC_AVAILABLE = 1115,
    IDC_MOVE_RIGHT = 1119,
    IDC_MOVE_ALL_RIGHT = 1120,
    IDC_MOVE_LEFT = 1122,
    IDC_MOVE_ALL_LEFT = 1123,
    IDC_SELECTED = 1114,
    IDC_FILES_GROUP = 1208,
    IDC_ELEMENTS_GROUP = 1209,
    IDC_EXTRACT_TO = 1211,
    IDC_OUTPUT = 1212,
  };
  // The template's client area, in dialog units.
  static constexpr int kTemplateWidth = 362;
  static constexpr int kTemplateHeight = 290;
  // The completion timer.
  static constexpr UINT kCompletionTimer = 1001;
  static constexpr int kCompletionMs = 100;
  // The about box's command (the context menu's item, and F1).
  static constexpr UINT IDM_ABOUTBOX = 0x0010;

  // app gives the program folder and the viewer programs; it must outlive
  // the dialog.
  explicit CRAZODOZirazuvDlg(CRAZODOZirazuvApp* app, QWidget* parent = nullptr);
  ~CRAZODOZirazuvDlg() override;

  // Takes paths as if they had been chosen in the file dialog: the chosen
  // files, the path edit, the files' count and the available names. Ignored
  // while Busy.
  void TakeFiles(const QStringList& paths);
  // Files to take once the dialog is on screen (the command line).
  void SetStartupFiles(const QStringList& paths);

  // Button and list handlers (all ignored while Busy).
  void OnBrowse();
  void MoveSelectedRight();
  void MoveAllRight();
  void MoveSelectedLeft();
  void MoveAllLeft();
  // "Chart...": a chart window of the rows selected in the list `listId`
  // (IDC_AVAILABLE or IDC_SELECTED) over the chosen files; nothing when no
  // file is chosen or no row selected.
  void OnChart(int listId);
  // The path edit: its text changed; it lost the focus.
  void OnPathChange();
  void OnPathKillFocus();
  // Refills the available list from the first and the last chosen file;
  // false when a file could not be opened (its error box was shown).
  bool LoadElementNames();
  // Applies a path typed into the path edit (when it was changed since it
  // was last applied): it becomes the one chosen file and its names are
  // listed. False when the typed file could not be opened.
  bool ApplyTypedPath();
  // Keeps the dialog's frame within `available` (a screen's free area):
  // shrinks it, below the template's size only where it must, and moves it
  // inside.
  void FitToScreen(const QRect& available);
  // The system menu's commands: the about box for IDM_ABOUTBOX.
  void OnSysCommand(UINT id);
  void OnTimer(UINT id);

  // ---- IExtractionView ----
  bool IsBusy() override { return Busy; }
  void BeginBusy() override;
  void EndBusy() override;
  void StartCompletionTimer() override;
  void SetTitle(const char* title) override;
  void ShowErrorBox(DWORD code, const char* prefix, const char* caption, UINT type) override;
  void ShowMessageBoxEx(const char* text, const char* caption, UINT type) override;
  int GetExtractTo() override;
  DWORD OpenFileInProgram(const char* document, const char* program) override;

  // Extract-To choice: set before the dialog runs, read back after it;
  // updated by each completed run.
  int m_nExtractTo = 1;
  // The chosen database files, full paths (sorted by path when several).
  CObjArray<CStrA> m_Files;
  // The path edit's text changed since it was last applied.
  bool m_bPathEdited = false;

  // The lists; the selected list is declared after the available list, so it
  // goes first.
  CObjList<CKVOO> m_lbAvailable;
  CAdrList<CKVOO> m_lbSelected;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(bool save) override;
  // "&Extract To": the extraction run.
  void OnOK() override;
  void OnCancel() override;

  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void timerEvent(QTimerEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void SetFilesCount(int count);
  void SetElementsCount();
  // Shows where the run's output went and how many data lines it holds, in
  // the output line and in the dialog's accessible description.
  void ShowOutput(const SExtractionResult& result, const char* path);
  // Names and describes a control for assistive technology; a tooltip too
  // when `tip` is set.
  static void Describe(QWidget* control, const QString& name, const QString& description,
                       bool tip = false);
  // The tooltip of the list row under a help event, when it is over one.
  bool ShowRowTip(QListWidget* list, QEvent* e);
  // Shows the title at once: the run processes no events, so the window is
  // repainted and the window system told now.
  void ShowNow();

  CRAZODOZirazuvApp* m_pApp;
  QFileDialog* m_FileDialog = nullptr;
  QIcon m_hIcon;
  // Copies of selected entries that the current files do not list.
  CObjArray<CKVOO> m_Kept;
  QStringList* m_pStartupFiles = nullptr;
  int m_nTimerId = 0;  // Qt's identifier of timer kCompletionTimer, 0 when not running

  QPushButton* m_pBrowse;
  QLineEdit* m_pPath;
  QPushButton* m_pExtract;
  QPushButton* m_pQuit;
  QPushButton* m_pMoveRight;
  QPushButton* m_pMoveAllRight;
  QPushButton* m_pMoveLeft;
  QPushButton* m_pMoveAllLeft;
  QGroupBox* m_pFilesGroup;
  QGroupBox* m_pElementsGroup;
  QComboBox* m_pExtractTo;
  QLineEdit* m_pOutput;
  // Each control's place in the template, in pixels, for the layout of a
  // larger (or, on a small screen, smaller) dialog.
  struct SPlace {
    int id;
    QRect rect;
  };
  QList<SPlace> m_Places;
  QSize m_TemplateSize;
};
