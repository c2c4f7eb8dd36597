#include "files/f_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

std::string field(double value, int width, int decimals) {
  std::string out(static_cast<std::size_t>(width), '?');
  format_f_field(value, width, decimals, out.data());
  return out;
}

struct field_case {
  double value;
  int width;
  int decimals;
  const char* expected;
};

TEST(FormatFField, WorkedValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const field_case cases[] = {
      {0.5, 6, 3, " 0.500"},
      {1.0, 6, 3, " 1.000"},
      {0.9999, 6, 3, " 1.000"},
      {-0.5, 6, 3, "-0.500"},
      {-0.0000001, 12, 6, "    0.000000"},
      {-0.0, 12, 6, "    0.000000"},
      {-0.0004, 8, 3, "   0.000"},
      {-23.4392911, 12, 6, "  -23.439291"},
      {359.9999996, 12, 6, "  360.000000"},
      {2451545.0, 12, 2, "  2451545.00"},
      {1234.5678, 8, 3, "1234.568"},
      {12345.678, 8, 3, "********"},
      {-1234.5, 8, 3, "********"},
      {9999.9999994, 11, 6, "9999.999999"},
      {9999.9999996, 11, 6, "***********"},
      {100.0, 6, 3, "******"},
      // The leading zero goes only where that alone makes the text fit.
      {0.5, 4, 3, ".500"},
      {-0.5, 5, 3, "-.500"},
      {-0.5, 4, 3, "****"},
      {0.5, 3, 3, "***"},
      // Ties are rounded on the exact binary value, to even.
      {0.125, 6, 2, "  0.12"},
      {0.375, 6, 2, "  0.38"},
      {2.5, 4, 0, "  2."},
      {3.5, 4, 0, "  4."},
      {1e300, 12, 2, "************"},
      {std::numeric_limits<double>::max(), 12, 6, "************"},
      {nan, 8, 3, "     nan"},
      {-nan, 8, 3, "    -nan"},
      {inf, 6, 3, "   inf"},
      {-inf, 6, 3, "  -inf"},
      {nan, 2, 1, "**"},
  };
  for (const field_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " F" << c.width << "." << c.decimals);
    EXPECT_EQ(field(c.value, c.width, c.decimals), c.expected);
  }
}

}  // namespace
