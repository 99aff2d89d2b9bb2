/*
 * Maps resource identifiers to Qt resource files under ":/res" and builds the icon, the bitmaps
 * and the link cursor from them. Each loader first calls InitResources, whose function-local
 * static runs the Qt resource and string-table registration once.
 */
#include "ui/Resources.h"

#include <QString>

namespace {

// Icon files exist only for these sizes; IconResourcePath rejects any other size.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The hot spot of cursor 133: the tip of the pointing finger.
constexpr int kLinkHotX = 11;
constexpr int kLinkHotY = 2;

}  // namespace

// Outside any namespace, as Qt's resource initialisation requires.
static void InitQtResources() { Q_INIT_RESOURCE(RAZODOZirazuv); }

void InitResources() {
  // The static's initialiser runs on the first call only, so later calls skip registration.
  static const bool done = [] {
    InitQtResources();
    CStringTable::Register(kProgramStrings,
                           static_cast<int>(sizeof kProgramStrings / sizeof kProgramStrings[0]));
    return true;
  }();
  (void)done;
}

QString IconResourcePath(int size) {
  for (int s : kIconSizes) {
    if (s == size) {
      return QStringLiteral(":/res/icons/RAZODOZirazuv-%1.png").arg(size);
    }
  }
  return QString();
}

QIcon LoadIcon(UINT id) {
  InitResources();
  QIcon icon;
  if (id == IDR_MAINFRAME) {
    for (int size : kIconSizes) {
      icon.addFile(IconResourcePath(size), QSize(size, size));
    }
  }
  return icon;
}

QPixmap LoadBitmap(UINT id) {
  InitResources();
  if (id != IDB_ABOUT_TITLE && id != IDB_ABOUT_PICTURE && id != IDB_ABOUT_STRIPE) {
    return QPixmap();
  }
  // The identifier itself is the file name: bitmap 142 reads ":/res/bitmaps/142.png".
  return QPixmap(QStringLiteral(":/res/bitmaps/%1.png").arg(id));
}

std::optional<QCursor> LoadCursor(UINT id) {
  InitResources();
  if (id != IDC_LINK) {
    return std::nullopt;
  }
  const QPixmap picture(QStringLiteral(":/res/cursors/133.png"));
  // A picture missing from the resources gives no cursor at all, rather than a cursor without an
  // image.
  if (picture.isNull()) {
    return std::nullopt;
  }
  return QCursor(picture, kLinkHotX, kLinkHotY);
}
