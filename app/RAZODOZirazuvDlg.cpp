// The main dialog: choosing files and elements, and the extraction run.
#include "app/RAZODOZirazuvDlg.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "app/ElementNames.h"
#include "app/RAZODOZirazuvApp.h"
#include "db/KVOODB.h"
#include "lib/ScalarArray.h"
#include "ui/AboutDlg.h"
#include "ui/MessageBoxEx.h"
#include "ui/Resources.h"

namespace {

// A row of either list shows the element's name.
void ElementLine(CStr<char, wchar_t>& text, const CKVOO* element) { text = element->NameText(); }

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

}  // namespace

CRAZODOZirazuvDlg::CRAZODOZirazuvDlg(CRAZODOZirazuvApp* app, QWidget* parent)
    : CMFCExDialog(kTemplateId, parent),
      m_lbAvailable(ElementLine),
      m_lbSelected(ElementLine),
      m_pApp(app),
      m_hIcon(LoadIcon(IDR_MAINFRAME)) {
  setWindowTitle(QStringLiteral("Extract KVOODB Data"));
  setWindowIcon(m_hIcon);
  SetTemplateSize(362, 274);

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

  // The file dialog: Qt's own, several existing files, any name.
  m_FileDialog = new QFileDialog(this);
  m_FileDialog->setOption(QFileDialog::DontUseNativeDialog, true);
  m_FileDialog->setFileMode(QFileDialog::ExistingFiles);
  m_FileDialog->setAcceptMode(QFileDialog::AcceptOpen);
  m_FileDialog->setWindowTitle(QStringLiteral("Open"));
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
  }
  if (m_lbSelected.SubclassDlgItem(IDC_SELECTED, this)) {
    connect(&m_lbSelected, &QListWidget::itemDoubleClicked, this, [this] { MoveSelectedLeft(); });
    m_lbSelected.installEventFilter(this);
  }
  // The tab order of the template (the group boxes take no focus).
  QWidget* order[] = {m_pBrowse,      m_pPath,       m_pExtract,      m_pQuit,
                      &m_lbAvailable, m_pMoveRight,  m_pMoveAllRight, m_pMoveLeft,
                      m_pMoveAllLeft, &m_lbSelected, m_pExtractTo};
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
  if (m_FileDialog->exec() != QDialog::Accepted) {
    return;
  }
  TakeFiles(m_FileDialog->selectedFiles());
}

void CRAZODOZirazuvDlg::TakeFiles(const QStringList& paths) {
  if (Busy) {
    return;
  }
  m_Files.RemoveAll();
  for (const QString& path : paths) {
    CStr<char, wchar_t> text(PathBytes(path).constData());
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
  if (!m_bPathEdited || Busy) {
    return;
  }
  m_bPathEdited = false;
  if (m_Files.GetCount() == 0) {
    CStr<char, wchar_t> empty("");
    m_Files.Add(&empty);
  }
  // The path edit is enabled only while there is at most one file.
  *m_Files[0] = PathBytes(m_pPath->text()).constData();
  SetFilesCount(1);
  LoadElementNames();
}

void CRAZODOZirazuvDlg::LoadElementNames() {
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
  if (fileCount > 0) {
    std::unique_ptr<CKVOODB> database(new CKVOODB);
    const int listed[] = {0, fileCount - 1};
    for (int k = 0; k < (fileCount > 1 ? 2 : 1); ++k) {
      const char* path = m_Files[listed[k]]->GetText();
      const DWORD code = AddElementNames(*database, path, m_lbAvailable);
      if (code != 0) {
        ::ShowErrorBox(code, this, "Error opening KVOODB file: ", path, MB_ICONERROR, 0);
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
}

void CRAZODOZirazuvDlg::SetFilesCount(int count) {
  m_pFilesGroup->setTitle(QStringLiteral("Files [count = %1]").arg(count));
}

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------

void CRAZODOZirazuvDlg::SetElementsCount() {
  m_pElementsGroup->setTitle(QStringLiteral("Elements [count = %1]").arg(m_lbSelected.GetCount()));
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
  if (e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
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
void CRAZODOZirazuvDlg::contextMenuEvent(QContextMenuEvent* e) {
  CStr<char, wchar_t> text;
  if (!text.LoadString(IDS_ABOUTBOX) || text.IsEmpty()) {
    return;
  }
  QMenu menu(this);
  QAction* about = menu.addAction(QString::fromLocal8Bit(text.GetText()));
  if (menu.exec(e->globalPos()) == about) {
    OnSysCommand(IDM_ABOUTBOX);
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
