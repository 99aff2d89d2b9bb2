/*
 * Builds the about box from two fixed tables: the constructor places three scaled pictures and
 * then one label per row of kLines, and OnInitDialog, which runs afterwards, styles the labels,
 * writes the build text and fills the version lines. The members m_SupportLabel, m_WebLabel and
 * m_MailLabel stand in for rows 2023, 2031 and 2033, and plain QLabels are made for the other
 * rows. ShowVersion uses each row's template text as its query key, so kLines serves as both the
 * layout table and the key table.
 */
#include "ui/AboutDlg.h"

#include <QLabel>
#include <QPixmap>

#include "ui/Resources.h"

namespace {

// The template size passed to SetTemplateSize; the stripe picture below is also 263 wide, so it
// spans the whole box.
constexpr int kWidth = 263;
constexpr int kHeight = 146;
constexpr COLORREF kWhite = 0xFFFFFF;
constexpr COLORREF kLinkBlue = 0xFF0000;  // pure blue in the 0x00BBGGRR form
// Pixel height shared by the two link labels and the support label.
constexpr int kLabelPixels = 11;

// The static texts of template 135, in template order.
struct SLine {
  int id;
  int x, y, cx, cy;
  const char* text;
};
// Rows hold the id, the rectangle passed to PlaceControl and the initial text. For 2026 to 2033
// that text is also the version key; OnInitDialog overwrites rows 2034 and 2024.
constexpr SLine kLines[] = {
    {2026, 16, 38, 247, 8, "FileDescription"},
    {2027, 16, 47, 148, 8, "LegalTrademarks"},
    {2034, 16, 56, 118, 8, "Built  Mmm DD YYYY  HH:MM:SS"},
    {2024, 16, 65, 118, 8, "File Version 0.0.0.0"},
    {2028, 16, 74, 122, 8, "LegalCopyright"},
    {2023, 8, 90, 136, 11, "Bugs, Comments, Tech Support:"},
    {2030, 16, 101, 146, 8, "Comments"},
    {2031, 16, 110, 247, 8, "PrivateBuild"},
    {2032, 16, 120, 247, 8, "CompanyName"},
    {2033, 16, 130, 247, 8, "SpecialBuild"},
};

// The template text of control id, or null.
const char* TemplateText(int id) {
  // Linear search in which the first match wins. An id with no row, such as 2029, gives nullptr.
  for (const SLine& line : kLines) {
    if (line.id == id) {
      return line.text;
    }
  }
  return nullptr;
}

}  // namespace

CAboutDlg::CAboutDlg(const char* buildDate, const char* buildTime, CModuleVersion* version,
                     QWidget* parent)
    : CMFCExDialog(IDD_ABOUTBOX, parent), m_pVersion(version) {
  InitResources();
  // A null date or time becomes empty, so ("Dec 12 2026", "23:05:09") gives "Built  Dec 12 2026
  // 23:05:09", with two blanks before each part.
  m_strBuild.Format("Built  %s  %s", buildDate != nullptr ? buildDate : "",
                    buildTime != nullptr ? buildTime : "");
  setWindowTitle(QStringLiteral("About"));
  SetTemplateSize(kWidth, kHeight);

  // The pictures, under the texts: picture 144, stripe 145, banner 142.
  struct SPicture {
    UINT id;
    int x, y, cx, cy;
    Qt::AspectRatioMode aspect;
    Qt::Alignment align;
  };
  const SPicture pictures[] = {
      {IDB_ABOUT_PICTURE, 134, 47, 127, 64, Qt::KeepAspectRatio, Qt::AlignCenter},
      {IDB_ABOUT_STRIPE, 0, 26, 263, 7, Qt::IgnoreAspectRatio, Qt::AlignLeft | Qt::AlignTop},
      {IDB_ABOUT_TITLE, 2, 2, 156, 21, Qt::KeepAspectRatio, Qt::AlignLeft | Qt::AlignVCenter},
  };
  // The pictures are created before the labels, so later siblings stack the labels on top of them.
  for (const SPicture& p : pictures) {
    const QRect where = MapDialogRect(p.x, p.y, p.cx, p.cy);
    auto* picture = new QLabel(this);
    picture->setGeometry(where);
    picture->setAlignment(p.align);
    // KeepAspectRatio fits the bitmap inside its mapped rectangle. The stripe uses
    // IgnoreAspectRatio and is stretched to fill its 263 by 7 rectangle.
    picture->setPixmap(LoadBitmap(p.id).scaled(where.size(), p.aspect, Qt::SmoothTransformation));
  }

  for (const SLine& line : kLines) {
    QLabel* text = nullptr;
    // These three ids get the CLabel members so that OnInitDialog can style them. Every other row
    // gets a new plain-text QLabel parented to the box.
    if (line.id == 2023) {
      text = &m_SupportLabel;
    } else if (line.id == 2031) {
      text = &m_WebLabel;
    } else if (line.id == 2033) {
      text = &m_MailLabel;
    } else {
      text = new QLabel(this);
      text->setTextFormat(Qt::PlainText);
    }
    PlaceControl(text, line.id, line.x, line.y, line.cx, line.cy);
    text->setText(QString::fromLatin1(line.text));
  }
}

CAboutDlg::~CAboutDlg() = default;

bool CAboutDlg::OnInitDialog() {
  CMFCExDialog::OnInitDialog();
  // This may be empty, in which case SetHyperlinkCursor unsets the cursor instead of setting one.
  const std::optional<QCursor> link = LoadCursor(IDC_LINK);

  for (CLabel* label : {&m_WebLabel, &m_MailLabel}) {
    label->SetHyperlink(true)
        .SetFaceName("Arial")
        .SetPixelHeight(kLabelPixels)
        .SetLabelBackground(kWhite)
        .SetLabelTextColor(kLinkBlue)
        .SetUnderline(true)
        .SetHyperlinkCursor(link);
    // AddUnique keeps each link in the list only once. The test shows that excluded labels keep
    // their blue when the dialog's TextColor changes.
    ExcludedControls.AddUnique(label);
  }
  // The support label is not a hyperlink, so it takes no clicks and no Tab focus.
  m_SupportLabel.SetFaceName("Arial").SetBold(true).SetUnderline(true).SetPixelHeight(kLabelPixels);
  SetBackgroundColor(kWhite);

  if (auto* built = GetDlgItem<QLabel>(2034)) {
    built->setText(QString::fromLocal8Bit(m_strBuild.GetText()));
  }

  // The signature check tells a loaded record from an unloaded one; an unloaded record falls back
  // to the program's own. If neither record is available, every line keeps its template text.
  if (m_pVersion != nullptr && m_pVersion->dwSignature == CModuleVersion::kSignature) {
    ShowVersion(*m_pVersion);
  } else {
    CModuleVersion own;
    if (own.LoadVersionInfo(nullptr)) {
      ShowVersion(own);
    }
  }
  return true;
}

void CAboutDlg::ShowVersion(const CModuleVersion& version) {
  // The range includes 2029, which has no row and no control and is skipped.
  for (int id = 2026; id <= 2033; ++id) {
    auto* line = GetDlgItem<QLabel>(id);
    const char* key = TemplateText(id);
    if (line == nullptr || key == nullptr) {
      continue;  // 2029 has no control
    }
    // A key the record lacks leaves the line empty rather than showing its key.
    const char* value = version.QueryString(key);
    line->setText(QString::fromLocal8Bit(value != nullptr ? value : ""));
  }
  CStrA fileVersion;
  version.FormatFileVersion(fileVersion);
  if (auto* line = GetDlgItem<QLabel>(2024)) {
    line->setText(QString::fromLocal8Bit(fileVersion.GetText()));
  }
}
