#pragma once
// The desktop work area (the screen less the task bar) and the twips-per-pixel factors.
#include <optional>

namespace daxren {

struct WorkArea {
  int left = 0, top = 0, right = 0, bottom = 0;  // pixels, 32-bit signed
};

// The primary screen's available geometry; no value when there is no screen to ask.
std::optional<WorkArea> queryWorkArea();

// Tests set the work area the query answers (or a failed query), and clear it again.
void setWorkAreaOverride(std::optional<std::optional<WorkArea>> answer);

}  // namespace daxren
