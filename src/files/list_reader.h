// Reading free-form numbers from a text stream.
//
// A statement reads its items in order, crossing line ends as needed, and
// then discards the rest of the line it stopped on. Values are separated by
// blanks, tabs and line ends; a comma right after a value on its line (blanks
// and tabs between allowed) separates too, and a comma where an item begins
// makes that item a null value, left unchanged. A slash ends the statement,
// leaving its remaining items unchanged. r*v supplies v to r items, and r*
// followed by a blank, a tab, a line end, a comma or a slash supplies r nulls.
//
// A value is an optional sign, digits with an optional point, and an
// optional exponent: D, E, d or e (after at least one digit) with an
// optional sign, or a sign alone, then digits worth at most 99999999. Up to
// 40 significant digits count; further integer digits scale the value,
// further fraction digits are ignored. The first character that cannot
// continue a value ends it. An integer item refuses a point and an exponent
// letter, truncates toward zero, and stores -2^31 for a value outside the
// 32-bit range.
//
// Text-mode rules: CR LF is a line end, the byte 26 ends the data, a lone CR
// is an ordinary character. Every failure goes to report_fatal, or to
// report_system_error for a read error of the stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

// A text stream with the end-of-file mark and the one-byte push-back that
// the reader needs.
struct list_stream {
  std::FILE* file = nullptr;
  bool eof_mark = false;  // set once the end is met; only closing clears it
  bool has_pushed = false;
  int pushed = 0;         // the pushed-back character, EOF included
};

// One target of a read statement.
struct list_item {
  double* real = nullptr;
  std::int32_t* integer = nullptr;
};

// One free-form read statement on the given unit's stream.
void read_list(list_stream& in, int unit_number, std::span<const list_item> targets);
