// format_f_field against the snprintf "%#.*f" form for every (width,
// decimals) of the line and a few narrow and wide fields: random bit
// patterns, ordinary magnitudes, exact ties, neighbours of decimal midpoints,
// of the magnitudes where a field turns to asterisks, and of 2^33, where the
// conversion hands over to std::to_chars.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "files/f_field.h"
#include "reference/plain_f_field.h"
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
  switch (gen() % 6) {
    case 0: return std::bit_cast<double>(gen());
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

}  // namespace
