// The application object: start-up, the one setting, the main dialog's run.
#include "app/RAZODOZirazuvApp.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QString>
#include <cstring>

#include "app/RAZODOZirazuvDlg.h"
#include "extract/ViewerPrograms.h"

const char* const CRAZODOZirazuvApp::kRegistryKey = "VELTRA";

namespace {

// The settings of this program: the organisation, then the program file's
// name without its extension.
QSettings ProgramSettings() {
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
  return QSettings(QSettings::NativeFormat, QSettings::UserScope,
                   QString::fromLatin1(CRAZODOZirazuvApp::kRegistryKey), program);
}

QString SettingsKey(const char* section, const char* entry) {
  return QString::fromUtf8(section) + QLatin1Char('/') + QString::fromUtf8(entry);
}

// A start-up message: an OK button with the warning icon, captioned with the
// program's name.
void StartupMessage(const char* text) {
  QMessageBox box(QMessageBox::Warning,
                  QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(),
                  QString::fromUtf8(text), QMessageBox::Ok);
  box.exec();
}

}  // namespace

CRAZODOZirazuvApp::CRAZODOZirazuvApp() {
  m_szSpreadsheetEditor[0] = 0;
  m_szTextEditor[0] = 0;
}

CRAZODOZirazuvApp::~CRAZODOZirazuvApp() = default;

int CRAZODOZirazuvApp::GetProfileInt(const char* section, const char* entry, int defaultValue) {
  QSettings settings = ProgramSettings();
  const QVariant value = settings.value(SettingsKey(section, entry));
  bool ok = false;
  const int n = value.toInt(&ok);
  return value.isValid() && ok ? n : defaultValue;
}

bool CRAZODOZirazuvApp::WriteProfileInt(const char* section, const char* entry, int value) {
  QSettings settings = ProgramSettings();
  settings.setValue(SettingsKey(section, entry), value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

QString CRAZODOZirazuvApp::GetProfileString(const char* section, const char* entry) {
  QSettings settings = ProgramSettings();
  return settings.value(SettingsKey(section, entry)).toString();
}

bool CRAZODOZirazuvApp::WriteProfileString(const char* section, const char* entry,
                                           const QString& value) {
  QSettings settings = ProgramSettings();
  settings.setValue(SettingsKey(section, entry), value);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

QStringList CRAZODOZirazuvApp::CommandLineFiles(const QStringList& arguments) {
  QStringList files;
  bool optionsEnded = false;
  for (int i = 1; i < arguments.size(); ++i) {
    if (!optionsEnded && arguments[i] == QLatin1String("--")) {
      optionsEnded = true;
      continue;
    }
    files.append(QFileInfo(arguments[i]).absoluteFilePath());
  }
  return files;
}

void CRAZODOZirazuvApp::SetCommandLineFiles(const QStringList& paths) {
  m_CommandLineFiles.RemoveAll();
  for (const QString& p : paths) {
    CStrA path(QFile::encodeName(p).constData());
    m_CommandLineFiles.Add(&path);
  }
}

void CRAZODOZirazuvApp::NoteProgramFolder() {
  // The program's own path, as the platform layer reads it; the folder keeps
  // its final separator.
  char path[4096];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  if (n == 0 || n >= sizeof(path)) {
    // Not readable (or longer than any path the system allows): the path
    // Qt knows.
    const QByteArray file = QCoreApplication::applicationFilePath().toLocal8Bit();
    m_ProgramFolder = file.constData();
  } else {
    m_ProgramFolder = path;
  }
  const char* text = m_ProgramFolder.GetText();
  const char* slash = std::strrchr(text, '/');
  m_ProgramFolder.Truncate(slash != nullptr ? static_cast<int>(slash - text) + 1 : 0);
}

void CRAZODOZirazuvApp::FindViewerPrograms() {
  if (FindAssociatedProgram(".XLS", m_szSpreadsheetEditor) < 33) {
    StartupMessage("Error finding Spreadsheet Editor path!");
  }
  if (FindAssociatedProgram(".TXT", m_szTextEditor) < 33) {
    StartupMessage("Error finding Text Editor path!");
  }
  m_SpreadsheetApplication.Find(".XLS");
  m_TextApplication.Find(".TXT");
}

DWORD CRAZODOZirazuvApp::OpenViewer(const char* document, const char* program) const {
  // The run hands over the very buffer it was given for its choice.
  if (program == m_szSpreadsheetEditor && m_SpreadsheetApplication.IsFound()) {
    return m_SpreadsheetApplication.Open(document);
  }
  if (program == m_szTextEditor && m_TextApplication.IsFound()) {
    return m_TextApplication.Open(document);
  }
  return OpenFileInProgram(document, program);
}

bool CRAZODOZirazuvApp::InitInstance() {
  // Rich text comes with the toolkit; there is no library to load.
  NoteProgramFolder();
  FindViewerPrograms();

  CRAZODOZirazuvDlg dlg(this);
  dlg.m_nExtractTo = GetProfileInt("Program", "ExtractTo", 1);
  if (m_CommandLineFiles.GetCount() > 0) {
    QStringList files;
    for (int i = 0; i < m_CommandLineFiles.GetCount(); ++i) {
      files.append(QFile::decodeName(QByteArray(m_CommandLineFiles[i]->GetText())));
    }
    dlg.SetStartupFiles(files);
  }
  dlg.DoModal(nullptr);
  // m_nExtractTo changes only when a run completes; a choice made in the box
  // without a completed run is not stored.
  WriteProfileInt("Program", "ExtractTo", dlg.m_nExtractTo);
  return false;
}
