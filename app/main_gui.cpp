// RAZODOZirazuv: the dialog program.
//
//   RAZODOZirazuv [FILE...]
//
// Files named on the command line are taken as if they had been chosen with
// "Browse". The program ends when its dialog closes.
#include <QApplication>
#include <QFileInfo>
#include <QStringList>

#include "app/RAZODOZirazuvApp.h"
#include "ui/Resources.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  InitResources();
  QApplication::setWindowIcon(LoadIcon(IDR_MAINFRAME));
  QApplication::setDesktopFileName(QStringLiteral("RAZODOZirazuv"));

  // Qt has taken its own options out of argv; the rest are files, made full
  // paths as the file dialog gives them.
  QStringList files;
  const QStringList arguments = QApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    files.append(QFileInfo(arguments[i]).absoluteFilePath());
  }

  CRAZODOZirazuvApp app;
  app.SetCommandLineFiles(files);
  app.InitInstance();
  return 0;
}
