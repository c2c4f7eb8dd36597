#pragma once

// The run: reads datos.dat, appends one line per day to NOVU.DAT and stops
// with status 0. Every failure ends the process on the way; never returns.
[[noreturn]] void daily_run();
