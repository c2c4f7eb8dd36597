// The element file datos.dat: four free-form groups, read once through unit 1.
//
//   group 1: observed a e incl argperi node m0 epoch mass
//   group 2: observer a e incl argperi node m0 epoch mass
//   group 3: start_day
//   group 4: day_count (integer)
//
// Each group starts on a new line; what follows a group's last value on its
// line is ignored. Angles are degrees as read.
#pragma once

#include "ephem/types.h"
#include "files/list_reader.h"

inline constexpr int element_unit = 1;
inline constexpr const char* element_file_name = "datos.dat";

// Connects unit 1 to datos.dat (which must exist and be a readable file),
// reads the four groups, closes the unit and returns what was read. Every
// failure ends the process through report_fatal.
run_input read_element_file();

// Unit 1's stream as the reader left it: after a failure that did not end
// the process (a report_fatal of a program other than keptab), it tells
// which statement, item and character the reader stood at; after a
// complete read, where the fourth group's line ended.
const list_stream& element_stream_state();
