/*
 * Offers the picture through Qt's clipboard, which needs the application object to exist and a
 * call from its thread.
 */
#include "desktop/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace daxren {

void putPictureOnClipboard(const QImage& picture) {
  QClipboard* cb = QGuiApplication::clipboard();
  cb->clear();
  auto* data = new QMimeData();  // the clipboard takes ownership
  data->setImageData(picture);
  cb->setMimeData(data);
}

}  // namespace daxren
