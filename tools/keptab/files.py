"""Writing a tool's output file without hurting the file it replaces.

    replace_file(path, write, inputs=())

writes the output named path by calling write(stream) with a binary
stream; inputs are the paths the tool reads. An interrupt or a termination
request part way leaves no temporary file. write must not raise OSError
for anything but the stream (an error of its own input is the caller's
exception, which passes through). It raises FileError, whose
text is one line naming the file, and leaves no temporary file behind,
whatever write raises (an interrupt included).

The rules:
- A symbolic link is followed: the file it points to is the one written,
  and the link stays.
- An output that is one of the inputs (the same device and inode, through
  any name or link) is refused before anything is written.
- A file the caller may not write is refused, as opening it would be.
- A FIFO or a character or block device (/dev/null, a terminal) is written
  in place, as it is: renaming a file over it would put a file where it
  was. A socket or a directory is refused.
- A name of one of the tool's own descriptors (/dev/stdout, /dev/stderr,
  /dev/fd/N, /proc/self/fd/N) is written through that descriptor, where
  the shell's redirection points, at its offset: whatever the shell put
  there before or puts there after stays.
- A regular file (or a name that does not exist yet) gets its whole text
  written into a temporary file beside it, which is then renamed over it:
  an error or an interrupt part way leaves the old file as it was, and
  the new one appears whole or not at all. The new file keeps the old
  one's permission bits (set-user-ID and set-group-ID dropped), owner and
  group; a new name gets 0666 less the umask, as open() would give it.
- Where a rename would lose something, the file is rewritten in place
  through its own inode instead, once the whole text is ready in the
  temporary file: when the old file has other hard links (they would keep
  the old text), when the caller may not give the new file the old one's
  owner or group (a file of another user that the caller may write), and
  when the directory does not let the caller create the temporary file.
  Space for the text is reserved in the old file before its first byte is
  overwritten, so a full file system leaves it unchanged. SIGINT, SIGTERM
  and SIGHUP are held from then until the file holds the whole new text
  and nothing more, and take effect after: the old text or the new, never
  part of each. Set-user-ID and set-group-ID are dropped here too, where
  the caller may change the mode. SIGKILL, or a crash of the system, while
  the text is copied in can still leave the file torn.

check_output(path, inputs) makes the same refusals at once, for a tool that
has much to do before it writes.
"""

import contextlib
import errno
import os
import re
import signal
import stat
import tempfile


class FileError(Exception):
    """The output cannot be written; the text says why, in one line."""


def _reason(error):
    return error.strerror or str(error)


def _identity(path):
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino


def check_output(path, inputs=()):
    """Raises FileError where replace_file would refuse path; returns the
    target's stat result (None when it does not exist yet)."""
    # The name as the kernel resolves it, not as realpath spells it out:
    # /dev/stdout on a pipe leads to no name, and "file/" is no file.
    try:
        st = os.stat(path)
    except FileNotFoundError:
        if path.endswith(os.sep):
            raise FileError("cannot write %s: Is a directory" % path)
        return None
    except OSError as error:
        raise FileError("cannot write %s: %s" % (path, _reason(error)))
    for source in inputs:
        if _identity(source) == (st.st_dev, st.st_ino):
            raise FileError("%s is the input %s: refusing to write over it" % (path, source))
    if stat.S_ISDIR(st.st_mode):
        raise FileError("cannot write %s: Is a directory" % path)
    if stat.S_ISSOCK(st.st_mode):
        raise FileError("cannot write %s: it is a socket" % path)
    if not os.access(path, os.W_OK):
        # A file the caller may not write stays as it is, though the
        # directory would let a new one be renamed over it.
        raise FileError("cannot write %s: Permission denied" % path)
    return st


class _Ended(BaseException):
    """A signal whose default action ends the process arrived."""


def _end(number, frame):
    raise _Ended(number)


@contextlib.contextmanager
def ending_unwinds():
    """Inside the block, SIGTERM and SIGHUP (where their action is the
    default) unwind it as an exception, so that its children are killed
    and its temporary files removed, and then end the process by their
    default action, as they would have."""
    ending = (signal.SIGTERM, signal.SIGHUP)
    try:
        before = {number: signal.signal(number, _end) for number in ending
                  if signal.getsignal(number) == signal.SIG_DFL}
    except ValueError:  # not the main thread: leave the signals be
        before = {}
    try:
        yield
    except _Ended as ended:
        for number in before:
            signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), ended.args[0])
        raise SystemExit(128 + ended.args[0])
    finally:
        for number, action in before.items():
            signal.signal(number, action)


def replace_file(path, write, inputs=()):
    """Writes path through write(stream) by the rules of this module.

    SIGTERM and SIGHUP, while it runs, first remove the temporary file and
    then end the process by their default action, as they would have."""
    with ending_unwinds():
        _replace(path, write, inputs)


_DESCRIPTOR = re.compile(r"/dev/(?:fd/(\d+)|std(out|err))|/proc/self/fd/(\d+)")


def _descriptor(path):
    """The number of the descriptor of this process that path names, or None."""
    match = _DESCRIPTOR.fullmatch(os.path.abspath(path))
    if match is None:
        return None
    number, std, other = match.groups()
    return {"out": 1, "err": 2}[std] if std else int(number or other)


def _replace(path, write, inputs):
    st = check_output(path, inputs)
    number = _descriptor(path)
    if st is not None and number is not None:
        try:
            stream = os.fdopen(os.dup(number), "wb")
        except OSError as error:
            raise FileError("cannot write %s: %s" % (path, _reason(error)))
        _write_stream(path, stream, write)
        return
    if st is not None and not stat.S_ISREG(st.st_mode):
        _write_in_place(path, write)
        return
    target = os.path.realpath(path)
    directory = os.path.dirname(target) or os.curdir
    try:
        handle, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(target),
                                             dir=directory)
    except OSError as error:
        if st is None or error.errno not in (errno.EACCES, errno.EPERM, errno.EROFS):
            raise FileError("cannot write %s: %s" % (path, _reason(error)))
        # The directory is closed to new files: the text goes to a scratch
        # file elsewhere, then into the old file's inode.
        try:
            handle, temporary = tempfile.mkstemp(prefix="keptab-output-")
        except OSError as error:
            raise FileError("cannot write %s: %s" % (path, _reason(error)))
        try:
            _fill(handle, write, path)
            _copy_into(temporary, target, path)
        finally:
            _remove(temporary)
        return
    try:
        _fill(handle, write, path)
        if st is not None and (st.st_nlink > 1 or not _give_owner(temporary, st)):
            _copy_into(temporary, target, path)
            return
        mode = (stat.S_IMODE(st.st_mode) & ~(stat.S_ISUID | stat.S_ISGID)
                if st is not None else 0o666 & ~_umask())
        try:
            os.chmod(temporary, mode)
            os.replace(temporary, target)
        except OSError as error:
            raise FileError("cannot write %s: %s" % (path, _reason(error)))
    finally:
        _remove(temporary)


def _fill(handle, write, path):
    """Runs write on the open temporary file and flushes it: a full disk
    or a file size limit shows here, before the target is touched. The
    stream's own errors become FileError; write's other exceptions pass
    through."""
    try:
        with os.fdopen(handle, "wb") as stream:
            write(stream)
            stream.flush()
    except OSError as error:
        raise FileError("cannot write %s: %s" % (path, _reason(error)))


def _give_owner(temporary, st):
    """Gives the temporary file the old file's owner and group; False
    where the caller may not."""
    try:
        here = os.stat(temporary)
        if (here.st_uid, here.st_gid) != (st.st_uid, st.st_gid):
            os.chown(temporary, st.st_uid, st.st_gid)
        return True
    except OSError:
        return False


def _write_in_place(path, write):
    try:
        stream = open(path, "wb")
    except OSError as error:
        raise FileError("cannot write %s: %s" % (path, _reason(error)))
    _write_stream(path, stream, write)


def _write_stream(path, stream, write):
    try:
        with stream:
            write(stream)
            stream.flush()
    except OSError as error:
        raise FileError("cannot write %s: %s" % (path, _reason(error)))


_HELD = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _hold(caught):
    return lambda number, frame: caught.append(number)


@contextlib.contextmanager
def _signals_held():
    """Inside the block, SIGINT, SIGTERM and SIGHUP are held: blocked in
    this thread, and their handlers (a signal may still reach another
    thread) replaced by one that only records it. After the block the
    handlers and the mask are as they were, and each signal that came is
    raised again, to act as it would have."""
    caught = []
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, _HELD)
    before = {}
    try:
        try:
            for number in _HELD:
                action = signal.getsignal(number)
                if action not in (signal.SIG_IGN, None):
                    before[number] = signal.signal(number, _hold(caught))
        except ValueError:  # not the main thread: the mask alone holds them
            pass
        yield
    finally:
        for number, action in before.items():
            signal.signal(number, action)
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
        for number in dict.fromkeys(caught):
            signal.raise_signal(number)


def _copy_into(temporary, target, path):
    """Rewrites target's own inode with the text of temporary, with the
    signals that end a tool held: target has the old text or the new, not
    part of each. The space is reserved first, so that a full file system
    leaves target as it was. Set-user-ID and set-group-ID are dropped, as
    a rename would drop them, where the caller may change the mode."""
    try:
        size = os.path.getsize(temporary)
        fd = os.open(target, os.O_WRONLY)
    except OSError as error:
        raise FileError("cannot write %s: %s" % (path, _reason(error)))
    try:
        with _signals_held():
            st = os.fstat(fd)
            if size > st.st_size:
                try:
                    os.posix_fallocate(fd, 0, size)
                except OSError as error:
                    if error.errno not in (errno.EOPNOTSUPP, errno.EINVAL, errno.ENOSYS):
                        os.ftruncate(fd, st.st_size)
                        raise
            with open(temporary, "rb") as source:
                while True:
                    chunk = source.read(1 << 20)
                    if not chunk:
                        break
                    view = memoryview(chunk)
                    while view:
                        view = view[os.write(fd, view):]
            os.ftruncate(fd, size)
            if st.st_mode & (stat.S_ISUID | stat.S_ISGID):
                try:
                    os.fchmod(fd, stat.S_IMODE(st.st_mode) & ~(stat.S_ISUID | stat.S_ISGID))
                except PermissionError:
                    pass  # not the owner: the kernel dropped them as this caller wrote
    except OSError as error:
        raise FileError("cannot write %s: %s" % (path, _reason(error)))
    finally:
        os.close(fd)


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
