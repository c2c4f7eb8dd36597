// format_f_field and render_row against the snprintf "%#.*f" form for every
// (width, decimals) of the line and a few narrow and wide fields: random bit
// patterns, ordinary magnitudes, exact ties, neighbours of decimal midpoints
// (where the binary64 product with 10^decimals is too close to a half to
// decide the rounding), of the carries that add a digit (9.9995 to 10.000),
// of the magnitudes where a field turns to asterisks, and of 2^33, where the
// conversion hands over to std::to_chars.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "files/ephemeris_line.h"
#include "files/f_field.h"
#include "reference/plain_f_field.h"
#include "ephem/types.h"
#include "support/sharded.h"

namespace {

struct field_shape {
  int width, decimals;
};
// The line's shapes, narrow ones, and wide ones with the most decimals the
// integer conversion takes and one more.
constexpr field_shape shapes[] = {{12, 2}, {12, 6}, {11, 6}, {8, 3}, {6, 3},   {1, 0},  {2, 0},
                                  {3, 0},  {4, 3},  {5, 3},  {3, 1}, {7, 2}, {24, 9}, {24, 10}};

double ulps_away(double x, std::int64_t n) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) + static_cast<std::uint64_t>(n));
}

double random_value(std::mt19937_64& gen, const field_shape& f) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double sign = gen() % 2 == 0 ? 1.0 : -1.0;
  const std::int64_t near = static_cast<std::int64_t>(gen() % 9) - 4;
  switch (gen() % 8) {
    case 0: return std::bit_cast<double>(gen());
    case 6: {
      // Next to 10^k - 0.5 * 10^-d, where rounding carries into a new digit.
      const int k = static_cast<int>(gen() % 11);
      return sign * ulps_away(std::pow(10.0, k) - 0.5 / std::pow(10.0, f.decimals), near);
    }
    case 7: {
      // Not a number of either sign, infinities, and huge magnitudes.
      const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::max(), 0x1p63, 1e300, 0x1p33};
      return sign * specials[gen() % std::size(specials)];
    }
    case 5: return sign * ulps_away(0x1p33, near);  // where integer arithmetic gives way
    case 1: return sign * std::ldexp(1.0 + unit(gen), static_cast<int>(gen() % 80) - 40);
    case 2: {
      // An odd multiple of 2^-(d+1) lies exactly halfway at d decimals.
      const std::uint64_t odd = (gen() >> (11 + gen() % 53)) | 1;
      return sign * std::ldexp(static_cast<double>(odd), -(f.decimals + 1));
    }
    case 3: {
      // Next to a decimal midpoint that binary64 cannot hold exactly.
      const double scale = std::pow(10.0, f.decimals);
      const double j = std::floor(std::ldexp(unit(gen), static_cast<int>(gen() % 40)));
      return sign * ulps_away((j + 0.5) / scale, near);
    }
    default: {
      // Next to the magnitudes where the field fills up: 10^(w-d-1) and 1.
      const int digits = f.width - f.decimals - 1 - static_cast<int>(gen() % 3);
      return sign * ulps_away(digits > 0 ? std::pow(10.0, digits) : 1.0, near);
    }
  }
}

TEST(FFieldAgainstPlain, EveryShapeOfTheLineAndNarrowOnes) {
  const std::uint64_t cases = heavy_cases(4'000'000);
  EXPECT_EQ(run_sharded(cases,
                        [](std::mt19937_64& gen, std::uint64_t n) {
                          char fast[32], plain_text[32];
                          for (std::uint64_t i = 0; i < n; ++i) {
                            const field_shape& f = shapes[gen() % std::size(shapes)];
                            const double value = random_value(gen, f);
                            format_f_field(value, f.width, f.decimals, fast);
                            plain::format_f_field(value, f.width, f.decimals, plain_text);
                            const std::string a(fast, static_cast<std::size_t>(f.width));
                            const std::string b(plain_text, static_cast<std::size_t>(f.width));
                            if (a != b)
                              return describe(value) + " F" + std::to_string(f.width) + "." +
                                     std::to_string(f.decimals) + ": \"" + a + "\" vs \"" + b +
                                     "\"";
                          }
                          return std::string();
                        }),
            "");
}

// Whole lines: the ten fields written over the line's blanks, each from the
// values its shape sees in the test above.
TEST(FFieldAgainstPlain, RenderRowGivesThePlainLine) {
  const std::uint64_t cases = heavy_cases(1'000'000);
  EXPECT_EQ(run_sharded(cases,
                        [](std::mt19937_64& gen, std::uint64_t n) {
                          constexpr field_shape line[10] = {{12, 2}, {12, 6}, {12, 6}, {12, 6},
                                                            {12, 6}, {11, 6}, {11, 6}, {8, 3},
                                                            {8, 3},  {6, 3}};
                          char fast[line_length], plain_text[line_length];
                          for (std::uint64_t i = 0; i < n; ++i) {
                            double v[10];
                            for (int f = 0; f < 10; ++f) v[f] = random_value(gen, line[f]);
                            const ephem_row row{v[0], v[1], v[2], v[3], v[4],
                                                v[5], v[6], v[7], v[8], v[9]};
                            render_row(row, fast);
                            plain::render_row(row, plain_text);
                            const std::string a(fast, line_length), b(plain_text, line_length);
                            if (a != b) return "\"" + a + "\" vs \"" + b + "\"";
                          }
                          return std::string();
                        }),
            "");
}

}  // namespace
