#pragma once
#include <QImage>

namespace daxren {
// Clears the clipboard, then puts this one picture on it, as an image and nothing else.
void putPictureOnClipboard(const QImage& picture);
}  // namespace daxren
