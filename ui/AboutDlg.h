#pragma once
// CAboutDlg: the about box (template 135). It shows the program's title
// banner, picture and stripe (bitmaps 142, 144, 145), the build date and
// time, and the texts of a version record: the description, trademarks,
// file version, copyright, comments, company and two addresses (web and
// mail) that open with a click. The box is white; the two address lines are
// blue on white and keep their colours (excluded from the dialog's
// colouring), "Bugs, Comments, Tech Support:" is bold and underlined.
//
// The version record is the one given at construction when it is loaded
// (signature 0xFEEF04BD), otherwise the running program's own. Each line
// from 2026 to 2033 is looked up by its template text ("FileDescription",
// "LegalTrademarks", ...); a key the record lacks gives an empty line, and
// without a record every line keeps its template text.
//
// Run modally with DoModal (Escape or the close box end it). The caller
// keeps a supplied version object alive while the box runs.
//
// Thread safety: GUI thread only.

#include "lib/Str.h"
#include "ui/Label.h"
#include "ui/MFCExDialog.h"
#include "ui/ModuleVersion.h"

class CAboutDlg : public CMFCExDialog {
 public:
  // The build text is "Built  <date>  <time>" (two blanks each).
  CAboutDlg(const char* buildDate, const char* buildTime, CModuleVersion* version,
            QWidget* parent = nullptr);
  ~CAboutDlg() override;

  const CStrA& GetBuildText() const { return m_strBuild; }

 protected:
  bool OnInitDialog() override;

 private:
  // Fills the lines 2026 to 2033 and 2024 from a loaded record.
  void ShowVersion(const CModuleVersion& version);

  CLabel m_SupportLabel;  // 2023
  CLabel m_WebLabel;      // 2031
  CLabel m_MailLabel;     // 2033
  CModuleVersion* m_pVersion;
  CStrA m_strBuild;
};
