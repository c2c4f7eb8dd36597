// The I/O layer's table of units and the record of its latest activity,
// which the fatal report prints.
//
// Async-signal-safety: none of this is for a signal handler; the handlers
// neither read the record nor close units through the table.
#pragma once

#include <cstddef>

inline constexpr int unit_count = 100;
inline constexpr int no_unit = -1;

// One entry of the table. A connected unit with a stored name owns a stream
// that its stream_closer closes (flushing what it holds, keeping the file);
// the standard streams have no stored name and are only disconnected.
struct unit {
  bool connected = false;
  const char* name = nullptr;  // stored file name, or none
  // Closes the unit's stream. With report_errors false a failure is ignored.
  void (*stream_closer)(bool report_errors) = nullptr;
};

struct io_state_record {
  bool initialised = false;
  bool busy = false;
  int current_unit = no_unit;
  const char* last_format = nullptr;  // none when null
  std::size_t last_format_length = 0;
  bool reading = false;
  bool sequential = false;
  bool formatted = false;
  bool external = false;
};

extern io_state_record io_state;
extern unit units[unit_count];

// Initialises the I/O layer and preconnects units 0, 5 and 6 (standard
// error, input and output). Reports "I/O recursion" when a statement is in
// progress.
void io_init();

// Runs io_init unless the layer is initialised and idle: the guard every
// open, read start and write start passes.
void io_guard();

// What each statement records.
void record_open(int unit_number);
void record_list_read_start(int unit_number);
void record_list_read_end();
void record_write_start(int unit_number, const char* format, std::size_t format_length);
void record_write_end();

// Connects a unit to a named stream, which stream_closer closes.
void connect_unit(int unit_number, const char* name, void (*stream_closer)(bool));

// Closes one unit as a close statement does: closes a named unit's stream,
// forgets the name and disconnects it. Reports a close failure only when
// report_errors is true.
void close_unit(int unit_number, bool report_errors);
