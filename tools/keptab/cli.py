"""What every keptab tool shares on its command line.

Each tool finds this module through the two lines at its head (beside the
script in the source tree, in the directory the install writes there), and
then takes from here: where the installed helpers are, the DAY argument
type, one-line errors and warnings, the reading of a plain decimal
number, and run(), which ends a tool the same way on a closed pipe and on
an interrupt.
"""

import argparse
import errno
import importlib.util
import io
import math
import os
import re
import signal
import sys

# The directory of keptab's helpers (keptab-read-elements) relative to the
# tools' own directory; None in the source tree, where no helper sits at a
# known place. "cmake --install" writes the directory it installs them to.
HELPERS = None

# Debian's interpreter, which its python3-* packages serve.
SYSTEM_PYTHON = "/usr/bin/python3"

# 128 + SIGINT, the status a shell gives a program ended by Control-C.
INTERRUPTED = 130


_NUMBER = []


def decimal_number(text):
    """The value of a plain decimal number, or None for any other text
    (an infinite value too: 1e999)."""
    if not _NUMBER:
        import keptab.dates
        _NUMBER.append(re.compile(keptab.dates.NUMBER))
    text = text.strip()
    if not _NUMBER[0].fullmatch(text):
        return None
    value = float(text)
    return value if math.isfinite(value) else None


def day(text):
    """argparse type of a DAY: a date, a JD or an MJD, as the JD."""
    import keptab.dates
    try:
        return keptab.dates.parse_day(text)
    except keptab.dates.DateError as error:
        raise argparse.ArgumentTypeError(str(error))


def run_number(text):
    """argparse type of a run number N (--run N): 1, 2, ..."""
    if not text.strip().isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError("not a run number (1, 2, ...): %r" % text)
    return int(text)


def error(prog, message):
    """Says on standard error, in one line, why the tool stops."""
    print("%s: error: %s" % (prog, message), file=sys.stderr)


def warn(prog, message):
    print("%s: warning: %s" % (prog, message), file=sys.stderr)


def drop_standard_output():
    """Points standard output at /dev/null once its reader has gone away
    (| head, for instance), so that the flush at exit has nothing to
    complain about."""
    try:
        number = sys.stdout.fileno()
    except (OSError, ValueError):  # no descriptor behind it: nothing to flush there
        return
    os.dup2(os.open(os.devnull, os.O_WRONLY), number)


class _ClosedOutput(io.RawIOBase):
    """Standard output of a tool started with it closed: every write
    fails as a write to a closed descriptor does."""

    def writable(self):
        return True

    def write(self, data):
        raise OSError(errno.EBADF, os.strerror(errno.EBADF))


# Whether an interrupt has come since run() took over from the script's
# own handler (which ends the tool at once while it starts), and whether
# run() is past main and the flush of standard output, where an interrupt
# ends the tool at once.
interrupted = False
_ending = False


def _interrupt(number, frame):
    global interrupted
    interrupted = True
    if _ending:
        os._exit(INTERRUPTED)
    raise KeyboardInterrupt


def _end_at_once(number, frame):
    os._exit(INTERRUPTED)


def _unraisable(unraisable, default=sys.unraisablehook):
    """An interrupt raised where Python cannot pass it on (a callback of
    the import machinery's locks, a finaliser) is not printed and lost: a
    timer raises it again a millisecond on, once the callback is over,
    where the tool's code runs."""
    if issubclass(unraisable.exc_type, KeyboardInterrupt):
        signal.signal(signal.SIGALRM, _interrupt)
        signal.setitimer(signal.ITIMER_REAL, 0.001)
        return
    default(unraisable)


class ending_at_once:
    """A block in which an interrupt ends the tool at once with status 130,
    as while it starts: for the imports of the libraries that a tool loads
    once its options are read, before it has made or written anything. An
    interrupt raised as a KeyboardInterrupt inside an import can be lost or
    printed by the import machinery, or come out as another error."""

    def __enter__(self):
        self.before = signal.getsignal(signal.SIGINT)
        if self.before is _interrupt:
            signal.signal(signal.SIGINT, _end_at_once)
        return self

    def __exit__(self, kind, value, traceback):
        if self.before is _interrupt:
            signal.signal(signal.SIGINT, _interrupt)
        return False


def raise_if_interrupted():
    """Raises KeyboardInterrupt once an interrupt has come. An import that
    an interrupt broke can end in an ImportError (a library's bare except
    takes the KeyboardInterrupt for a missing module and tries another
    name): a caller that reads an ImportError as a missing package calls
    this first."""
    if interrupted:
        raise KeyboardInterrupt


def run(main, output_failure=1):
    """Runs main(arguments) and exits with the status it returns: 1 when
    the reader of standard output went away, output_failure when standard
    output cannot be written (a full device, a closed descriptor: one line
    says so), 130 on an interrupt. A SystemExit from main (argparse's
    --help and usage errors) ends the tool the same way once standard
    output is flushed."""
    global _ending
    if sys.stdout is None:
        sys.stdout = io.TextIOWrapper(_ClosedOutput(), "utf-8", write_through=True)
    leaving = None
    try:
        # From here on an interrupt unwinds main as a KeyboardInterrupt,
        # caught below (or by main itself).
        signal.signal(signal.SIGINT, _interrupt)
        sys.unraisablehook = _unraisable
        try:
            status = main(sys.argv[1:])
        except SystemExit as stop:
            leaving = stop
        # What is still buffered is written here, where a failure is
        # reported as the tool's own, not by the interpreter at exit.
        sys.stdout.flush()
        # From here on an interrupt ends the tool at once: the handler
        # itself decides, as no statement of the way out is safe from it.
        # The flag is set by the first statement of each way out, not by a
        # call: the interpreter runs a handler at calls, not between an
        # except and a plain assignment.
        _ending = True
    except BrokenPipeError:
        _ending = True
        drop_standard_output()
        leaving, status = None, 1
    except KeyboardInterrupt:
        _ending = True
        leaving, status = None, INTERRUPTED
    except OSError as failure:
        _ending = True
        # Each tool turns the failures of its own files into one line; what
        # reaches here is a write to standard output.
        drop_standard_output()
        what = failure.filename if failure.filename is not None else "standard output"
        error(os.path.basename(sys.argv[0]),
              "cannot write %s: %s" % (what, failure.strerror or failure))
        leaving, status = None, output_failure
    except Exception:
        _ending = True
        # An interrupt that breaks an import can come out as another
        # exception: numpy turns a C extension's failed import into an
        # ImportError of its own, a half-initialised module raises
        # AttributeError. Once an interrupt has come, that is the interrupt.
        if not interrupted:
            raise
        leaving, status = None, INTERRUPTED
    if leaving is not None:
        raise leaving
    sys.exit(status)


def attached_values(argv, options):
    """argv with each of the options that is followed by a value beginning
    with "-" and a digit (--from -0044-03-15) written as one word
    (--from=-0044-03-15): argparse takes such a value for an option of its
    own unless it looks like a plain negative number."""
    joined = []
    words = iter(argv)
    for word in words:
        if word == "--":
            joined.append(word)
            joined.extend(words)
            break
        if word in options:
            value = next(words, None)
            if value is not None and re.match(r"-\d", value):
                joined.append(word + "=" + value)
                continue
            joined.append(word)
            if value is not None:
                joined.append(value)
            continue
        joined.append(word)
    return joined


def hand_over_unless_importable(modules):
    """True when each of modules can be imported by this interpreter.
    Otherwise the tool is run again, with the same arguments, under
    Debian's python3 when that is another interpreter than this one (a
    virtual environment without Debian's packages, say); False returns
    only when there is none to hand over to."""
    if all(importlib.util.find_spec(name) is not None for name in modules):
        return True
    script = os.path.realpath(sys.argv[0]) if sys.argv and sys.argv[0] else ""
    current = os.path.realpath(sys.executable or "")
    if (os.path.isfile(script) and os.access(SYSTEM_PYTHON, os.X_OK)
            and os.path.realpath(SYSTEM_PYTHON) != current):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, script] + sys.argv[1:])
    return False


def start(prog, command, needs=("numpy",), missing="numpy is missing for %s (on Debian: "
          "apt-get install python3-numpy)", output_failure=1):
    """A tool's start, the one place it hands over to Debian's python3:
    when this interpreter lacks the modules the tool needs, the tool runs
    again under that one, or stops with one line naming what to install
    (missing, given the interpreter). Then the module command, imported
    only now, runs its main(arguments) through run(). The script has
    made SIGINT end the tool at once with status 130 before its first
    import, so that an interrupt at any point of the start leaves no
    traceback."""
    if not hand_over_unless_importable(needs):
        error(prog, missing % (sys.executable or "python3"))
        sys.exit(1)
    # The script's handler still ends the tool at once on an interrupt
    # while the command's modules are imported; run() installs its own.
    run(importlib.import_module(command).main, output_failure)
