// Descriptors 0, 1 and 2 held open for the life of the process.
//
// A process started with one of them closed would get it back from the
// next open(2), so datos.dat or NOVU.DAT could become standard error and
// take in a report or a signal's message.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called
// first thing, before any file is opened. When /dev/null cannot be opened
// the process ends at once by abort: nothing could then keep a message out
// of a data file.
void open_closed_standard_descriptors();
