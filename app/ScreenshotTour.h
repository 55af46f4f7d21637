#pragma once

#include <QString>

class QWidget;

namespace zkt::app {

// Shows every tab in both call modes, one after the other, and saves a picture
// of the whole screen for each with ImageMagick's import (run it on a virtual
// display). Returns the number of pictures that could not be taken.
int TakeScreenshots(QWidget *window, const QString &folder);

} // namespace zkt::app
