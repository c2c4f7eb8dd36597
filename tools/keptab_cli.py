"""What every keptab tool shares on its command line.

Each tool finds this module through the two lines at its head (beside the
script in the source tree, in the directory the install writes there), and
then takes from here: where the installed helpers are, the DAY argument
type, one-line errors and warnings, the reading of a plain decimal
number, and run(), which ends a tool the same way on a closed pipe and on
an interrupt.
"""

import argparse
import math
import os
import re
import sys

import keptab_dates

# The directory of keptab's helpers (keptab-read-elements) relative to the
# tools' own directory; None in the source tree, where no helper sits at a
# known place. "cmake --install" writes the directory it installs them to.
HELPERS = None

# 128 + SIGINT, the status a shell gives a program ended by Control-C.
INTERRUPTED = 130


_NUMBER = re.compile(keptab_dates.NUMBER)


def decimal_number(text):
    """The value of a plain decimal number, or None for any other text
    (an infinite value too: 1e999)."""
    text = text.strip()
    if not _NUMBER.fullmatch(text):
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def day(text):
    """argparse type of a DAY: a date, a JD or an MJD, as the JD."""
    try:
        return keptab_dates.parse_day(text)
    except keptab_dates.DateError as error:
        raise argparse.ArgumentTypeError(str(error))


def error(prog, message):
    """Says on standard error, in one line, why the tool stops."""
    print("%s: error: %s" % (prog, message), file=sys.stderr)


def warn(prog, message):
    print("%s: warning: %s" % (prog, message), file=sys.stderr)


def drop_standard_output():
    """Points standard output at /dev/null once its reader has gone away
    (| head, for instance), so that the flush at exit has nothing to
    complain about."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def run(main):
    """Runs main(arguments) and exits with the status it returns: 1 when
    the reader of standard output went away, 130 on an interrupt."""
    try:
        status = main(sys.argv[1:])
    except BrokenPipeError:
        drop_standard_output()
        status = 1
    except KeyboardInterrupt:
        status = INTERRUPTED
    sys.exit(status)
