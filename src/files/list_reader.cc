#include "files/list_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime/fatal.h"
#include "runtime/io_state.h"
#include "runtime/message_table.h"

namespace {

constexpr int max_digits = 40;
constexpr long max_exponent = 99999999;
constexpr int ctrl_z = 26;

// One byte of the stream; a read error is reported at once.
int read_byte(std::FILE* file) {
  const int c = std::getc(file);
  if (c == EOF && std::ferror(file)) report_system_error(errno, "list in");
  return c;
}

// The next character after the text-mode rules.
int next_char(list_stream& in) {
  if (in.has_pushed) {
    in.has_pushed = false;
    return in.pushed;
  }
  if (in.eof_mark) return EOF;
  int c = read_byte(in.file);
  if (c == '\r') {
    const int after = read_byte(in.file);
    if (after == '\n') return '\n';
    if (after != EOF) std::ungetc(after, in.file);
  }
  if (c == EOF || c == ctrl_z) {
    in.eof_mark = true;
    return EOF;
  }
  return c;
}

void push_back(list_stream& in, int c) {
  in.has_pushed = true;
  in.pushed = c;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The text of one value as scanned: significant digits and a decimal
// exponent, kept apart from the conversion.
struct field_text {
  bool negative = false;
  bool digits_seen = false;
  bool digits_dropped = false;
  int stored = 0;
  char digits[max_digits];
  long long exponent = 0;  // power of ten applied to the stored digits
};

// Per statement.
struct statement_state {
  std::int32_t pending = 0;
  bool has_result = false;
  double result = 0.0;
  bool ended = false;
};

// Scans the sign and the integer part, leaving the next character in c.
void scan_integer_part(list_stream& in, field_text& f, int& c) {
  if (c == '+') {
    c = next_char(in);
  } else if (c == '-') {
    f.negative = true;
    c = next_char(in);
  }
  for (; c == '0'; c = next_char(in)) f.digits_seen = true;
  for (; is_digit(c); c = next_char(in)) {
    f.digits_seen = true;
    if (f.stored < max_digits) {
      f.digits[f.stored++] = static_cast<char>(c);
    } else {
      f.digits_dropped = true;
      ++f.exponent;
    }
  }
}

// Scans a point and the fraction if c is a point.
void scan_fraction(list_stream& in, bool integer_item, field_text& f, int& c) {
  if (c != '.') return;
  if (integer_item) report_fatal(code_read_unexpected_character, "invalid integer");
  c = next_char(in);
  if (f.stored == 0) {
    for (; c == '0'; c = next_char(in)) {
      f.digits_seen = true;
      --f.exponent;
    }
  }
  for (; is_digit(c); c = next_char(in)) {
    f.digits_seen = true;
    if (f.stored < max_digits) {
      f.digits[f.stored++] = static_cast<char>(c);
      --f.exponent;
    }
  }
}

// Scans an exponent if c starts one, leaving the following character in c.
void scan_exponent(list_stream& in, bool integer_item, field_text& f, int& c) {
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = next_char(in);
  } else if ((c == 'D' || c == 'E' || c == 'd' || c == 'e') && f.digits_seen) {
    if (integer_item) report_fatal(code_read_unexpected_character, "invalid integer");
    c = next_char(in);
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = next_char(in);
    }
  } else {
    return;
  }
  if (!is_digit(c)) report_fatal(code_incomprehensible_list_input, "exponent field");
  long value = 0;
  for (; is_digit(c); c = next_char(in)) {
    value = value * 10 + (c - '0');
    if (value > max_exponent) report_fatal(code_incomprehensible_list_input, "exponent field");
  }
  f.exponent += negative ? -value : value;
}

// The value of a repeat count's digits, at most the largest int32: any
// count that large already covers every item a statement can have left.
std::int32_t repeat_count(const field_text& f) {
  constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
  long long r = 0;
  for (int i = 0; i < f.stored; ++i) {
    r = r * 10 + (f.digits[i] - '0');
    if (r > most) return most;
  }
  return static_cast<std::int32_t>(r);
}

// The nearest binary64 to the stored digits times ten to the exponent.
double convert(field_text& f) {
  while (f.stored > 0 && f.digits[f.stored - 1] == '0') {
    --f.stored;
    ++f.exponent;
  }
  // With at most 40 digits, any exponent beyond these bounds already gives
  // an infinity or zero; clamping keeps the text short.
  const long long exponent = std::clamp(f.exponent, -100000LL, 100000LL);
  char text[max_digits + 16];
  int n = 0;
  for (int i = 0; i < f.stored; ++i) text[n++] = f.digits[i];
  std::snprintf(text + n, sizeof text - n, "e%lld", exponent);
  const double magnitude = std::strtod(text, nullptr);
  return f.negative ? -magnitude : magnitude;
}

// Reads one field (or supplies a repetition), leaving the result in s.
void read_field(list_stream& in, bool integer_item, statement_state& s) {
  if (s.pending > 0) return;
  s.pending = 1;
  bool after_repeat = false;
  field_text f;
  int c = next_char(in);
  scan_integer_part(in, f, c);
  if (c == '*') {
    if (f.stored == 0 || f.digits_dropped || f.negative)
      report_fatal(code_incomprehensible_list_input, "bad repetition count");
    s.pending = repeat_count(f);
    after_repeat = true;
    f = field_text{};
    c = next_char(in);
    scan_integer_part(in, f, c);
  }
  scan_fraction(in, integer_item, f, c);
  scan_exponent(in, integer_item, f, c);
  push_back(in, c);

  if (f.stored > 0) {
    s.result = convert(f);
    s.has_result = true;
  } else if (f.digits_seen) {
    s.result = 0.0;
    s.has_result = true;
  } else if (!(c == ',' || c == '/' ||
               (after_repeat && (c == ' ' || c == '\t' || c == '\n')))) {
    report_fatal(code_incomprehensible_list_input, "invalid number");
  }
}

void store(const list_item& item, double value) {
  if (item.real) {
    *item.real = value;
    return;
  }
  const double t = std::trunc(value);
  const bool fits = t >= -2147483648.0 && t <= 2147483647.0;
  *item.integer = fits ? static_cast<std::int32_t>(t) : std::numeric_limits<std::int32_t>::min();
}

// Reads one item into its target, or leaves it unchanged.
void read_item(list_stream& in, const list_item& item, statement_state& s) {
  if (s.ended) return;
  if (in.eof_mark) report_fatal(-1, "list in");
  const bool integer_item = item.integer != nullptr;
  bool null_by_comma = false;
  if (s.pending == 0) {
    s.has_result = false;
    for (;;) {
      const int c = next_char(in);
      if (c == EOF) report_fatal(-1, "list in");
      if (c == ' ' || c == '\t' || c == '\n') continue;
      if (c == '/') {
        s.ended = true;
        return;
      }
      if (c == ',') {
        null_by_comma = true;
      } else {
        push_back(in, c);
      }
      break;
    }
  }
  if (!null_by_comma) {
    read_field(in, integer_item, s);
    int c = next_char(in);
    while (c == ' ' || c == '\t') c = next_char(in);
    if (!(c == ',' && s.pending <= 1)) push_back(in, c);
  }
  if (s.has_result) store(item, s.result);
  if (s.pending > 0) --s.pending;
}

}  // namespace

void read_list(list_stream& in, int unit_number, std::span<const list_item> targets) {
  io_guard();
  record_list_read_start(unit_number);
  statement_state s;
  if (in.eof_mark) report_fatal(-1, "read start");
  for (const list_item& item : targets) read_item(in, item, s);
  if (!in.eof_mark) {
    int c;
    do c = next_char(in);
    while (c != '\n' && c != EOF);
  }
  record_list_read_end();
}
