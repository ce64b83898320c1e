#pragma once
// The design's font faces, resolved to installed metric-compatible faces.
namespace daxren {
// Arial and MS Sans Serif to Liberation Sans, MS Serif to Liberation Serif, DejaVu last.
void installFontSubstitutions();
}  // namespace daxren
