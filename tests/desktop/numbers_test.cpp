/*
 * Checks rounding to the nearest whole number with ties to even, and the 16 and 32 bit
 * conversions, which round alike and hold what lies past the range at its end.
 */
#include <gtest/gtest.h>

#include "desktop/numbers.h"

using namespace daxren;

TEST(Numbers, RoundHalfToEvenOnTheHalfwayCases) {
  struct Case {
    double in;
    double out;
  };
  for (const Case c : {Case{0.5, 0},
                       {1.5, 2},
                       {2.5, 2},
                       {-0.5, -0.0},
                       {-1.5, -2},
                       {3.5, 4},
                       {2.4999, 2},
                       {2.5001, 3},
                       {32767.5, 32768}}) {
    // -0.0 == 0.0, so the row for -0.5 passes with either sign of zero.
    EXPECT_EQ(roundHalfEven(c.in), c.out) << c.in;
  }
}

TEST(Numbers, SixteenBitValuesStayInRange) {
  EXPECT_EQ(toInt16(32767.5), 32767);  // rounds to 32768, held at the top of the range
  EXPECT_EQ(toInt16(32766.5), 32766);  // half to even
  EXPECT_EQ(toInt16(-32768.5), -32768);
  EXPECT_EQ(toInt16(-40000), -32768);
  EXPECT_EQ(toInt16(1.5), 2);
  EXPECT_EQ(toInt16(-0.5), 0);
  EXPECT_EQ(toInt32(2.5), 2);
  EXPECT_EQ(toInt32(1e12), 2147483647);
}
