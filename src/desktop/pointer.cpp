/*
 * Treats Qt's stack of override cursors as an on-off switch.
 */
#include "desktop/pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace daxren {

void setBusyPointer() {
  // Any override already set stays, whatever its shape, so repeated calls stack nothing.
  if (!QGuiApplication::overrideCursor()) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void setNormalPointer() {
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}

bool busyPointerShown() {
  const QCursor* c = QGuiApplication::overrideCursor();
  return c && c->shape() == Qt::WaitCursor;
}

}  // namespace daxren
