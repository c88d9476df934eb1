#include "ui/images.h"

#include <QFile>
#include <QImageReader>

namespace halvora {

QPixmap load_png(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&file, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon png_icon(const QString& path) {
    const QPixmap pixmap = load_png(path);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

} // namespace halvora
