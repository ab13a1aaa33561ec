#pragma once
// The program's icon, drawn in code so that no picture file has to be kept:
// a plate with a temperature field and its mesh lines.

#include <QIcon>
#include <QImage>

namespace fieldtab {

// The sizes the icon is made in.
inline constexpr int kIconSizes[] = {32, 16};

// The icon's picture at size x size pixels (any size; drawn for 16 and 32).
QImage DrawIcon(int size);

// The program icon with its 32 x 32 and 16 x 16 images.
QIcon AppIcon();

}  // namespace fieldtab
