#pragma once
// The program's resources: the icon, the about box's pictures, the link
// cursor (Qt resources built from res/RAZODOZirazuv.qrc) and the string
// table (res/Strings.h), loaded by their identifiers.
//
// InitResources registers both once; the loaders call it themselves, and a
// program calls it at start-up so that CStr::LoadString finds its strings.
//
// Thread safety: GUI thread (after the QApplication is made).

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <optional>

#include "port/Port.h"
#include "res/Strings.h"

// Registers the Qt resources and the string table; later calls do nothing.
void InitResources();

// The icon of identifier IDR_MAINFRAME in all its sizes; a null icon for
// any other identifier.
QIcon LoadIcon(UINT id);
// The file of icon size `size` (16, 24, 32, 48, 64, 128, 256), for the
// desktop entry's install rules and the screenshots; empty otherwise.
QString IconResourcePath(int size);
// Bitmaps 142, 144 and 145; a null pixmap for any other identifier.
QPixmap LoadBitmap(UINT id);
// Cursor 133 with its hot spot on the finger tip; none for any other.
std::optional<QCursor> LoadCursor(UINT id);
