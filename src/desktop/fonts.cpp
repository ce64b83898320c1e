/*
 * Fills Qt's process-wide font substitution table, which Qt consults when a requested family is
 * not installed.
 */
#include "desktop/fonts.h"

#include <QFont>
#include <QStringList>

namespace daxren {

void installFontSubstitutions() {
  // Qt tries the names from left to right, so DejaVu serves only without Liberation.
  QFont::insertSubstitutions(QStringLiteral("Arial"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                             {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
  QFont::insertSubstitutions(QStringLiteral("MS Serif"),
                             {QStringLiteral("Liberation Serif"), QStringLiteral("DejaVu Serif")});
}

}  // namespace daxren
