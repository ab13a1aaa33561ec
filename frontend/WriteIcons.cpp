// Writes the program icon's images as PNG files for installation:
// WriteIcons FOLDER gives FOLDER/fieldtab-32.png and FOLDER/fieldtab-16.png.

#include <QString>
#include <cstdio>

#include "frontend/AppIcon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: WriteIcons FOLDER\n");
        return 2;
    }
    for (int size : fieldtab::kIconSizes) {
        QString path =
            QString::fromLocal8Bit(argv[1]) + QStringLiteral("/fieldtab-%1.png").arg(size);
        if (!fieldtab::DrawIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "WriteIcons: cannot write %s\n", path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
