#pragma once
// Number helpers for the design's 16-bit and 32-bit values.
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace daxren {

// Round half to even: the rounding the design uses for every conversion to a whole number.
// std::nearbyint honours the current rounding mode, which we never change from FE_TONEAREST.
inline double roundHalfEven(double v) { return std::nearbyint(v); }

// A value the design keeps in 16 bits: rounded half to even, then held to the 16-bit range
// (a clamp instead of an overflow error, so a very tall screen still gives a usable size).
inline std::int16_t toInt16(double v) {
  if (std::isnan(v)) return 0;
  const double r = roundHalfEven(v);
  if (r < std::numeric_limits<std::int16_t>::min()) return std::numeric_limits<std::int16_t>::min();
  if (r > std::numeric_limits<std::int16_t>::max()) return std::numeric_limits<std::int16_t>::max();
  return static_cast<std::int16_t>(r);
}

// Likewise for 32-bit values.
inline std::int32_t toInt32(double v) {
  if (std::isnan(v)) return 0;
  const double r = roundHalfEven(v);
  if (r < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (r > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

}  // namespace daxren
