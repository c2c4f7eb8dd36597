// format_f_field on worked values: rounding, ties, signs, the leading zero,
// asterisks and the texts of non-finite values.
#include "files/f_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "reference/plain_f_field.h"

namespace {

// The expected text is exactly width characters long, padding included, because whole strings are
// compared.
struct field_case {
  double value;
  int width, decimals;
  const char* expected;
};

// The buffer has exactly width characters and starts as question marks, so a position the
// formatter leaves unwritten shows up in the comparison.
std::string render(double value, int width, int decimals) {
  std::string out(static_cast<std::size_t>(width), '?');
  format_f_field(value, width, decimals, out.data());
  return out;
}

class FField : public testing::TestWithParam<field_case> {};

// Each case is checked against both implementations. If only the first check fails, the fault lies
// in format_f_field; if both fail, the expected text itself is the first suspect.
TEST_P(FField, RendersTheExpectedText) {
  const field_case& c = GetParam();
  EXPECT_EQ(render(c.value, c.width, c.decimals), c.expected);
  std::string plain_text(static_cast<std::size_t>(c.width), '?');
  plain::format_f_field(c.value, c.width, c.decimals, plain_text.data());
  EXPECT_EQ(plain_text, c.expected) << "the plain form disagrees with the case";
}

// Negating this NaN in the table below only flips its sign bit, which is all that separates the
// nan case from the -nan one.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Rounding comes before the fit is judged: in 11 columns with 6 decimals, 9999.9999994 just fits
// as 9999.999999, but 9999.9999996 carries to 10000.000000, one character too many, and becomes
// asterisks. The sign counts too: -1234.500 needs 9 columns and has 8. A negative value that
// rounds to zero, such as -0.0004 at 3 decimals, loses its minus.
INSTANTIATE_TEST_SUITE_P(
    WorkedValues, FField,
    testing::Values(field_case{0.5, 6, 3, " 0.500"}, field_case{1.0, 6, 3, " 1.000"},
                    field_case{0.9999, 6, 3, " 1.000"}, field_case{-0.5, 6, 3, "-0.500"},
                    field_case{-0.0000001, 12, 6, "    0.000000"},
                    field_case{-0.0, 12, 6, "    0.000000"}, field_case{-0.0004, 8, 3, "   0.000"},
                    field_case{-23.4392911, 12, 6, "  -23.439291"},
                    field_case{359.9999996, 12, 6, "  360.000000"},
                    field_case{2451545.0, 12, 2, "  2451545.00"},
                    field_case{1234.5678, 8, 3, "1234.568"}, field_case{12345.678, 8, 3, "********"},
                    field_case{-1234.5, 8, 3, "********"},
                    field_case{9999.9999994, 11, 6, "9999.999999"},
                    field_case{9999.9999996, 11, 6, "***********"},
                    field_case{100.0, 6, 3, "******"}));

// Ties round to even on the exact binary value; at 0 decimals the point
// stays; a leading zero goes only when that alone makes the text fit.
INSTANTIATE_TEST_SUITE_P(
    TiesPointAndNarrowFields, FField,
    testing::Values(field_case{0.125, 6, 2, "  0.12"}, field_case{0.375, 6, 2, "  0.38"},
                    field_case{-0.125, 6, 2, " -0.12"}, field_case{0.0078125, 12, 6, "    0.007812"},
                    field_case{2.5, 4, 0, "  2."}, field_case{3.5, 4, 0, "  4."},
                    field_case{2.0, 2, 0, "2."}, field_case{2.0, 1, 0, "*"},
                    field_case{0.4, 2, 0, "0."}, field_case{-0.4, 2, 0, "0."},
                    field_case{0.5, 4, 3, ".500"}, field_case{-0.5, 5, 3, "-.500"},
                    field_case{-0.5, 4, 3, "****"}, field_case{0.0005, 4, 3, ".001"},
                    field_case{std::numeric_limits<double>::denorm_min(), 12, 6, "    0.000000"},
                    field_case{std::numeric_limits<double>::max(), 12, 6, "************"},
                    field_case{-std::numeric_limits<double>::max(), 12, 2, "************"}));

// Beyond the short path (more than 9 decimals, magnitudes from 2^33) the
// same rules: minus zero and negatives that round to zero take no sign.
INSTANTIATE_TEST_SUITE_P(
    ManyDecimalsAndLargeMagnitudes, FField,
    testing::Values(field_case{-0.0, 16, 10, "    0.0000000000"},
                    field_case{-1e-12, 16, 10, "    0.0000000000"},
                    field_case{-0.25, 16, 10, "   -0.2500000000"},
                    field_case{-0.0, 11, 10, ".0000000000"},
                    field_case{0x1p33, 13, 2, "8589934592.00"},
                    field_case{-0x1p33, 20, 2, "      -8589934592.00"},
                    field_case{-0x1p33, 13, 2, "*************"}));

// The number of decimals plays no part here: nan at 0 decimals takes no point. The words are
// right-justified, and a minus takes a column of its own, so -inf needs four and turns a width of
// 3 into asterisks.
INSTANTIATE_TEST_SUITE_P(
    NotFinite, FField,
    testing::Values(field_case{nan, 12, 6, "         nan"}, field_case{-nan, 12, 6, "        -nan"},
                    field_case{inf, 8, 3, "     inf"}, field_case{-inf, 8, 3, "    -inf"},
                    field_case{nan, 6, 0, "   nan"}, field_case{-inf, 3, 3, "***"}));

}  // namespace
