"""What the tools' tests share: where the program, the tools and the
examples are (from the environment CTest sets), running a tool as a user's
shell does, and scratch directories.

    KEPTAB=build/keptab KEPTAB_READ_ELEMENTS=build/keptab-read-elements \\
        KEPTAB_SOURCE=. KEPTAB_BUILD_DIR=build python3 -B -m unittest discover -s tests/tools

runs them all; -p test_keptab_csv.py picks one file.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

KEPTAB = os.environ.get("KEPTAB", "")
SOURCE = os.environ.get("KEPTAB_SOURCE", "")
TOOLS = os.path.join(SOURCE, "tools")
EXAMPLES = os.path.join(SOURCE, "examples")
sys.dont_write_bytecode = True
sys.path.insert(0, TOOLS)  # the tools' modules, imported by the tests

try:
    import numpy as np
except ImportError:
    np = None

# What a user's shell does not hand a tool: CI and the machine set
# PYTHONUNBUFFERED, which would hide output lost in the flush at exit, and
# a locale, which a user may well not have. They are taken out of this
# process's own environment, so that every tool a test starts, through
# run_tool or not, meets what a user's starts with.
NOT_FROM_A_USERS_SHELL = ("PYTHONUNBUFFERED", "LANG", "LC_ALL", "LC_CTYPE")
for _name in NOT_FROM_A_USERS_SHELL:
    os.environ.pop(_name, None)

# The locales the tests that mind them run the tools under: none, and the
# usual one set.
LOCALES = (None, "C.UTF-8")


def user_environment(env=None, lang=None):
    """env (this process's environment by default) as a user's shell
    hands it on: NOT_FROM_A_USERS_SHELL left out, LANG set to lang when
    one is given."""
    env = {k: v for k, v in (os.environ if env is None else env).items()
           if k not in NOT_FROM_A_USERS_SHELL}
    if lang is not None:
        env["LANG"] = lang
    return env


def run_tool(tool, *args, cwd=None, env=None, program=None, lang=None):
    """Runs a tool of the source tree (or the installed program) in
    user_environment(env, lang) and returns its result, the output as
    text."""
    command = [program] if program else [sys.executable, os.path.join(TOOLS, tool)]
    return subprocess.run(command + list(args), cwd=cwd, capture_output=True,
                          text=True, timeout=300, env=user_environment(env, lang))


def without_place_note(stderr):
    """Standard error (text or bytes) without keptab-csv's line on where
    its observed place's columns are seen from, which it writes for a named
    run seen from the Earth-Moon barycentre."""
    start = "keptab-csv: geo_* columns: "
    if isinstance(stderr, bytes):
        start = start.encode("ascii")
    return stderr[:0].join(line for line in stderr.splitlines(True)
                           if not line.startswith(start))


def run_keptab(example, directory):
    """Runs keptab on an example's element file; returns the table's lines."""
    shutil.copy(os.path.join(EXAMPLES, example, "datos.dat"), directory)
    subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
    with open(os.path.join(directory, "NOVU.DAT"), newline="") as stream:
        return stream.read().split("\r\n")[:-1]


def example(name):
    with open(os.path.join(EXAMPLES, name, "datos.dat")) as stream:
        return stream.read()


def datos_values(text):
    """The 18 values of the four lines keptab reads: two lists of eight,
    the first day and the day count."""
    lines = text.split("\n")
    bodies = [[float(v) for v in line.split()[:8]] for line in lines[:2]]
    return bodies[0], bodies[1], float(lines[2].split()[0]), int(lines[3].split()[0])


def install(prefix, build=None):
    """cmake --install of the build tree (the one under test by default)
    into prefix."""
    build = build or os.environ["KEPTAB_BUILD_DIR"]
    subprocess.run([os.environ.get("CMAKE_COMMAND", "cmake"), "--install", build,
                    "--prefix", prefix], check=True, capture_output=True, timeout=120)


class Scratch(unittest.TestCase):
    """A fresh directory for each test."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="keptab-tools-test-")
        self.addCleanup(shutil.rmtree, self.directory)

    def write(self, name, text, mode="w"):
        path = os.path.join(self.directory, name)
        with open(path, mode) as stream:
            stream.write(text)
        return path

    def elements(self, *args):
        """keptab-elements' datos.dat for args, from standard output."""
        result = run_tool("keptab-elements", *args, "-o", "-", cwd=self.directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        return result.stdout


class MarsTable(unittest.TestCase):
    """Holds a scratch directory with the Mars example's table in it."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="keptab-tools-")
        cls.lines = run_keptab("mars-from-earth", cls.directory)
        cls.table = os.path.join(cls.directory, "NOVU.DAT")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory)

    def write_fixture(self, name, lines, end="\r\n"):
        path = os.path.join(self.directory, name)
        with open(path, "w", newline="") as stream:
            stream.write("".join(line + end for line in lines))
        return path

    def fixture_with_skipped_fields(self):
        """Three rows of the Mars table, one field of asterisks in the
        second (obs_dist) and a not-a-number right ascension in the third."""
        rows = [list(self.lines[0]), list(self.lines[1]), list(self.lines[2])]
        rows[1][71:82] = "*" * 11
        rows[2][12:24] = "-nan".rjust(12)
        return self.write_fixture("skipped.dat", ["".join(row) for row in rows])


class TwoRuns(Scratch):
    """A NOVU.DAT holding two runs of Mars from keptab-elements and keptab:
    153 days from 2025-08-01, then 40 from 2025-09-01."""

    def setUp(self):
        super().setUp()
        for first, count in (("2025-08-01", "153"), ("2025-09-01", "40")):
            result = run_tool("keptab-elements", "--observed", "mars", "--observer", "earth",
                              "--from", first, "--days", count, cwd=self.directory)
            self.assertEqual(result.returncode, 0, result.stderr)
            subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        self.table = os.path.join(self.directory, "NOVU.DAT")


def kepler_newton(e, mean_anomaly):
    eccentric = mean_anomaly.copy()
    for _ in range(50):
        step = (eccentric - e * np.sin(eccentric) - mean_anomaly) / (1.0 - e * np.cos(eccentric))
        eccentric -= step
        if np.max(np.abs(step)) < 1e-15:
            break
    return eccentric


def heliocentric(elements, days):
    """Ecliptic position (3 x N) of a body on its ellipse, Kepler's
    equation solved by Newton's method, independently of keptab's own
    arithmetic."""
    a, e, incl, argperi, node, m0, epoch, mass = elements
    n = 0.01720209895 * np.sqrt(1.0 + mass) / a ** 1.5
    mean_anomaly = np.radians(m0) + n * (days - epoch)
    eccentric = kepler_newton(e, np.mod(mean_anomaly, 2.0 * np.pi))
    x = a * (np.cos(eccentric) - e)
    y = a * np.sqrt(1.0 - e * e) * np.sin(eccentric)
    w, i, o = np.radians(argperi), np.radians(incl), np.radians(node)
    # Perifocal to ecliptic: Rz(node) Rx(incl) Rz(argperi).
    px = (np.cos(o) * np.cos(w) - np.sin(o) * np.sin(w) * np.cos(i),
          np.sin(o) * np.cos(w) + np.cos(o) * np.sin(w) * np.cos(i),
          np.sin(w) * np.sin(i))
    qx = (-np.cos(o) * np.sin(w) - np.sin(o) * np.cos(w) * np.cos(i),
          -np.sin(o) * np.sin(w) + np.cos(o) * np.cos(w) * np.cos(i),
          np.cos(w) * np.sin(i))
    return np.array([px[k] * x + qx[k] * y for k in range(3)])
