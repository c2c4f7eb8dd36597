"""Worker threads beside the main one: keptab-csv writes the text of a
few blocks of rows at once, keptab-events finds the events of a few
blocks of a run at once, keptab-night works out a few spans of nights at
once, numpy and ERFA letting go of the interpreter's lock in their loops.

Signals: each worker blocks SIGINT, SIGTERM, SIGHUP and SIGALRM before
its first job and keeps them blocked, so the system delivers them to the
main thread, where the tools' handlers run and where keptab.files and
keptab.helper hold them over the stretches no handler may cross. The
workers touch nothing a handler uses; a job's state is its own until the
main thread takes its result.
"""

import concurrent.futures
import contextlib
import signal

BLOCKED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGALRM)


def _block_signals():
    signal.pthread_sigmask(signal.SIG_BLOCK, BLOCKED)


@contextlib.contextmanager
def workers(count):
    """A concurrent.futures executor of count threads that run with BLOCKED
    blocked; its jobs are finished, or cancelled before they start, on
    leaving."""
    executor = concurrent.futures.ThreadPoolExecutor(count, initializer=_block_signals)
    try:
        yield executor
    finally:
        executor.shutdown(wait=True, cancel_futures=True)


def in_order(executor, function, items, ahead):
    """function(item) for each of items, worked out by the executor, yielded
    in the order of items; at most ahead items are in hand at once (taken
    from items and not yet yielded). When taking an item raises an
    Exception, the results of the items taken before it are yielded first."""
    pending = []
    items = iter(items)
    while True:
        try:
            item = next(items)
        except StopIteration:
            break
        except Exception:
            for future in pending:
                yield future.result()
            raise
        pending.append(executor.submit(function, item))
        if len(pending) >= ahead:
            yield pending.pop(0).result()
    for future in pending:
        yield future.result()
