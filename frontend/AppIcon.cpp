/*
 * Paints the icon in layers, each over the last: gradient plate, mesh lines, dark outline.
 * Coordinates scale from a 16-unit square, and sizes up to 16 get a simpler mesh.
 */
#include "frontend/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

namespace fieldtab {

QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; those outside the plate must be transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const double unit = size / 16.0;
    // The plate: cold on the left, hot at the right.
    const QRectF plate(0.5 * unit, 3.5 * unit, 15 * unit, 9 * unit);
    QLinearGradient field(plate.topLeft(), plate.topRight());
    field.setColorAt(0.0, QColor(40, 80, 220));
    field.setColorAt(0.5, QColor(250, 220, 60));
    field.setColorAt(1.0, QColor(220, 40, 30));
    painter.fillRect(plate, field);

    // Mesh lines: a grid of squares, each cut by its diagonal.
    painter.setRenderHint(QPainter::Antialiasing, size > 16);
    QPen line(QColor(255, 255, 255, size > 16 ? 170 : 120));
    line.setWidthF(size > 16 ? 1.0 : 0.8);
    painter.setPen(line);
    const int columns = 5, rows = 3;
    // At size 32 the plate is 30 x 18 pixels and a cell 6 x 6; at 16 a cell is 3 x 3.
    const double cellX = plate.width() / columns, cellY = plate.height() / rows;
    for (int i = 1; i < columns; ++i)
        painter.drawLine(QPointF(plate.left() + i * cellX, plate.top()),
                         QPointF(plate.left() + i * cellX, plate.bottom()));
    for (int j = 1; j < rows; ++j)
        painter.drawLine(QPointF(plate.left(), plate.top() + j * cellY),
                         QPointF(plate.right(), plate.top() + j * cellY));
    // Left out at 16, where diagonals would crowd cells of 3 pixels.
    if (size > 16)
        for (int i = 0; i < columns; ++i)
            for (int j = 0; j < rows; ++j)
                painter.drawLine(QPointF(plate.left() + i * cellX, plate.top() + (j + 1) * cellY),
                                 QPointF(plate.left() + (i + 1) * cellX, plate.top() + j * cellY));

    // The outline of the plate.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor(30, 30, 30), 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-pixel pen covers one pixel more than the rectangle's size, hence the - 1: at 32, columns
    // 0 to 31 and rows 6 to 25.
    painter.drawRect(QRect(0, qRound(3 * unit), size - 1, qRound(10 * unit) - 1));
    painter.end();
    return image;
}

QIcon AppIcon() {
    QIcon icon;
    // QPixmap needs the application object to exist.
    for (int size : kIconSizes) icon.addPixmap(QPixmap::fromImage(DrawIcon(size)));
    return icon;
}

}  // namespace fieldtab
