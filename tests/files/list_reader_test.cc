#include "files/list_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

// Marks an item that the statement left unchanged.
constexpr double unchanged = -777.0;

// One statement over a text: the real items it fills, in order.
std::vector<double> read_reals(const std::string& text, int items) {
  std::vector<double> values(items, unchanged);
  std::vector<list_item> targets;
  for (double& v : values) targets.push_back({&v});
  std::string bytes = text;
  list_stream in{::fmemopen(bytes.data(), bytes.size(), "r")};
  read_list(in, 1, targets);
  std::fclose(in.file);
  return values;
}

std::int32_t read_integer(const std::string& text) {
  std::int32_t value = 12345;
  const list_item target[] = {{nullptr, &value}};
  std::string bytes = text;
  list_stream in{::fmemopen(bytes.data(), bytes.size(), "r")};
  read_list(in, 1, target);
  std::fclose(in.file);
  return value;
}

struct reals_case {
  std::string text;
  std::vector<double> expected;
};

TEST(ReadList, ItemsSeparatorsNullsAndRepeats) {
  const double u = unchanged;
  const reals_case cases[] = {
      {"1 2 3\n", {1, 2, 3}},
      {"1\t2,3\n", {1, 2, 3}},
      {"1 , 2 ,3\n", {1, 2, 3}},
      {"\n  \n1\n\n2 3\n", {1, 2, 3}},
      {"1 2 3 more values and a comment\n", {1, 2, 3}},
      {"1\r\n2\r\n3\r\n", {1, 2, 3}},
      {"1.0 0.5 /\n", {1.0, 0.5, u, u, u, u, u, u}},
      {"/ 1 2\n", {u, u, u}},
      {"1.0,,3.0\n", {1, u, 3}},
      {"1.0\n,3.0\n", {1, u, 3}},
      {",,\n3\n", {u, u, 3}},
      {"3*2.5 7\n", {2.5, 2.5, 2.5, 7}},
      {"3*2.5,7\n", {2.5, 2.5, 2.5, 7}},
      {"3* 7\n", {u, u, u, 7}},
      {"3*,7\n", {u, u, u, 7}},
      {"3*\n7\n", {u, u, u, 7}},
      {"2*1 2*2\n", {1, 1, 2, 2}},
      {"20*0\n", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"99999999999999*4\n", {4, 4}},
      {"1.5q3\n", {1.5}},
      {"1.5.2\n", {1.5, 0.2}},
      {"1*2*3\n", {2}},
  };
  for (const reals_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_reals(c.text, static_cast<int>(c.expected.size())), c.expected);
  }
}

TEST(ReadList, ValueSyntax) {
  struct value_case {
    const char* text;
    double expected;
  };
  const value_case cases[] = {
      {"1.5e2", 150},   {"1.5E+2", 150}, {"1.5d2", 150},  {"1.5D2", 150}, {"1.5+2", 150},
      {"2.5-1", 0.25},  {"15.", 15},     {".5", 0.5},     {"-.5", -0.5},  {"+7", 7},
      {"07.5", 7.5},    {"000.000", 0},  {"0.1", 0.1},    {"1e23", 1e23}, {"-2.5e-3", -2.5e-3},
      {"9007199254740993", 9007199254740992.0},  // a tie, to even
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9e-324", 4.9e-324},
      {"1e-99999999", 0},
      {"1e99999999", std::numeric_limits<double>::infinity()},
      {"-1e99999999", -std::numeric_limits<double>::infinity()},
      // 45 digits: the five dropped integer digits still scale the value,
      // the dropped fraction digits are ignored.
      {"123456789012345678901234567890123456789099999",
       1234567890123456789012345678901234567890e5},
      {"0.000123456789012345678901234567890123456789099999",
       0.0001234567890123456789012345678901234567890},
  };
  for (const value_case& c : cases) {
    SCOPED_TRACE(c.text);
    const double v = read_reals(std::string(c.text) + "\n", 1)[0];
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(std::signbit(v), std::signbit(c.expected));
  }
}

TEST(ReadList, NegativeZeroIsStoredAsPositiveZero) {
  for (const char* text : {"-0.0\n", "-0\n", "-.000\n"}) {
    const double v = read_reals(text, 1)[0];
    EXPECT_EQ(v, 0.0) << text;
    EXPECT_FALSE(std::signbit(v)) << text;
  }
}

TEST(ReadList, IntegerItemsTruncateAndSaturateLow) {
  struct integer_case {
    const char* text;
    std::int32_t expected;
  };
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const integer_case cases[] = {
      {"36", 36},           {"+36", 36},          {"036", 36},
      {"360-1", 36},        {"36-1", 3},          {"-36-1", -3},
      {"2147483647", 2147483647},                 {"2147483648", lowest},
      {"-2147483648", lowest},                    {"-2147483649", lowest},
      {"1+99999999", lowest},                     {"0", 0},
      {"36 days", 36},
  };
  for (const integer_case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_integer(std::string(c.text) + "\n"), c.expected);
  }
}

TEST(ReadList, ByteTwentySixEndsTheData) {
  std::string text = "1 2\x1a 3\n";
  EXPECT_EXIT(read_reals(text, 3), testing::KilledBySignal(SIGABRT), "^list in: end of file\n");
}

// Reads statements of the given sizes from one stream and returns the
// stream's position as the reader left it.
list_stream position_after(const std::string& text, std::initializer_list<int> statements) {
  std::string bytes = text;
  list_stream in{::fmemopen(bytes.data(), bytes.size(), "r")};
  for (int items : statements) {
    std::vector<double> values(items);
    std::vector<list_item> targets;
    for (double& v : values) targets.push_back({&v});
    read_list(in, 1, targets);
  }
  std::fclose(in.file);
  in.file = nullptr;
  return in;
}

TEST(ReadList, PositionInBytesOfTheFile) {
  struct position_case {
    std::string text;
    std::initializer_list<int> statements;
    long long field_offset, char_offset, bytes_taken;
    int statement_count, item;
  };
  const position_case cases[] = {
      // The last field began at "333", after the blank that ended "22" and
      // the 3 put back; the line end was the last character delivered.
      {"1 22 333 rest\n", {3}, 5, 13, 14, 1, 3},
      // CR LF is one line end but two bytes.
      {"1\r\n\r\n  2\r\n", {2}, 7, 8, 10, 1, 2},
      {"1 22 333 rest\r\n  4 x\n", {3, 1}, 17, 20, 21, 2, 1},
      // The byte after a lone CR is put back to the file, not counted.
      {"1 2\rx\n", {2}, 2, 5, 6, 1, 2},
      // The q that ends the last value is discarded with the rest of the line.
      {"7 1.5q3\n", {2}, 2, 7, 8, 1, 2},
  };
  for (const position_case& c : cases) {
    SCOPED_TRACE(c.text);
    const list_stream in = position_after(c.text, c.statements);
    EXPECT_EQ(in.field_offset, c.field_offset);
    EXPECT_EQ(in.char_offset, c.char_offset);
    EXPECT_EQ(in.bytes_taken, c.bytes_taken);
    EXPECT_EQ(in.statements, c.statement_count);
    EXPECT_EQ(in.item, c.item);
  }
}

}  // namespace
