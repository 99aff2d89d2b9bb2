// RAZODOZirazuv: the dialog program.
//
//   RAZODOZirazuv [FILE...]
//   RAZODOZirazuv --help | --version
//
// Files named on the command line are taken as if they had been chosen with
// "Browse". The program ends when its dialog closes. --help and --version
// are answered on the terminal without opening a window (so they work
// without a display); every other argument is a file, and "--" ends the
// options for a file whose name begins with a dash.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstring>

#include "app/RAZODOZirazuvApp.h"
#include "ui/Resources.h"

#ifndef KV_PROGRAM_VERSION
#define KV_PROGRAM_VERSION "0"
#endif

namespace {

// True when argv asks for help or the version before any "--".
bool AsksForHelpOrVersion(int argc, char** argv) {
  static const char* const kOptions[] = {"-h", "--help", "-?", "--help-all", "-v", "--version"};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      return false;
    }
    for (const char* option : kOptions) {
      if (std::strcmp(argv[i], option) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Prints the help or the version and returns the exit code.
int AnswerOnTerminal(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("RAZODOZirazuv"));
  QCoreApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Extract KVOODB Data: writes the records of chosen detector elements of "
                     "KVOODB day files into one CSV file."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("files"),
                               QStringLiteral("KVOODB database files to choose at start."),
                               QStringLiteral("[FILE...]"));
  // Anything else on the line is a file; only the two questions count here.
  parser.parse(QCoreApplication::arguments());
  if (parser.isSet(QStringLiteral("version"))) {
    parser.showVersion();  // exits
  }
  parser.showHelp(0);  // exits
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelpOrVersion(argc, argv)) {
    return AnswerOnTerminal(argc, argv);
  }
  QApplication application(argc, argv);
  InitResources();
  QApplication::setWindowIcon(LoadIcon(IDR_MAINFRAME));
  QApplication::setDesktopFileName(QStringLiteral("RAZODOZirazuv"));
  QCoreApplication::setApplicationVersion(QStringLiteral(KV_PROGRAM_VERSION));

  // Qt has taken its own options out of argv; the rest are files.
  CRAZODOZirazuvApp app;
  app.SetCommandLineFiles(CRAZODOZirazuvApp::CommandLineFiles(QApplication::arguments()));
  app.InitInstance();
  return 0;
}
