// Fixed-point text of a binary64 value.
#pragma once

// fixed_text: a magnitude as fixed-point text.
//
// Given:    first, last  the room for the text
//           magnitude    the value: not negative, or not a number
//           decimals     digits after the point, 0 or more
// Returned:              the end of the text, or nullptr when it does not
//                        fit in [first, last)
//
// Notes:
// 1. The digits are the exact binary value rounded to decimals places,
//    ties to even, with at least one digit before the point, as "%.*f"
//    gives them; at 0 decimals there is no point. Not a number and infinity
//    give "nan" ("-nan" with the sign bit) and "inf".
// 2. Magnitudes below 2^33 with at most 9 decimals, every field of the
//    ephemeris line, are converted in integer arithmetic here; the rest go
//    to std::to_chars.
char* fixed_text(char* first, char* last, double magnitude, int decimals);
