#pragma once
// CRAZODOZirazuvApp: the program's application object. It prepares what the
// extraction run needs from the desktop (the program's folder for the output
// file, the programs that open spreadsheet and text files), runs the main
// dialog modally with the remembered Extract-To choice, stores the choice
// again and ends.
//
// The one setting lives in QSettings under the organisation "VELTRA" and the
// program file's name, group "Program", key "ExtractTo" (default 1). Whatever
// integer is stored is given back unchanged; a value that is missing or not
// an integer reads as the default.
//
// `main` makes the QApplication first, then this object, then calls
// InitInstance once.
//
// Thread safety: the user-interface thread only.

#include <QStringList>

#ifndef Q_MOC_RUN
#include "extract/ViewerPrograms.h"
#include "lib/ObjArray.h"
#include "lib/ScalarMemMgr.h"
#include "lib/Str.h"
#include "port/Port.h"
#endif

class CRAZODOZirazuvApp {
 public:
  KV_PRIVATE_HEAP_NEW

  CRAZODOZirazuvApp();
  virtual ~CRAZODOZirazuvApp();
  CRAZODOZirazuvApp(const CRAZODOZirazuvApp&) = delete;
  CRAZODOZirazuvApp& operator=(const CRAZODOZirazuvApp&) = delete;

  // Notes the program folder, looks up the two viewer programs (a message
  // box for each one missing), runs the main dialog modally with the stored
  // Extract-To choice and the files of the command line, and writes the
  // dialog's choice back. Returns false: the program then ends.
  virtual bool InitInstance();

  // Files named on the program's command line; the dialog takes them as if
  // they had been browsed.
  void SetCommandLineFiles(const QStringList& paths);

  // The settings' place: organisation "VELTRA", application = the program
  // file's name without its extension.
  static const char* const kRegistryKey;
  static int GetProfileInt(const char* section, const char* entry, int defaultValue);
  static bool WriteProfileInt(const char* section, const char* entry, int value);
  // A text setting in the same place (the file dialog's last folder).
  static QString GetProfileString(const char* section, const char* entry);
  static bool WriteProfileString(const char* section, const char* entry, const QString& value);

  // The files among the program's arguments (Qt's own options already taken
  // out): every argument after the program's name is a file, made a full
  // path as the file dialog gives it; a first "--" only ends the options.
  static QStringList CommandLineFiles(const QStringList& arguments);

  // Notes the folder of the running program, ending in "/".
  void NoteProgramFolder();
  // Looks up the programs associated with ".XLS" and ".TXT"; shows "Error
  // finding Spreadsheet Editor path!" or "Error finding Text Editor path!"
  // for each one the desktop has none for. The desktop's applications for
  // the two types are kept too: the run starts those (with their own
  // command lines), not just their executables.
  void FindViewerPrograms();
  // Starts the viewer `program` (m_szSpreadsheetEditor or m_szTextEditor) on
  // document: the desktop application found with it when there is one,
  // else the program itself. 0 on success, else a code.
  DWORD OpenViewer(const char* document, const char* program) const;

  CStrA m_ProgramFolder;  // folder of the program file, ending in "/"
  char m_szSpreadsheetEditor[MAX_PATH];
  char m_szTextEditor[MAX_PATH];
  CViewerApplication m_SpreadsheetApplication;  // the desktop's application for ".XLS"
  CViewerApplication m_TextApplication;         // the desktop's application for ".TXT"
  CObjArray<CStrA> m_CommandLineFiles;
};
