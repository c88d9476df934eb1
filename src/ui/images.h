// The window's and the tray's images: PNG files of our own beside the executable.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace halvora {

// Reads a PNG file; a null pixmap when it is missing or not a readable PNG. The format is named
// and Qt's guessing is off: a reader left to guess first loads every image-format plugin
// installed (GIF, ICO, JPEG... each a library read from disk), which cost several milliseconds
// of the start for images that are always PNG.
QPixmap load_png(const QString& path);

// An icon made of that one image; a null icon when it cannot be read.
QIcon png_icon(const QString& path);

} // namespace halvora
