// The main dialog: choosing files and elements, and the extraction run.
#include "app/RAZODOZirazuvDlg.h"

#include <QAccessible>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QTimerEvent>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "app/ChartWindow.h"
#include "app/RAZODOZirazuvApp.h"
#include "db/KVOODB.h"
#include "extract/ElementNames.h"
#include "lib/ScalarArray.h"
#include "ui/AboutDlg.h"
#include "ui/MessageBoxEx.h"
#include "ui/Resources.h"

namespace {

// A row of either list shows the element's name.
void ElementLine(CStrA& text, const CKVOO* element) { text = element->NameText(); }

// A path as the system's 8-bit text, and back.
QByteArray PathBytes(const QString& path) { return QFile::encodeName(path); }
QString PathText(const char* path) { return QFile::decodeName(QByteArray(path)); }

// Local files among dropped URLs (folders and remote addresses left out).
QStringList DroppedFiles(const QMimeData* data) {
  QStringList files;
  if (data == nullptr || !data->hasUrls()) {
    return files;
  }
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) {
      const QString path = url.toLocalFile();
      if (!QFileInfo(path).isDir()) {
        files.append(path);
      }
    }
  }
  return files;
}

// The rows selected in `list` into `rows`, in ascending order; their number.
template <class TList>
int SelectedRows(TList& list, CScalarArray<int>& rows) {
  const int count = list.GetSelCount();
  if (count < 1) {
    return 0;
  }
  rows.AssignZeroed(count);
  return list.GetSelItems(count, rows.GetBuffer());
}

// How a control follows the dialog's size: the share of the width change
// that moves its left edge, and that widens it; the same for the height.
// The two lists share the width change, so the move buttons stay between
// them; the bottom row keeps its distance to the bottom right corner.
enum EShare : int { kNone, kHalf, kOtherHalf, kAll };
struct SAnchor {
  int id;
  EShare x, width, y, height;
};
constexpr SAnchor kAnchors[] = {
    {CRAZODOZirazuvDlg::IDC_BROWSE, kAll, kNone, kNone, kNone},
    {CRAZODOZirazuvDlg::IDC_PATH, kNone, kAll, kNone, kNone},
    {CRAZODOZirazuvDlg::IDC_FILES_GROUP, kNone, kAll, kNone, kNone},
    {CRAZODOZirazuvDlg::IDC_ELEMENTS_GROUP, kNone, kAll, kNone, kAll},
    {CRAZODOZirazuvDlg::IDC_AVAILABLE, kNone, kHalf, kNone, kAll},
    {CRAZODOZirazuvDlg::IDC_SELECTED, kHalf, kOtherHalf, kNone, kAll},
    {CRAZODOZirazuvDlg::IDC_MOVE_RIGHT, kHalf, kNone, kHalf, kNone},
    {CRAZODOZirazuvDlg::IDC_MOVE_ALL_RIGHT, kHalf, kNone, kHalf, kNone},
    {CRAZODOZirazuvDlg::IDC_MOVE_LEFT, kHalf, kNone, kHalf, kNone},
    {CRAZODOZirazuvDlg::IDC_MOVE_ALL_LEFT, kHalf, kNone, kHalf, kNone},
    {CRAZODOZirazuvDlg::IDC_EXTRACT, kAll, kNone, kAll, kNone},
    {CRAZODOZirazuvDlg::IDC_QUIT, kAll, kNone, kAll, kNone},
    {CRAZODOZirazuvDlg::IDC_EXTRACT_TO, kAll, kNone, kAll, kNone},
    {CRAZODOZirazuvDlg::IDC_OUTPUT, kNone, kAll, kAll, kNone},
};

int Share(int change, EShare share) {
  switch (share) {
    case kHalf:
      return change / 2;
    case kOtherHalf:
      return change - change / 2;
    case kAll:
      return change;
    default:
      return 0;
  }
}

// The settings entry of the folder the file dialog opens in.
constexpr const char* kFolderSection = "Program";
constexpr const char* kFolderEntry = "BrowseFolder";

}  // namespace

CRAZODOZirazuvDlg::CRAZODOZirazuvDlg(CRAZODOZirazuvApp* app, QWidget* parent)
    : CMFCExDialog(kTemplateId, parent),
      m_lbAvailable(ElementLine),
      m_lbSelected(ElementLine),
      m_pApp(app),
      m_hIcon(LoadIcon(IDR_MAINFRAME)) {
  setWindowTitle(QStringLiteral("Extract KVOODB Data"));
  setWindowIcon(m_hIcon);
  SetTemplateSize(kTemplateWidth, kTemplateHeight);
  // Ctrl+G charts the list that has the focus, else the selected list.
  auto* chart = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_G), this);
  connect(chart, &QShortcut::activated, this,
          [this] { OnChart(m_lbAvailable.hasFocus() ? IDC_AVAILABLE : IDC_SELECTED); });

  // Template 202, in template order (which is the tab order). The lists'
  // places are held by placeholders until the data exchange binds them.
  m_pBrowse = AddControl<QPushButton>(IDC_BROWSE, 271, 19, 62, 15);
  m_pBrowse->setText(QStringLiteral("Browse"));
  m_pPath = AddControl<QLineEdit>(IDC_PATH, 29, 20, 242, 12);
  m_pExtract = AddControl<QPushButton>(IDC_EXTRACT, 185, 253, 50, 14);
  m_pExtract->setText(QStringLiteral("&Extract To"));
  m_pExtract->setDefault(true);
  m_pQuit = AddControl<QPushButton>(IDC_QUIT, 124, 253, 50, 14);
  m_pQuit->setText(QStringLiteral("&Quit"));
  AddControl<QWidget>(IDC_AVAILABLE, 28, 61, 134, 177);
  m_pMoveRight = AddControl<QPushButton>(IDC_MOVE_RIGHT, 168, 102, 25, 15);
  m_pMoveRight->setText(QStringLiteral(">"));
  m_pMoveAllRight = AddControl<QPushButton>(IDC_MOVE_ALL_RIGHT, 168, 125, 25, 15);
  m_pMoveAllRight->setText(QStringLiteral(">>"));
  m_pMoveLeft = AddControl<QPushButton>(IDC_MOVE_LEFT, 168, 159, 25, 15);
  m_pMoveLeft->setText(QStringLiteral("<"));
  m_pMoveAllLeft = AddControl<QPushButton>(IDC_MOVE_ALL_LEFT, 168, 178, 25, 15);
  m_pMoveAllLeft->setText(QStringLiteral("<<"));
  AddControl<QWidget>(IDC_SELECTED, 199, 61, 134, 177);
  m_pFilesGroup = AddControl<QGroupBox>(IDC_FILES_GROUP, 22, 9, 317, 30);
  m_pFilesGroup->setTitle(QStringLiteral("Files [count = 0]"));
  m_pElementsGroup = AddControl<QGroupBox>(IDC_ELEMENTS_GROUP, 22, 51, 317, 193);
  m_pElementsGroup->setTitle(QStringLiteral("Elements [count = 0]"));
  m_pExtractTo = AddControl<QComboBox>(IDC_EXTRACT_TO, 235, 254, 85, 51);
  // A drop-down with an edit field; the template's height is that of the
  // open list, the closed box keeps its own height.
  m_pExtractTo->setEditable(true);
  m_pExtractTo->setInsertPolicy(QComboBox::NoInsert);
  m_pExtractTo->resize(m_pExtractTo->width(), m_pExtractTo->sizeHint().height());
  // Under the buttons: where the last run's output went. Read-only but
  // selectable and reachable with Tab, so the path can be copied.
  m_pOutput = AddControl<QLineEdit>(IDC_OUTPUT, 22, 272, 317, 12);
  m_pOutput->setReadOnly(true);
  m_pOutput->setFrame(false);
  m_pOutput->setAcceptDrops(false);
  {
    QPalette flat = m_pOutput->palette();
    flat.setColor(QPalette::Base, flat.color(QPalette::Window));
    m_pOutput->setPalette(flat);
  }

  // For assistive technology: every control named and described, the move
  // buttons with tooltips (their texts are arrows).
  Describe(m_pBrowse, QStringLiteral("Browse"),
           QStringLiteral("Choose the KVOODB database files to extract from"));
  Describe(m_pPath, QStringLiteral("Database files"),
           QStringLiteral("The chosen database file; type a path and press Enter to list its "
                          "elements"));
  Describe(m_pExtract, QStringLiteral("Extract To"),
           QStringLiteral("Write every selected element of every chosen file into the output "
                          "file"));
  Describe(m_pQuit, QStringLiteral("Quit"), QStringLiteral("Close the program"));
  Describe(m_pMoveRight, QStringLiteral("Move selected to the right"),
           QStringLiteral("Add the elements selected in Available elements to Selected "
                          "elements"),
           true);
  Describe(m_pMoveAllRight, QStringLiteral("Move all to the right"),
           QStringLiteral("Select every available element"), true);
  Describe(m_pMoveLeft, QStringLiteral("Move selected to the left"),
           QStringLiteral("Remove the elements selected in Selected elements"), true);
  Describe(m_pMoveAllLeft, QStringLiteral("Move all to the left"),
           QStringLiteral("Remove every selected element"), true);
  Describe(m_pExtractTo, QStringLiteral("Extract to"),
           QStringLiteral("What opens the output file after a run: nothing, the spreadsheet "
                          "editor or the text editor"));
  {
    // Assistive technology here names a combo box by its value and finds
    // its name in the label it is labelled by; the button before the box
    // is its visible label, so this one is not shown.
    auto* label = new QLabel(QStringLiteral("Extract to"), this);
    label->setBuddy(m_pExtractTo);
    label->hide();
  }
  Describe(m_pOutput, QStringLiteral("Output file"),
           QStringLiteral("Where the last run wrote its output, and how many data lines"));
  Describe(m_pFilesGroup, m_pFilesGroup->title(), QStringLiteral("The chosen database files"));
  Describe(m_pElementsGroup, m_pElementsGroup->title(),
           QStringLiteral("The elements of the chosen files, and those to extract"));

  // The group boxes frame the controls in front of them; they stay behind
  // them so that they never take their clicks.
  m_pElementsGroup->lower();
  m_pFilesGroup->lower();

  // Buttons whose clicks the dialog handles (Extract To and Quit are the
  // OK and Cancel buttons).
  connect(m_pBrowse, &QPushButton::clicked, this, [this] { OnBrowse(); });
  connect(m_pExtract, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(m_pQuit, &QPushButton::clicked, this, [this] { OnCancel(); });
  connect(m_pMoveRight, &QPushButton::clicked, this, [this] { MoveSelectedRight(); });
  connect(m_pMoveAllRight, &QPushButton::clicked, this, [this] { MoveAllRight(); });
  connect(m_pMoveLeft, &QPushButton::clicked, this, [this] { MoveSelectedLeft(); });
  connect(m_pMoveAllLeft, &QPushButton::clicked, this, [this] { MoveAllLeft(); });
  connect(m_pPath, &QLineEdit::textChanged, this, [this] { OnPathChange(); });
  m_pPath->installEventFilter(this);

  // Files can be dropped anywhere on the dialog; the edit fields would take
  // a dropped file's address as text.
  setAcceptDrops(true);
  m_pPath->setAcceptDrops(false);
  if (m_pExtractTo->lineEdit() != nullptr) {
    m_pExtractTo->lineEdit()->setAcceptDrops(false);
  }

  // The file dialog: Qt's own, several existing files, any name; the
  // databases' names as a second choice.
  m_FileDialog = new QFileDialog(this);
  m_FileDialog->setOption(QFileDialog::DontUseNativeDialog, true);
  m_FileDialog->setFileMode(QFileDialog::ExistingFiles);
  m_FileDialog->setAcceptMode(QFileDialog::AcceptOpen);
  m_FileDialog->setWindowTitle(QStringLiteral("Open"));
  m_FileDialog->setNameFilters(
      {QStringLiteral("All files (*)"), QStringLiteral("KVOODB databases (*.DAT *.KVO)")});

  // Resizable, never smaller than the template; each control's template
  // place is where the layout of another size starts from.
  m_TemplateSize = size();
  setMinimumSize(m_TemplateSize);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setSizeGripEnabled(true);
  for (const SAnchor& anchor : kAnchors) {
    if (QWidget* control = GetDlgItem(anchor.id)) {
      m_Places.append({anchor.id, control->geometry()});
    }
  }
}

CRAZODOZirazuvDlg::~CRAZODOZirazuvDlg() {
  delete m_pStartupFiles;
  // The selected list refers to objects of the available list and of
  // m_Kept: its references go first.
  m_lbSelected.RemoveAll();
}

void CRAZODOZirazuvDlg::SetStartupFiles(const QStringList& paths) {
  delete m_pStartupFiles;
  m_pStartupFiles = new QStringList(paths);
}

bool CRAZODOZirazuvDlg::OnInitDialog() {
  CMFCExDialog::OnInitDialog();
  UpdateData(false);  // binds the lists
  setWindowIcon(m_hIcon);

  m_pExtractTo->clear();
  m_pExtractTo->addItem(QStringLiteral("File Only"));
  m_pExtractTo->addItem(QStringLiteral("Spreadsheet Editor"));
  m_pExtractTo->addItem(QStringLiteral("Text Editor"));
  // An index outside the three selects nothing.
  m_pExtractTo->setCurrentIndex(m_nExtractTo >= 0 && m_nExtractTo < 3 ? m_nExtractTo : -1);

  FitToScreen(screen() != nullptr ? screen()->availableGeometry() : QRect());
  m_pBrowse->setFocus();
  if (m_pStartupFiles != nullptr) {
    // Taken once the dialog runs, so that a box about them stands over it.
    QTimer::singleShot(0, this, [this] {
      if (m_pStartupFiles != nullptr) {
        const QStringList files = *m_pStartupFiles;
        delete m_pStartupFiles;
        m_pStartupFiles = nullptr;
        TakeFiles(files);
      }
    });
  }
  return true;
}

void CRAZODOZirazuvDlg::DoDataExchange(bool save) {
  CMFCExDialog::DoDataExchange(save);
  if (m_lbAvailable.SubclassDlgItem(IDC_AVAILABLE, this)) {
    connect(&m_lbAvailable, &QListWidget::itemDoubleClicked, this, [this] { MoveSelectedRight(); });
    m_lbAvailable.installEventFilter(this);
    m_lbAvailable.viewport()->installEventFilter(this);
    Describe(&m_lbAvailable, QStringLiteral("Available elements"),
             QStringLiteral("The elements of the first and the last chosen file; Enter moves "
                            "the selected ones to Selected elements"));
  }
  if (m_lbSelected.SubclassDlgItem(IDC_SELECTED, this)) {
    connect(&m_lbSelected, &QListWidget::itemDoubleClicked, this, [this] { MoveSelectedLeft(); });
    m_lbSelected.installEventFilter(this);
    m_lbSelected.viewport()->installEventFilter(this);
    Describe(&m_lbSelected, QStringLiteral("Selected elements"),
             QStringLiteral("The elements to extract; Delete removes the selected ones"));
  }
  // The tab order of the template (the group boxes take no focus), then the
  // output line.
  QWidget* order[] = {m_pBrowse,      m_pPath,       m_pExtract,      m_pQuit,
                      &m_lbAvailable, m_pMoveRight,  m_pMoveAllRight, m_pMoveLeft,
                      m_pMoveAllLeft, &m_lbSelected, m_pExtractTo,    m_pOutput};
  for (size_t i = 0; i + 1 < sizeof(order) / sizeof(order[0]); ++i) {
    QWidget::setTabOrder(order[i], order[i + 1]);
  }
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

void CRAZODOZirazuvDlg::OnBrowse() {
  if (Busy) {
    return;
  }
  // Opens where the files were last chosen from.
  const QString folder = CRAZODOZirazuvApp::GetProfileString(kFolderSection, kFolderEntry);
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
    m_FileDialog->setDirectory(folder);
  }
  if (m_FileDialog->exec() != QDialog::Accepted) {
    return;
  }
  const QStringList chosen = m_FileDialog->selectedFiles();
  if (!chosen.isEmpty()) {
    // The chosen files' folder (the dialog's own may still be another one
    // when a whole path was typed).
    CRAZODOZirazuvApp::WriteProfileString(kFolderSection, kFolderEntry,
                                          QFileInfo(chosen.first()).absolutePath());
  }
  TakeFiles(chosen);
}

void CRAZODOZirazuvDlg::TakeFiles(const QStringList& paths) {
  if (Busy) {
    return;
  }
  m_Files.RemoveAll();
  for (const QString& path : paths) {
    CStrA text(PathBytes(path).constData());
    m_Files.Add(&text);
  }
  const int count = m_Files.GetCount();
  if (count < 2) {
    m_pPath->setEnabled(true);
    m_pPath->setText(count == 1 ? PathText(m_Files[0]->GetText()) : QString());
  } else {
    SortAscending(m_Files.GetBuffer(), count);
    m_pPath->setEnabled(false);
    // The files' names without their folders, each quoted and followed by
    // a blank.
    QString names;
    for (int i = 0; i < count; ++i) {
      const char* path = m_Files[i]->GetText();
      const char* slash = std::strrchr(path, '/');
      names +=
          QLatin1Char('"') + PathText(slash != nullptr ? slash + 1 : path) + QStringLiteral("\" ");
    }
    m_pPath->setText(names);
  }
  // The text is shown from its beginning, as it is written.
  m_pPath->setCursorPosition(0);
  SetFilesCount(count);
  m_bPathEdited = false;
  LoadElementNames();
}

void CRAZODOZirazuvDlg::OnPathChange() { m_bPathEdited = true; }

void CRAZODOZirazuvDlg::OnPathKillFocus() {
  if (Busy) {
    return;
  }
  ApplyTypedPath();
}

bool CRAZODOZirazuvDlg::ApplyTypedPath() {
  if (!m_bPathEdited || !m_pPath->isEnabled()) {
    return true;
  }
  m_bPathEdited = false;
  if (m_Files.GetCount() == 0) {
    CStrA empty("");
    m_Files.Add(&empty);
  }
  // The path edit is enabled only while there is at most one file.
  *m_Files[0] = PathBytes(m_pPath->text()).constData();
  SetFilesCount(1);
  return LoadElementNames();
}

bool CRAZODOZirazuvDlg::LoadElementNames() {
  // The selected entries first become copies the dialog owns, so that they
  // stay valid whatever happens to the available list. The previous copies
  // go once nothing refers to them any more.
  const int selectedCount = m_lbSelected.GetCount();
  const int oldKept = m_Kept.GetCount();
  CKVOO** selected = m_lbSelected.GetBuffer();
  for (int i = 0; i < selectedCount; ++i) {
    selected[i] = m_Kept[m_Kept.Add(selected[i])];
  }
  m_Kept.RemoveAt(0, oldKept);

  m_lbAvailable.Reset();
  const int fileCount = m_Files.GetCount();
  bool listed = true;
  if (fileCount > 0) {
    std::unique_ptr<CKVOODB> database(new CKVOODB);
    const int files[] = {0, fileCount - 1};
    for (int k = 0; k < (fileCount > 1 ? 2 : 1); ++k) {
      const char* path = m_Files[files[k]]->GetText();
      const DWORD code = AddElementNames(*database, path, m_lbAvailable);
      if (code != 0) {
        ::ShowErrorBox(code, this, "Error opening KVOODB file: ", path, MB_ICONERROR, 0);
        listed = false;
        break;
      }
    }
  }

  // Each selected entry the new files list refers to their entry again (its
  // type and record size are those of the listed files); the others stay
  // copies. The rows keep their places.
  std::unordered_set<const CKVOO*> stillKept;
  for (int i = 0; i < selectedCount; ++i) {
    const int index = m_lbAvailable.FindSorted(*selected[i], true);
    if (index < 0) {
      stillKept.insert(selected[i]);
      continue;
    }
    CKVOO* entry = m_lbAvailable[index];
    if (std::strcmp(entry->NameText(), selected[i]->NameText()) != 0) {
      m_lbSelected.item(i)->setText(QString::fromLocal8Bit(entry->NameText()));
    }
    selected[i] = entry;
  }
  for (int k = m_Kept.GetCount() - 1; k >= 0; --k) {
    if (stillKept.count(m_Kept[k]) == 0) {
      m_Kept.RemoveAt(k, 1);
    }
  }
  return listed;
}

void CRAZODOZirazuvDlg::SetFilesCount(int count) {
  m_pFilesGroup->setTitle(QStringLiteral("Files [count = %1]").arg(count));
  m_pFilesGroup->setAccessibleName(m_pFilesGroup->title());
}

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------

void CRAZODOZirazuvDlg::SetElementsCount() {
  m_pElementsGroup->setTitle(QStringLiteral("Elements [count = %1]").arg(m_lbSelected.GetCount()));
  m_pElementsGroup->setAccessibleName(m_pElementsGroup->title());
}

void CRAZODOZirazuvDlg::MoveSelectedRight() {
  if (Busy) {
    return;
  }
  CScalarArray<int> rows;
  const int n = SelectedRows(m_lbAvailable, rows);
  if (n < 1) {
    return;
  }
  for (int i = 0; i < n; ++i) {
    m_lbSelected.InsertSortedUnique(m_lbAvailable[rows[i]], true);
  }
  SetElementsCount();
}

void CRAZODOZirazuvDlg::MoveAllRight() {
  if (Busy) {
    return;
  }
  m_lbSelected.Assign(m_lbAvailable);
  SetElementsCount();
}

void CRAZODOZirazuvDlg::MoveSelectedLeft() {
  if (Busy) {
    return;
  }
  CScalarArray<int> rows;
  const int n = SelectedRows(m_lbSelected, rows);
  if (n < 1) {
    return;
  }
  for (int i = n - 1; i >= 0; --i) {
    m_lbSelected.RemoveAt(rows[i], 1);
  }
  SetElementsCount();
}

void CRAZODOZirazuvDlg::OnChart(int listId) {
  CScalarArray<int> rows;
  std::vector<std::string> elements;
  if (listId == IDC_AVAILABLE) {
    const int n = SelectedRows(m_lbAvailable, rows);
    for (int i = 0; i < n; ++i) elements.push_back(m_lbAvailable[rows[i]]->NameText());
  } else {
    const int n = SelectedRows(m_lbSelected, rows);
    for (int i = 0; i < n; ++i) elements.push_back(m_lbSelected[rows[i]]->NameText());
  }
  std::vector<std::string> files;
  for (int i = 0; i < m_Files.GetCount(); ++i) {
    if (*m_Files[i]->GetText() != '\0') files.push_back(m_Files[i]->GetText());
  }
  if (files.empty() || elements.empty()) {
    return;
  }
  OpenChartWindow(this, files, elements);
}

void CRAZODOZirazuvDlg::MoveAllLeft() {
  if (Busy) {
    return;
  }
  m_lbSelected.Reset();
  SetElementsCount();
}

// ---------------------------------------------------------------------------
// Keys, menu, timer, drops
// ---------------------------------------------------------------------------

bool CRAZODOZirazuvDlg::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    if (watched == m_lbAvailable.viewport()) {
      return ShowRowTip(&m_lbAvailable, e);
    }
    if (watched == m_lbSelected.viewport()) {
      return ShowRowTip(&m_lbSelected, e);
    }
  }
  if (e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (watched == m_pPath && (key == Qt::Key_Return || key == Qt::Key_Enter) && m_bPathEdited) {
      // Enter on a typed path lists its names; the run is the next Enter.
      if (!Busy) {
        ApplyTypedPath();
      }
      return true;
    }
    if (watched == &m_lbAvailable && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      // Enter on the available list moves; it does not start a run.
      MoveSelectedRight();
      return true;
    }
    if (watched == &m_lbSelected && key == Qt::Key_Delete) {
      MoveSelectedLeft();
      return true;
    }
  } else if (e->type() == QEvent::FocusOut && watched == m_pPath) {
    OnPathKillFocus();
  }
  return CMFCExDialog::eventFilter(watched, e);
}

void CRAZODOZirazuvDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1 && e->modifiers() == Qt::NoModifier) {
    OnSysCommand(IDM_ABOUTBOX);
    return;
  }
  CMFCExDialog::keyPressEvent(e);
}

// The desktop gives the dialog no system menu to extend: the about item
// (string IDS_ABOUTBOX) is the dialog's context menu.
// Over either element list the menu also offers "Chart..." of that list's
// selected rows.
void CRAZODOZirazuvDlg::contextMenuEvent(QContextMenuEvent* e) {
  int list = 0;
  if (m_lbAvailable.rect().contains(m_lbAvailable.mapFromGlobal(e->globalPos()))) {
    list = IDC_AVAILABLE;
  } else if (m_lbSelected.rect().contains(m_lbSelected.mapFromGlobal(e->globalPos()))) {
    list = IDC_SELECTED;
  }
  QMenu menu(this);
  QAction* chart = list != 0 ? menu.addAction(QStringLiteral("&Chart...\tCtrl+G")) : nullptr;
  CStrA text;
  QAction* about = text.LoadString(IDS_ABOUTBOX) && !text.IsEmpty()
                       ? menu.addAction(QString::fromLocal8Bit(text.GetText()))
                       : nullptr;
  if (menu.isEmpty()) {
    return;
  }
  QAction* chosen = menu.exec(e->globalPos());
  if (chosen == nullptr) {
    return;
  }
  if (chosen == about) {
    OnSysCommand(IDM_ABOUTBOX);
  } else if (chosen == chart) {
    OnChart(list);
  }
}

void CRAZODOZirazuvDlg::OnSysCommand(UINT id) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    // The running program's own version record, and when it was built.
    CAboutDlg about(__DATE__, __TIME__, nullptr, this);
    about.DoModal(this);
  }
}

void CRAZODOZirazuvDlg::timerEvent(QTimerEvent* e) {
  if (m_nTimerId != 0 && e->timerId() == m_nTimerId) {
    OnTimer(kCompletionTimer);
    return;
  }
  CMFCExDialog::timerEvent(e);
}

void CRAZODOZirazuvDlg::OnTimer(UINT id) {
  if (id == kCompletionTimer) {
    if (m_nTimerId != 0) {
      killTimer(m_nTimerId);
      m_nTimerId = 0;
    }
    SetBusy(false);
  }
}

void CRAZODOZirazuvDlg::dragEnterEvent(QDragEnterEvent* e) {
  if (!Busy && !DroppedFiles(e->mimeData()).isEmpty()) {
    e->acceptProposedAction();
  }
}

void CRAZODOZirazuvDlg::dropEvent(QDropEvent* e) {
  const QStringList files = DroppedFiles(e->mimeData());
  if (Busy || files.isEmpty()) {
    return;
  }
  e->acceptProposedAction();
  TakeFiles(files);
}

// ---------------------------------------------------------------------------
// The extraction run
// ---------------------------------------------------------------------------

void CRAZODOZirazuvDlg::OnOK() {
  if (m_lbSelected.GetCount() == 0 || Busy) {
    return;
  }
  // A typed path not yet applied (the run was started without the edit
  // losing the focus, by a mnemonic or a shortcut) is applied first; a
  // file that cannot be opened has had its box, and nothing runs.
  if (!ApplyTypedPath()) {
    return;
  }
  CScalarArray<const char*> files;
  for (int i = 0; i < m_Files.GetCount(); ++i) {
    files.Add(m_Files[i]->GetText());
  }
  SExtractionJob job;
  job.files = files.GetBuffer();
  job.fileCount = files.GetCount();
  job.elements = m_lbSelected.GetBuffer();
  job.elementCount = m_lbSelected.GetCount();
  if (m_pApp != nullptr) {
    job.programFolder = m_pApp->m_ProgramFolder.GetText();
    job.spreadsheetEditor = m_pApp->m_szSpreadsheetEditor;
    job.textEditor = m_pApp->m_szTextEditor;
  }
  std::unique_ptr<CExtractionRun> run(new CExtractionRun);
  SExtractionResult result;
  run->Run(job, *this, result);
  if (result.outcome == ExtractionCompleted) {
    m_nExtractTo = result.extractTo;
  }
  if (result.outcome != ExtractionNotStarted) {
    ShowOutput(result, run->OutputPath());
  }
}

void CRAZODOZirazuvDlg::ShowOutput(const SExtractionResult& result, const char* path) {
  const QString lines = result.linesWritten == 1
                            ? QStringLiteral("1 data line")
                            : QStringLiteral("%1 data lines").arg(result.linesWritten);
  QString text =
      QStringLiteral("Output: %1 (%2%3)")
          .arg(PathText(path), lines,
               result.outcome == ExtractionAborted ? QStringLiteral(", aborted") : QString());
  m_pOutput->setText(text);
  m_pOutput->setCursorPosition(0);
  m_pOutput->setToolTip(text);
  // What a screen reader reads of the dialog's state: the outcome in the
  // title, then where the output is.
  setAccessibleDescription(windowTitle() + QStringLiteral(". ") + text);
  QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&changed);
}

DWORD CRAZODOZirazuvDlg::OpenFileInProgram(const char* document, const char* program) {
  if (m_pApp != nullptr) {
    return m_pApp->OpenViewer(document, program);
  }
  return IExtractionView::OpenFileInProgram(document, program);
}

void CRAZODOZirazuvDlg::Describe(QWidget* control, const QString& name, const QString& description,
                                 bool tip) {
  control->setAccessibleName(name);
  control->setAccessibleDescription(description);
  if (tip) {
    control->setToolTip(name);
  }
}

bool CRAZODOZirazuvDlg::ShowRowTip(QListWidget* list, QEvent* e) {
  auto* help = static_cast<QHelpEvent*>(e);
  QListWidgetItem* item = list->itemAt(help->pos());
  if (item == nullptr) {
    QToolTip::hideText();
    e->ignore();
    return true;
  }
  QToolTip::showText(help->globalPos(), item->text(), list->viewport(), list->visualItemRect(item));
  return true;
}

void CRAZODOZirazuvDlg::resizeEvent(QResizeEvent* e) {
  CMFCExDialog::resizeEvent(e);
  if (m_TemplateSize.isEmpty()) {
    return;
  }
  const int dx = width() - m_TemplateSize.width();
  const int dy = height() - m_TemplateSize.height();
  for (const SPlace& place : m_Places) {
    QWidget* control = GetDlgItem(place.id);
    if (control == nullptr) {
      continue;
    }
    const SAnchor* anchor = std::find_if(std::begin(kAnchors), std::end(kAnchors),
                                         [&](const SAnchor& a) { return a.id == place.id; });
    QRect r = place.rect;
    r.translate(Share(dx, anchor->x), Share(dy, anchor->y));
    r.setWidth(std::max(1, r.width() + Share(dx, anchor->width)));
    r.setHeight(std::max(1, r.height() + Share(dy, anchor->height)));
    control->setGeometry(r);
  }
}

void CRAZODOZirazuvDlg::FitToScreen(const QRect& available) {
  if (available.isEmpty()) {
    return;
  }
  // The frame the window system adds; before the window is on screen it is
  // not known yet, so a title bar and borders of the style's size stand for
  // it.
  QSize frame = frameGeometry().size() - size();
  if (frame.isEmpty()) {
    const int border = style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
    frame = QSize(2 * border,
                  style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + 2 * border);
  }
  const QSize room = available.size() - frame;
  setMinimumSize(m_TemplateSize.boundedTo(room));
  if (width() > room.width() || height() > room.height()) {
    resize(size().boundedTo(room));
  }
  QPoint topLeft = frameGeometry().topLeft();
  const QSize outer = size() + frame;
  topLeft.setX(std::clamp(topLeft.x(), available.left(),
                          std::max(available.left(), available.right() + 1 - outer.width())));
  topLeft.setY(std::clamp(topLeft.y(), available.top(),
                          std::max(available.top(), available.bottom() + 1 - outer.height())));
  move(topLeft);
}

void CRAZODOZirazuvDlg::OnCancel() {
  if (Busy) {
    return;
  }
  CMFCExDialog::OnCancel();
}

void CRAZODOZirazuvDlg::ShowNow() {
  if (isVisible()) {
    // Painting flushes what the window system has been told, the title
    // with it.
    repaint();
  }
}

void CRAZODOZirazuvDlg::BeginBusy() {
  SetBusy(true);
  ShowNow();
}

void CRAZODOZirazuvDlg::EndBusy() { SetBusy(false); }

void CRAZODOZirazuvDlg::StartCompletionTimer() {
  if (m_nTimerId != 0) {
    killTimer(m_nTimerId);
  }
  m_nTimerId = startTimer(kCompletionMs);
}

void CRAZODOZirazuvDlg::SetTitle(const char* title) {
  setWindowTitle(QString::fromLocal8Bit(title));
  ShowNow();
}

void CRAZODOZirazuvDlg::ShowErrorBox(DWORD code, const char* prefix, const char* caption,
                                     UINT type) {
  ::ShowErrorBox(code, this, prefix, caption, type, 0);
}

void CRAZODOZirazuvDlg::ShowMessageBoxEx(const char* text, const char* caption, UINT type) {
  ::ShowMessageBoxEx(this, text, caption, type, 0);
}

int CRAZODOZirazuvDlg::GetExtractTo() { return m_pExtractTo->currentIndex(); }
