#pragma once

#include <QIcon>

class QDir;

namespace zkt::ui {

// An icon made of the image files in folder, each named after its side in
// pixels ("16.png", "256.png"), which are read only when the icon is first
// drawn or asked for a picture. Qt's own icon reads every file it is given at
// once, even with its size, and a window's icon is mostly never drawn by the
// window itself.
QIcon SizedFileIcon(const QDir &folder);

} // namespace zkt::ui
