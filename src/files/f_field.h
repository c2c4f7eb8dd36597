// Fixed-point fields of the ephemeris file.
#pragma once

// format_f_field: value rendered right-justified in exactly width
// characters with decimals digits after the point, written to out (no
// terminating NUL).
//
// The digits are the correctly rounded fixed conversion of the magnitude
// (as "%#.*f" gives them). A minus sign is written only for a negative
// value that does not round to zero; a magnitude below 1 keeps its leading
// zero unless only dropping it makes the text fit; a text that still does
// not fit gives width asterisks. Not a number and infinities take the
// conversion's text ("nan", "-nan", "inf", with "-" for minus infinity).
void format_f_field(double value, int width, int decimals, char* out);
