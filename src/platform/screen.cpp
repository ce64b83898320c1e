#include "platform/screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace daxren {
namespace {
std::optional<std::optional<WorkArea>> override_;
}

void setWorkAreaOverride(std::optional<std::optional<WorkArea>> answer) { override_ = answer; }

std::optional<WorkArea> queryWorkArea() {
  if (override_) return *override_;
  const QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return std::nullopt;
  const QRect r = s->availableGeometry();
  if (!r.isValid()) return std::nullopt;
  // Right and bottom are exclusive edges, as a desktop rectangle gives them.
  return WorkArea{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace daxren
