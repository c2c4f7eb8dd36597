// The run itself, the one piece of src/ephem/ that does I/O: it reads
// datos.dat, appends one line per day to NOVU.DAT, on one thread or on
// several (ephem/run/threaded_run.h), and stops with status 0. The
// numerical routines beside it (src/ephem/*.h) know nothing of files,
// threads or signals.
#pragma once

// Every failure ends the process on the way; never returns.
[[noreturn]] void daily_run();
