"""Tests of keptab.files, end to end through the tools that write a file
(keptab-elements -o, keptab-csv -o): a replaced file keeps its mode, owner
and links, a symbolic link is followed, an input is never overwritten, a
FIFO or device is written in place, and a failure part way (a full device,
a file size limit) ends in one line with the old file as it was."""

import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest

from tool_support import EXAMPLES, KEPTAB, TOOLS, MarsTable, run_tool, without_place_note

NOBODY = 65534


def elements_args(output):
    # Elements by name: a planet would add a line on standard error saying
    # how far its ellipse strays from the planetary theory.
    return ["--observed", "a=1.5237,e=0.0934,incl=1.85,argperi=286.5,node=49.56,m0=19.4,"
            "epoch=2026-01-01", "--observer", "a=1.0,e=0.0167,incl=0,argperi=102.9,node=0,"
            "m0=357.5,epoch=2026-01-01", "--from", "2026-01-01", "--days", "10", "-o", output]


def limited_file_size(limit):
    """preexec_fn: writes past limit bytes fail with EFBIG (SIGXFSZ
    ignored, so the tool sees the error instead of dying of it)."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


class ReplaceTest(MarsTable):

    def setUp(self):
        self.out = os.path.join(self.directory, "out-%s" % self.id().split(".")[-1])
        os.makedirs(self.out)
        self.addCleanup(shutil.rmtree, self.out)

    def tools(self, target):
        """The two tools' commands that write target."""
        return {"keptab-elements": elements_args(target),
                "keptab-csv": [self.table, "-o", target]}

    def old_file(self, name, mode=0o600, text="old text\n"):
        path = os.path.join(self.out, name)
        with open(path, "w") as stream:
            stream.write(text)
        os.chmod(path, mode)
        return path

    def assert_written(self, tool, result, path):
        self.assertEqual((result.returncode, without_place_note(result.stderr)), (0, ""), tool)
        with open(path) as stream:
            text = stream.read()
        self.assertTrue(text.startswith("day,date," if tool == "keptab-csv" else "1.5"), text[:40])

    def assert_one_line_failure(self, result, *words):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        for word in words:
            self.assertIn(word, result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def no_temporary_files(self):
        self.assertEqual([n for n in os.listdir(self.out) if n.startswith(".")], [])

    def test_mode_owner_links(self):
        for tool in ("keptab-elements", "keptab-csv"):
            with self.subTest(tool=tool, case="mode 0640 kept"):
                path = self.old_file(tool + ".mode", 0o640)
                self.assert_written(tool, run_tool(tool, *self.tools(path)[tool]), path)
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)
            with self.subTest(tool=tool, case="a symbolic link is followed"):
                path = self.old_file(tool + ".target", 0o600)
                link = os.path.join(self.out, tool + ".link")
                os.symlink(os.path.basename(path), link)
                self.assert_written(tool, run_tool(tool, *self.tools(link)[tool]), path)
                self.assertTrue(os.path.islink(link))
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
            with self.subTest(tool=tool, case="both hard links see the new text"):
                path = self.old_file(tool + ".one", 0o644)
                other = os.path.join(self.out, tool + ".two")
                os.link(path, other)
                inode = os.stat(path).st_ino
                self.assert_written(tool, run_tool(tool, *self.tools(path)[tool]), other)
                self.assertEqual(os.stat(path).st_ino, inode)
            for linked in (False, True):
                # Renamed over, or (with a second link) rewritten in place.
                with self.subTest(tool=tool, case="set-user-ID and set-group-ID dropped",
                                  linked=linked):
                    path = self.old_file("%s.setid-%d" % (tool, linked), 0o6755)
                    if linked:
                        os.link(path, path + ".link")
                    self.assert_written(tool, run_tool(tool, *self.tools(path)[tool]), path)
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o755)
            with self.subTest(tool=tool, case="a file of another user, as root"):
                if os.geteuid() != 0:
                    self.skipTest("only root can make a file of another user")
                path = self.old_file(tool + ".nobody", 0o600)
                os.chown(path, NOBODY, NOBODY)
                self.assert_written(tool, run_tool(tool, *self.tools(path)[tool]), path)
                st = os.stat(path)
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)),
                                 (NOBODY, NOBODY, 0o600))
            self.no_temporary_files()

    def test_file_of_another_user_written_in_place(self):
        # A user who may write a file of another user but not give a new
        # file its owner: the text goes through the file's own inode.
        if os.geteuid() != 0:
            self.skipTest("needs root to run a tool as another user (uid %d)" % NOBODY)
        home = os.path.join(self.out, "nobody")
        shutil.copytree(TOOLS, os.path.join(home, "tools"))
        shutil.copy(self.table, os.path.join(home, "NOVU.DAT"))
        path = os.path.join(home, "shared.csv")
        with open(path, "w") as stream:
            stream.write("old\n")
        for directory, subdirs, files in os.walk(home):
            os.chmod(directory, 0o777)
            for name in files:
                os.chmod(os.path.join(directory, name), 0o755)
        os.chmod(path, 0o666)
        for directory in (self.out, self.directory):
            os.chmod(directory, 0o755)
        inode = os.stat(path).st_ino

        def as_nobody():
            os.setgid(NOBODY)
            os.setuid(NOBODY)
        result = subprocess.run([sys.executable, os.path.join(home, "tools", "keptab-csv"),
                                 "NOVU.DAT", "-o", path], cwd=home, capture_output=True,
                                text=True, timeout=120, preexec_fn=as_nobody)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        st = os.stat(path)
        self.assertEqual((st.st_ino, st.st_uid, stat.S_IMODE(st.st_mode)), (inode, 0, 0o666))
        with open(path) as stream:
            self.assertEqual(len(stream.read().splitlines()), 801)

    def test_an_input_is_never_the_output(self):
        source = os.path.join(self.out, "ceres.mpcorb")
        shutil.copy(os.path.join(os.path.dirname(TOOLS), "examples", "ceres-2025",
                                 "ceres.mpcorb"), source)
        link = os.path.join(self.out, "table-link")
        os.symlink(self.table, link)
        hard = os.path.join(self.out, "table-hard")
        os.link(self.table, hard)
        before = os.stat(self.table)
        elements = os.path.join(self.directory, "datos.dat")  # beside the table, read
        kept = os.stat(elements)
        cases = [
            ("keptab-csv", [self.table, "-o", self.table], self.table),
            ("keptab-csv", [self.table, "-o", link], link),
            ("keptab-csv", [link, "-o", hard], hard),
            ("keptab-csv", [self.table, "-o", elements], elements),
            ("keptab-csv", [self.table, "--elements", source, "-o", source], source),
            ("keptab-events", [self.table, "-o", elements], elements),
            ("keptab-elements", ["--observed", "mpcorb:%s:Ceres" % source, "--observer",
                                 "earth", "--from", "2025-08-01", "--days", "3", "-o", source],
             source),
        ]
        for tool, args, named in cases:
            with self.subTest(tool=tool, args=args):
                result = run_tool(tool, *args)
                self.assert_one_line_failure(result, named, "refusing to write over it")
        for path, old in ((self.table, before), (elements, kept)):
            after = os.stat(path)
            self.assertEqual((after.st_ino, after.st_mtime_ns), (old.st_ino, old.st_mtime_ns))

    def test_devices_fifos_sockets(self):
        fifo = os.path.join(self.out, "fifo")
        os.mkfifo(fifo)
        for tool in ("keptab-elements", "keptab-csv"):
            with self.subTest(tool=tool, case="a FIFO is written in place"):
                got = []

                def read_fifo():
                    with open(fifo, "rb") as stream:
                        got.append(stream.read())
                # A daemon, so that a tool that never opens the FIFO fails
                # this case instead of holding the test process open.
                reader = threading.Thread(target=read_fifo, daemon=True)
                reader.start()
                result = run_tool(tool, *self.tools(fifo)[tool])
                reader.join(60)
                self.assertEqual((result.returncode, without_place_note(result.stderr)), (0, ""))
                self.assertFalse(reader.is_alive(), "the FIFO's reader is still waiting")
                self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode))
                self.assertGreater(len(got[0]), 100)
            with self.subTest(tool=tool, case="/dev/null"):
                result = run_tool(tool, *self.tools(os.devnull)[tool])
                self.assertEqual((result.returncode, without_place_note(result.stderr)), (0, ""))
                self.assertTrue(stat.S_ISCHR(os.stat(os.devnull).st_mode))
            with self.subTest(tool=tool, case="/dev/full"):
                if not os.path.exists("/dev/full"):
                    self.skipTest("no /dev/full here")
                self.assert_one_line_failure(run_tool(tool, *self.tools("/dev/full")[tool]),
                                             "cannot write /dev/full: No space left on device")
            with self.subTest(tool=tool, case="a socket is refused"):
                path = os.path.join(self.out, "socket")
                with socket.socket(socket.AF_UNIX) as server:
                    server.bind(path)
                    self.assert_one_line_failure(run_tool(tool, *self.tools(path)[tool]),
                                                 "it is a socket")
                os.unlink(path)
            with self.subTest(tool=tool, case="a file the caller may not write"):
                path = self.old_file(tool + ".readonly", 0o444)
                result = run_tool(tool, *self.tools(path)[tool])
                if os.geteuid() == 0:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assert_one_line_failure(result, "Permission denied")
                    with open(path) as stream:
                        self.assertEqual(stream.read(), "old text\n")
            with self.subTest(tool=tool, case="a directory is refused"):
                self.assert_one_line_failure(run_tool(tool, *self.tools(self.out)[tool]),
                                             "Is a directory")

    def test_descriptors_and_names_ending_in_a_slash(self):
        # /dev/stdout is where the shell points standard output: a pipe, or
        # a file whose earlier text stays; "FILE/" names no file.
        for tool in ("keptab-elements", "keptab-csv"):
            start = "day,date," if tool == "keptab-csv" else "1.5"
            with self.subTest(tool=tool, case="/dev/stdout on a pipe"):
                result = run_tool(tool, *self.tools("/dev/stdout")[tool])
                self.assertEqual((result.returncode, without_place_note(result.stderr)), (0, ""))
                self.assertTrue(result.stdout.startswith(start), result.stdout[:40])
            with self.subTest(tool=tool, case="/dev/stdout appended to a file"):
                path = self.old_file(tool + ".log", 0o644, "before\n")
                inode = os.stat(path).st_ino
                with open(path, "a") as log:
                    result = subprocess.run(
                        [sys.executable, os.path.join(TOOLS, tool)]
                        + self.tools("/dev/stdout")[tool], stdout=log,
                        stderr=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual((result.returncode, without_place_note(result.stderr)), (0, ""))
                self.assertEqual(os.stat(path).st_ino, inode)
                with open(path) as stream:
                    self.assertTrue(stream.read().startswith("before\n" + start))
            for name, reason in (("old/", "Not a directory"), ("new/", "Is a directory")):
                with self.subTest(tool=tool, case=name):
                    path = self.old_file(tool + ".old")
                    target = os.path.join(self.out, tool + "." + name)
                    self.assert_one_line_failure(run_tool(tool, *self.tools(target)[tool]),
                                                 "cannot write %s: %s" % (target, reason))
                    with open(path) as stream:
                        self.assertEqual(stream.read(), "old text\n")
                    self.assertFalse(os.path.exists(os.path.join(self.out, tool + ".new")))
        self.no_temporary_files()

    def test_a_full_file_system_leaves_the_old_file(self):
        # A file size limit stops the writing part way, as a full file
        # system does, for any user.
        for tool in ("keptab-elements", "keptab-csv"):
            with self.subTest(tool=tool):
                path = self.old_file(tool + ".full", 0o644)
                command = [sys.executable, os.path.join(TOOLS, tool)] + self.tools(path)[tool]
                result = subprocess.run(command, capture_output=True, text=True, timeout=120,
                                        preexec_fn=limited_file_size(200))
                self.assert_one_line_failure(result, "cannot write %s: File too large" % path)
                with open(path) as stream:
                    self.assertEqual(stream.read(), "old text\n")
                self.no_temporary_files()



class EndedTest(MarsTable):
    """SIGTERM, SIGHUP or SIGINT while keptab-csv writes a file: the old
    file stays as it was, or the new one is there whole, and no temporary
    file is left."""

    SIGNALS = ((signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP),
               (signal.SIGINT, 130))

    def setUp(self):
        # A table of 300000 days: some 50 MB of CSV, long enough to write
        # that a signal can be sent while it is written.
        self.big = os.path.join(self.directory, "big-%s" % self.id().split(".")[-1])
        os.mkdir(self.big)
        self.addCleanup(shutil.rmtree, self.big)
        with open(os.path.join(EXAMPLES, "mars-from-earth", "datos.dat")) as stream:
            datos = stream.read().split("\n")
        datos[3] = "300000"
        with open(os.path.join(self.big, "datos.dat"), "w") as stream:
            stream.write("\n".join(datos))
        subprocess.run([KEPTAB], cwd=self.big, check=True, timeout=120)

    def start_csv(self, target):
        return subprocess.Popen([sys.executable, os.path.join(TOOLS, "keptab-csv"),
                                 "NOVU.DAT", "-o", target], cwd=self.big,
                                stderr=subprocess.PIPE, text=True)

    def test_no_temporary_file_left(self):
        target = os.path.join(self.big, "out.csv")
        for number, status in self.SIGNALS:
            with self.subTest(signal=number.name):
                with open(target, "w") as stream:
                    stream.write("old\n")
                tool = self.start_csv(target)
                for _ in range(1200):
                    if [n for n in os.listdir(self.big) if n.startswith(".out.csv")]:
                        break
                    time.sleep(0.01)
                tool.send_signal(number)
                _, err = tool.communicate(timeout=60)
                if tool.returncode == 0:
                    self.skipTest("keptab-csv was through before the signal came")
                self.assertEqual(tool.returncode, status, err)
                self.assertNotIn("Traceback", err)
                self.assertEqual(sorted(os.listdir(self.big)), ["NOVU.DAT", "datos.dat", "out.csv"])
                with open(target) as stream:
                    self.assertEqual(stream.read(), "old\n")

    def test_file_rewritten_in_place_is_never_torn(self):
        # A target with a second hard link is rewritten through its inode;
        # the signal is sent as soon as that begins (the file grows), and
        # is held until the whole new text is in.
        whole = os.path.join(self.big, "whole.csv")
        result = subprocess.run([sys.executable, os.path.join(TOOLS, "keptab-csv"), "NOVU.DAT",
                                 "-o", whole], cwd=self.big, capture_output=True, timeout=300)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        with open(whole, "rb") as stream:
            new = stream.read()
        old = b"old text\n" * 1000
        target = os.path.join(self.big, "out.csv")
        other = os.path.join(self.big, "other-link.csv")
        for number, status in self.SIGNALS:
            with self.subTest(signal=number.name):
                for path in (target, other):
                    if os.path.exists(path):
                        os.unlink(path)
                with open(target, "wb") as stream:
                    stream.write(old)
                os.link(target, other)
                tool = self.start_csv(target)
                deadline = time.monotonic() + 120
                while (os.stat(target).st_size == len(old) and tool.poll() is None
                       and time.monotonic() < deadline):
                    pass
                tool.send_signal(number)
                _, err = tool.communicate(timeout=120)
                if tool.returncode == 0:
                    self.skipTest("keptab-csv was through before the signal came")
                self.assertEqual(tool.returncode, status, err)
                self.assertNotIn("Traceback", err)
                with open(other, "rb") as stream:
                    got = stream.read()
                # Once the file has grown the old text is gone: only the
                # whole new text will do (named briefly, not shown).
                self.assertEqual("new" if got == new else "%d bytes, %d of them NUL"
                                 % (len(got), got.count(0)), "new")
                self.assertEqual(os.stat(other).st_ino, os.stat(target).st_ino)
                self.assertEqual([n for n in os.listdir(self.big) if n.startswith(".")], [])


if __name__ == "__main__":
    unittest.main()
