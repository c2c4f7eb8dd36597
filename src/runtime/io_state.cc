/*
 * Holds the table of units and the record of the latest statement, both plain globals shared with
 * the fatal report. A read or write passes io_guard, then its start function sets busy and its end
 * function clears it; a statement that reaches the guard in between is stopped as recursion.
 */
#include "runtime/io_state.h"

#include "runtime/fatal.h"
#include "runtime/message_table.h"

io_state_record io_state;
unit units[unit_count];

void io_init() {
  if (io_state.busy) report_fatal(code_io_recursion, "I/O recursion");
  io_state.initialised = true;
  io_state.busy = false;
  for (int u : {0, 5, 6}) units[u] = unit{true, nullptr, nullptr};
}

void io_guard() {
  // A busy layer goes to io_init too, since the recursion is reported there.
  if (!io_state.initialised || io_state.busy) io_init();
}

void record_open(int unit_number) {
  io_state.external = true;
  io_state.current_unit = unit_number;
}

void record_list_read_start(int unit_number) {
  io_state.busy = true;
  io_state.reading = true;
  io_state.external = true;
  io_state.formatted = true;
  io_state.current_unit = unit_number;
  io_state.last_format = "list io";
  io_state.last_format_length = 7;
}

// The format stays recorded, so a failure before the next read or write start still reports "list
// io".
void record_list_read_end() { io_state.busy = false; }

void record_write_start(int unit_number, const char* format, std::size_t format_length) {
  io_state.busy = true;
  io_state.reading = false;
  io_state.sequential = true;
  io_state.formatted = true;
  io_state.external = true;
  io_state.current_unit = unit_number;
  io_state.last_format = format;
  io_state.last_format_length = format_length;
}

void record_write_end() {
  io_state.busy = false;
  io_state.last_format = nullptr;
  io_state.last_format_length = 0;
}

void connect_unit(int unit_number, const char* name, void (*stream_closer)(bool)) {
  units[unit_number] = unit{true, name, stream_closer};
}

void close_unit(int unit_number, bool report_errors) {
  unit& u = units[unit_number];
  // Null for an unconnected or unnamed unit, so closing a unit twice runs its closer once.
  void (*owned_stream_closer)(bool) = u.connected && u.name ? u.stream_closer : nullptr;
  // Disconnected first, so that a failure reported while closing does not
  // close it again; the name stays until then for the report.
  u.connected = false;
  if (owned_stream_closer) owned_stream_closer(report_errors);
  u = unit{};
}
