#include "program/accessibility.h"

#include <QAccessibleWidget>

#include "files/filesystem.h"
#include "viewer/PictureBox.h"
#include "wall/ImageBox.h"

namespace daxren {
namespace {

QString fileName(const QString& path) { return fs::displayName(path.section(QLatin1Char('\\'), -1)); }

// A thumbnail slot: its file name, or "Empty slot N"; its tool tip as the description.
class SlotAccessible : public QAccessibleWidget {
 public:
  explicit SlotAccessible(ImageBox* box) : QAccessibleWidget(box, QAccessible::Graphic) {}
  QString text(QAccessible::Text t) const override {
    auto* box = static_cast<const ImageBox*>(widget());
    if (t == QAccessible::Name)
      return box->Tag.isEmpty() ? QStringLiteral("Empty slot %1").arg(box->Index() + 1) : fileName(box->Tag);
    return QAccessibleWidget::text(t);
  }
};

// The viewer's picture box: the file name of the picture it shows.
class PictureAccessible : public QAccessibleWidget {
 public:
  explicit PictureAccessible(PictureBox* box) : QAccessibleWidget(box, QAccessible::Graphic) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return fileName(static_cast<const PictureBox*>(widget())->Tag);
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
  if (className == QLatin1String("daxren::ImageBox")) return new SlotAccessible(static_cast<ImageBox*>(object));
  if (className == QLatin1String("daxren::PictureBox")) return new PictureAccessible(static_cast<PictureBox*>(object));
  return nullptr;
}

}  // namespace

void installAccessibility() { QAccessible::installFactory(factory); }

}  // namespace daxren
