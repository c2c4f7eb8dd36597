"""Finding and running the programs the tools hand an element file to:
keptab's reader keptab-read-elements (the helper) and keptab itself, each
in a scratch directory that holds the file as datos.dat.

    with keptab.helper.Scratch("keptab-check-") as scratch:
        ... write or link scratch.directory/datos.dat ...
        result = scratch.run(program, "the helper")
        found = keptab.helper.answer(result, program)

While a Scratch is open, SIGINT, SIGTERM and SIGHUP (those not ignored)
are only recorded: the handler notes the signal and kills the running
program's process group, in which the program runs alone. The program is
reaped with os.waitpid once its pidfd says that it has ended, its output
read from unlinked files; no lock is ever held where a handler can run,
and nothing waits with the signals blocked. On leaving, the scratch
directory is removed, and a signal that came is raised as Stopped, with the
stop signals then ignored, so that a second one cannot cut short the
tool's ending. end_as_signal ends a tool as that signal would have.
"""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

READER = "keptab-read-elements"
TIMEOUT = 600  # seconds a program may run
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class HelperError(Exception):
    """The program cannot be found or run, or gave no answer; one line."""


class Stopped(Exception):
    """A signal that asks the tool to end came; number is the signal."""

    def __init__(self, number):
        super().__init__(signal.Signals(number).name)
        self.number = number


def find_program(variable, name, installed_dir):
    """The program the environment variable names, else the one installed
    in installed_dir (relative to the running tool's directory; None where
    there is none), else the one on PATH; None when there is none."""
    path = os.environ.get(variable)
    if path:
        return path
    if installed_dir is not None:
        here = os.path.dirname(os.path.realpath(sys.argv[0]))
        candidate = os.path.normpath(os.path.join(here, installed_dir, name))
        if os.access(candidate, os.X_OK) and not os.path.isdir(candidate):
            return candidate
    return shutil.which(name)


def find_reader():
    """keptab-read-elements: KEPTAB_READ_ELEMENTS, else the installed one
    (keptab.cli.HELPERS), else the one on PATH. Raises HelperError."""
    import keptab.cli
    path = find_program("KEPTAB_READ_ELEMENTS", READER, keptab.cli.HELPERS)
    if path is None:
        raise HelperError("cannot find keptab-read-elements, keptab's reader for the tools: "
                          "install keptab, or set KEPTAB_READ_ELEMENTS to the built helper")
    return path


class Scratch:
    """A scratch directory and the programs run in it, under the signal
    policy of this module."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.directory = None
        self.signal = None  # the first stop signal that came
        self.group = None   # the process group of the running program
        self._before = {}

    def _record(self, number, frame):
        if self.signal is None:
            self.signal = number
        if self.group is not None:
            _kill_group(self.group)

    def __enter__(self):
        try:
            for number in STOP_SIGNALS:
                if signal.getsignal(number) != signal.SIG_IGN:
                    self._before[number] = signal.signal(number, self._record)
        except ValueError:  # not the main thread: the signals are left be
            pass
        try:
            self.directory = tempfile.mkdtemp(prefix=self.prefix)
        except BaseException:
            self._leave()
            raise
        return self

    def __exit__(self, kind, value, traceback):
        if self.directory is not None:
            shutil.rmtree(self.directory, ignore_errors=True)
        self._leave()
        if self.signal is not None:
            raise Stopped(self.signal)
        return False

    def _leave(self):
        """The handlers from before, or, after a stop signal, the stop
        signals ignored."""
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            for number, action in self._before.items():
                signal.signal(number, signal.SIG_IGN if self.signal is not None else action)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)

    def stopped(self):
        """Raises Stopped when a stop signal has come (the scratch
        directory is removed on the way out)."""
        if self.signal is not None:
            raise Stopped(self.signal)

    def run(self, program, what):
        """Runs program in the scratch directory, standard input empty;
        a subprocess.CompletedProcess of its status and output. Raises
        HelperError when it cannot be run or runs beyond TIMEOUT, Stopped
        when a stop signal comes."""
        self.stopped()
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                process = subprocess.Popen([program], cwd=self.directory,
                                           stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                           **_OWN_GROUP)
            except OSError as error:
                raise HelperError("cannot run %s %s: %s"
                                  % (what, program, error.strerror or error))
            self.group = process.pid
            if self.signal is not None:
                _kill_group(process.pid)
            ended = _wait_for_end(process.pid, TIMEOUT)
            if not ended:
                _kill_group(process.pid)
                _wait_for_end(process.pid, None)
            # Ended, not yet reaped: the group cannot be another's while a
            # handler may still kill it.
            self.group = None
            _, status = os.waitpid(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
            self.stopped()
            if not ended:
                raise HelperError("%s %s took more than %d s" % (what, program, TIMEOUT))
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess([program], process.returncode, out.read(),
                                               err.read())


if sys.version_info >= (3, 11):
    _OWN_GROUP = {"process_group": 0}
else:
    _OWN_GROUP = {"preexec_fn": os.setpgrp}


def _kill_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:  # gone already
        pass


def _wait_for_end(pid, timeout):
    """Waits, without reaping it, until the child pid has ended; False when
    timeout seconds (None: no limit) passed first. A signal handler that
    kills the child ends the wait."""
    deadline = None if timeout is None else time.monotonic() + timeout
    try:
        handle = os.pidfd_open(pid)
    except (AttributeError, OSError):
        handle = None
    try:
        while True:
            if handle is not None:
                left = None if deadline is None else max(deadline - time.monotonic(), 0.0)
                if select.select([handle], [], [], left)[0]:
                    return True
            else:
                if os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None:
                    return True
                time.sleep(0.01)
            if deadline is not None and time.monotonic() >= deadline:
                return False
    finally:
        if handle is not None:
            os.close(handle)


def answer(result, program):
    """The helper's JSON answer from a CompletedProcess. Raises HelperError
    when it gave none."""
    try:
        found = json.loads(result.stdout.decode("utf-8"))
        found["status"]
    except (ValueError, KeyError, TypeError):
        said = " ".join(result.stderr.decode("utf-8", "replace").split())[:200]
        raise HelperError("the helper %s gave no answer (status %s)%s"
                          % (program, result.returncode, ": " + said if said else ""))
    return found


def end_as_signal(stopped):
    """Ends the tool as the signal of Stopped would have: an interrupt as
    KeyboardInterrupt (keptab.cli.run's status 130), any other signal by
    its default action."""
    if stopped.number == signal.SIGINT:
        raise KeyboardInterrupt
    signal.signal(stopped.number, signal.SIG_DFL)
    os.kill(os.getpid(), stopped.number)
    raise SystemExit(128 + stopped.number)
