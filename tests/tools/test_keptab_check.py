"""End-to-end tests of keptab-check: its verdict, exit status and key words
on a table of good and bad element files, keptab's own report for a file
it refuses, the table beside the file.

The tool runs as a subprocess in a fresh directory.
"""

import json
import math
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from tool_support import KEPTAB, TOOLS, Scratch, example, run_tool

TOOL = os.path.join(TOOLS, "keptab-check")

MARS = ("1.52371034 0.09339410 1.84969142 286.49683150 49.55953891 19.39019754 "
        "2451545.0 3.227149e-07   Mars\n")
EARTH = ("1.00000261 0.01671123 -0.00001531 102.93768193 0.0 357.52688973 "
         "2451545.0 3.040433e-06   Earth-Moon barycentre\n")
# A comet whose perihelion, 1.0217 AU from the Sun, falls a day before the
# Earth passes at aphelion, 1.0167 AU, in nearly the same direction.
CLOSE_PASS = "q=1.0217,e=0.895,tp=2026-07-05,incl=10,argperi=0,node=282.5"


def mars_file(first="2451545.0", count="10", observed=MARS, observer=EARTH):
    return observed + observer + first + "\n" + count + "\n"


def run_check(*args, cwd=None, env=None, program=None):
    return run_tool("keptab-check", *args, cwd=cwd, env=env, program=program)


class ScratchTestCase(Scratch):

    def check(self, text, *args):
        """Runs keptab-check on text as datos.dat; asserts the directory
        is left as it was and no traceback is shown."""
        if text is not None:
            self.write("datos.dat", text, "wb" if isinstance(text, bytes) else "w")
        before = sorted(os.listdir(self.directory))
        result = run_check(*args, cwd=self.directory)
        self.assertEqual(sorted(os.listdir(self.directory)), before)
        self.assertNotIn("Traceback", result.stderr)
        return result

    def keptab_report(self, text):
        """What keptab itself writes to standard error on text, run in a
        directory of its own."""
        directory = tempfile.mkdtemp(prefix="keptab-check-report-")
        self.addCleanup(shutil.rmtree, directory)
        if text is not None:
            with open(os.path.join(directory, "datos.dat"), "w") as stream:
                stream.write(text)
        result = subprocess.run([KEPTAB], cwd=directory, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, -6)
        self.assertFalse(os.path.exists(os.path.join(directory, "NOVU.DAT")))
        return result.stderr


class CheckTest(ScratchTestCase):

    def test_sound_file_names_every_value(self):
        result = self.check(example("mars-from-earth"))
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        out = result.stdout
        self.assertNotIn("warning", out)
        for words in ("the observed body (group 1)", "the observer (group 2)",
                      "a        1.52371034", "AU", "semi-major axis",
                      "incl     1.84969142", "degrees", "inclination to the ecliptic",
                      "mass     3.227149e-07", "solar masses",
                      "epoch    2451545.0", "2000-01-01T12:00",
                      "first day (group 3)", "number of days (group 4)  800",
                      "last day 2452344.0  2002-03-10T12:00",
                      "NOVU.DAT does not exist yet: the run will create it",
                      "The run will add 800 lines, days 2451545.00 to 2452344.00",
                      "have converged for the observed body and the observer"):
            self.assertIn(words, out)

    def test_warnings_for_what_runs_but_is_hardly_meant(self):
        cases = [
            ("a calendar date as the first day", mars_file(first="2025-10-02"),
             ["the first day is 2.025e-07 (-4712-01-01T12:00)",
              "no day of the elements' era", "2025-10-02 is JD 2460950.5"]),
            ("a calendar date as the first day, a date in a comment",
             mars_file(first="2027-01-01", observed=MARS.replace("Mars", "Mars, 2026-11-01")),
             ["the first day is 202.7", "(2027-01-01 is JD 2461406.5)"]),
            ("decimal commas", mars_file().replace(".", ","),
             ["line 1 holds 1,52371034, a decimal comma?", "write 1.5",
              "e of the observed body is 52371034.0"]),
            ("angles in radians", mars_file(observed="1.52371034 0.09339410 0.0322829 "
                                                     "5.0003 0.8653 0.3384 2451545.0 0\n"),
             ["all four angles of the observed body", "radians? keptab takes degrees",
              "286.4961 degrees"]),
            ("a mass in Earth masses", mars_file(observer=EARTH.replace("3.040433e-06",
                                                                        "1.0123")),
             ["mass of the observer is 1.0123 solar masses", "Earth masses?"]),
            ("e of 1 or more", mars_file(observed=MARS.replace("0.09339410", "1.2")),
             ["e of the observed body is 1.2, e >= 1", "ellipse"]),
            ("a negative e", mars_file(observed=MARS.replace("0.09339410", "-0.1")),
             ["e of the observed body is -0.1, below 0"]),
            ("a of 0", mars_file(observer=EARTH.replace("1.00000261", "0")),
             ["a of the observer is 0.0: a semi-major axis is positive"]),
            ("an a too large for keptab's distances",
             mars_file(observed=MARS.replace("1.52371034", "9e307")),
             ["a of the observed body is 9e+307 AU, too large",
              "every row will be nan or asterisks"]),
            ("an a too small for a mean motion",
             mars_file(observer=EARTH.replace("1.00000261", "1e-300")),
             ["a of the observer is 1e-300 AU, too small for a finite mean motion",
              "every row will be nan or asterisks"]),
            ("1 + mass below 0", mars_file(observed=MARS.replace("3.227149e-07", "-2")),
             ["mass of the observed body is -2.0 solar masses, 1 + mass not positive",
              "every row will be nan or asterisks"]),
            ("1 + mass of 0", mars_file(observer=EARTH.replace("3.040433e-06", "-1")),
             ["mass of the observer is -1.0 solar masses, 1 + mass not positive; the body "
              "will stand still in every row"]),
            ("identical bodies", mars_file(observed=EARTH),
             ["the two bodies are identical", "obs_dist is 0"]),
            ("zero days", mars_file(count="0"), ["the number of days is 0: no day to tabulate",
                                                 "The run will add no line"]),
            ("a count beyond 32 bits", mars_file(count="2147483648"),
             ["the number of days is -2147483648", "beyond the 32-bit range"]),
        ]
        for case, text, words in cases:
            with self.subTest(case):
                result = self.check(text)
                self.assertEqual((result.returncode, result.stderr), (1, ""), result.stdout)
                for w in words:
                    self.assertIn(w, result.stdout)
                self.assertIn("\nwarning: ", result.stdout)

    def test_comet_shows_the_kepler_shortfall(self):
        result = self.check(example("halley-1986"))
        self.assertEqual(result.returncode, 1, result.stdout)
        warnings = [line for line in result.stdout.splitlines() if line.startswith("warning")]
        self.assertEqual(len(warnings), 2, result.stdout)
        for words in ("Kepler's equation: for the observed body (e 0.96714)",
                      "up to 53.8 arcmin", "seen from the Sun",
                      "on day 2446485.50 (1986-02-24T00:00)",
                      "more than 1 arcsec on 236 days of 300",
                      "from day 2446353.50 (1985-10-15T00:00) to day 2446588.50"):
            self.assertIn(words, warnings[0])
        # The rows as the Earth sees them: closer to the Earth than to the
        # Sun only at times, the comet is off by less, on fewer days.
        for words in ("Kepler's equation, seen from the observer: keptab's rows stand up to "
                      "28.8 arcmin", "on day 2446492.50 (1986-03-03T00:00)",
                      "more than 1 arcsec on 208 days of 300",
                      "cannot follow this orbit on those days, which need a converged solver"):
            self.assertIn(words, warnings[1])
        self.assertIn("converged for the observer", result.stdout)

    def test_a_close_pass_is_not_sound(self):
        # q 1.0217 AU, e 0.895: seen from the Sun keptab's 100 steps stay
        # within 0.72 arcsec, but the comet passes 0.006 AU from the Earth,
        # which magnifies that to 7.5 arcsec in the rows. keptab writes the
        # table; its closest row shows the pass. The Earth is the planet
        # table's (--planets mean), whose pass these figures are of.
        result = run_tool("keptab-elements", "--observed", CLOSE_PASS, "--observer", "earth",
                          "--from", "2026-05-01", "--days", "140", "--planets", "mean",
                          cwd=self.directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        with open(os.path.join(self.directory, "NOVU.DAT")) as stream:
            closest = min(float(line[71:82]) for line in stream)
        self.assertLess(closest, 0.006)
        os.rename(os.path.join(self.directory, "NOVU.DAT"),
                  os.path.join(self.directory, "written.dat"))
        result = self.check(None)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("up to 0.72 arcsec from the converged solution, seen from the Sun, on day "
                      "2461245.50 (2026-07-24T00:00).\n", result.stdout)
        warnings = [line for line in result.stdout.splitlines() if line.startswith("warning")]
        self.assertEqual(warnings, [
            "warning: Kepler's equation, seen from the observer: keptab's rows stand up to "
            "7.48 arcsec from where the converged solutions place the observed body, on day "
            "2461227.50 (2026-07-06T00:00); more than 1 arcsec on 73 days of 140, from day "
            "2461190.50 (2026-05-30T00:00) to day 2461263.50 (2026-08-11T00:00): keptab's "
            "fixed-step solution cannot follow this orbit on those days, which need a converged "
            "solver."])

    def test_a_shortfall_of_degrees_is_given_in_degrees(self):
        # C/2020 F3 over its 2020 apparition, e 0.999178: the 100 steps
        # leave the comet most of a right angle from its place.
        result = run_tool("keptab-elements", "--observed",
                          "q=0.2946,e=0.999178,tp=2020-07-03T16:19,incl=128.94,argperi=37.28,"
                          "node=61.01", "--observer", "earth", "--from", "2020-06-01",
                          "--days", "120", cwd=self.directory)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("up to 66.3 degrees from the ellipse, seen from the observer",
                      result.stderr)
        result = self.check(None)
        self.assertEqual(result.returncode, 1, result.stdout)
        warnings = [line for line in result.stdout.splitlines() if line.startswith("warning")]
        self.assertEqual(len(warnings), 2, result.stdout)
        self.assertIn("place it up to 89.5 degrees from the converged solution, seen from the "
                      "Sun, on day 2459074.50 (2020-08-13T00:00); more than 1 arcsec on 120 "
                      "days of 120", warnings[0])
        self.assertIn("keptab's rows stand up to 66.3 degrees from where the converged "
                      "solutions place the observed body, on day 2459075.50 (2020-08-14T00:00)",
                      warnings[1])

    def test_kepler_shortfall_against_a_solution_of_its_own(self):
        # The 100 steps and Newton's method, here in Python, over Halley's
        # 300 days; the largest angle between the two true anomalies.
        e, a, epoch = 0.96714, 17.834, 2446470.95
        n = 0.01720209895 / a ** 1.5
        largest = 0.0
        for i in range(300):
            M = math.fmod((2446300.5 + i - epoch) * n, 2 * math.pi) % (2 * math.pi)
            E100 = M
            for _ in range(100):
                E100 = e * math.sin(E100) + M
            E = math.pi  # Newton's method converges from pi for every M and e < 1
            for _ in range(60):
                E -= (E - e * math.sin(E) - M) / (1 - e * math.cos(E))

            def nu(x):
                return 2 * math.atan2(math.sqrt(1 + e) * math.sin(x / 2),
                                      math.sqrt(1 - e) * math.cos(x / 2))
            largest = max(largest, abs(nu(E100) - nu(E)))
        result = self.check(example("halley-1986"))
        self.assertIn("up to %.1f arcmin" % math.degrees(largest * 60), result.stdout)

    def test_refused_files_say_where_and_give_keptabs_report(self):
        cases = [
            ("a comment line before a group", MARS + "# the observer\n" + EARTH + "1\n1\n",
             ["in group 2 (the observer), value 1 of 8 (a, semi-major axis)",
              "text that is not a number", "line 2, column 1: found '#'"]),
            ("a day count with a point", mars_file(count="800.0"),
             ["in group 4 (the number of days)", "a whole number",
              "line 4, column 1: found '800.0', and the reader stopped at '.' in column 4"]),
            ("an exponent without digits", mars_file().replace("1.84969142", "1.5e"),
             ["value 3 of 8 (incl,", "the exponent of a number has no digits",
              "line 1, column 23: found '1.5e', and the reader stopped at a blank"]),
            ("a repeat count of zero", mars_file().replace("1.84969142", "0*1"),
             ["repeat count", "found '0*1'"]),
            ("all values on one line", MARS.replace("Mars\n", "") + EARTH.replace("\n", " ")
             + "2451545.0 10\n", ["the file ends before group 2 (the observer)",
                                  "value 1 of 8 (a, semi-major axis) is missing",
                                  "the end of the file", "Each group starts on a new line"]),
            ("no line end after the first day", MARS + EARTH + "2451545.0",
             ["the file ends on the line of group 3",
              "group 4 (the number of days) finds nothing to read"]),
            ("an empty file", "", ["the file ends before group 1 (the observed body)"]),
        ]
        for case, text, words in cases:
            with self.subTest(case):
                result = self.check(text)
                self.assertEqual((result.returncode, result.stderr), (2, ""), result.stdout)
                for w in words:
                    self.assertIn(w, result.stdout)
                self.assert_report_is_keptabs(result.stdout, self.keptab_report(text))

    def assert_report_is_keptabs(self, out, report):
        lines = out.splitlines()
        heading = [i for i, line in enumerate(lines) if line.startswith("keptab's own report")]
        self.assertEqual(len(heading), 1, out)
        self.assertIn("ending by abort (SIGABRT; a shell shows status 134)", lines[heading[0]])
        shown = lines[heading[0] + 1:]
        self.assertEqual(shown, ["    " + line for line in report.splitlines()])
        self.assertGreaterEqual(len(shown), 3)

    def test_a_file_that_cannot_be_opened(self):
        result = self.check(None, "absent.dat")
        self.assertEqual(result.returncode, 2)
        self.assertIn("keptab would refuse absent.dat: there is no file absent.dat "
                      "(No such file or directory)", result.stdout)
        self.assert_report_is_keptabs(result.stdout, self.keptab_report(None))
        self.assertIn("    open: No such file or directory\n", result.stdout)

        os.mkdir(os.path.join(self.directory, "datos.dat"))
        result = self.check(None)
        self.assertEqual(result.returncode, 2)
        self.assertIn("datos.dat is a directory (Is a directory)", result.stdout)
        self.assertIn("    open: Is a directory\n", result.stdout)

    def test_system_errors_and_message_codes_are_told_apart(self):
        # The helper names the system's error number apart from keptab's
        # message codes, whose numbers meet (Linux's EDQUOT is 122): the
        # check says what the helper says it is, without guessing.
        self.write("datos.dat", mars_file())
        answer = ('{"status": "refused", "%s": %d, "context": "%s", "opened": %s, '
                  '"statement": 1, "item": 0, "char_offset": 0, "field_offset": -1, '
                  '"bytes_taken": 0}')
        cases = [("error_number", 122, "open", "false", "it cannot be opened (%s)"
                  % os.strerror(122)),
                 ("code", 122, "open", "false", "it cannot be opened (error 122)"),
                 ("error_number", 5, "list in", "true", "the system failed to read it at "
                  "line 1 (%s)" % os.strerror(5)),
                 ("code", -1, "list in", "true", "the file ends before group 1")]
        for key, number, context, opened, words in cases:
            with self.subTest(key=key, number=number, context=context):
                helper = self.write("helper", "#!/bin/sh\necho '%s'\n"
                                    % answer % (key, number, context, opened))
                os.chmod(helper, 0o755)
                # keptab refuses too, as it would.
                env = dict(os.environ, KEPTAB_READ_ELEMENTS=helper, KEPTAB=shutil.which("false"))
                result = run_check(cwd=self.directory, env=env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(words, result.stdout)
        # The real helper's answers.
        for text, key in ((None, "error_number"), (MARS, "code")):
            with self.subTest(helper_on=text):
                directory = tempfile.mkdtemp(dir=self.directory)
                if text is not None:
                    with open(os.path.join(directory, "datos.dat"), "w") as stream:
                        stream.write(text)
                found = json.loads(subprocess.run(
                    [os.environ["KEPTAB_READ_ELEMENTS"]], cwd=directory, capture_output=True,
                    check=True, timeout=60).stdout)
                self.assertIn(key, found)
                self.assertNotIn({"code": "error_number", "error_number": "code"}[key], found)

    def test_standard_input_that_is_a_file(self):
        # /dev/stdin is the file the shell opened for keptab-check, not the
        # helper's own standard input.
        self.write("datos.dat", mars_file())
        with open(os.path.join(self.directory, "datos.dat")) as stdin:
            result = subprocess.run([sys.executable, TOOL, "/dev/stdin"], stdin=stdin,
                                    cwd=self.directory, capture_output=True, text=True,
                                    timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, ""), result.stdout)
        self.assertIn("/dev/stdin, as keptab reads it:", result.stdout)

    def test_file_elsewhere_and_its_table(self):
        # The file need not be called datos.dat; the table is looked for
        # beside it. Two runs of the Mars example are in it already.
        sub = os.path.join(self.directory, "mars")
        os.mkdir(sub)
        self.write("mars/elements.txt", example("mars-from-earth"))
        with open(os.path.join(self.directory, "mars", "datos.dat"), "w") as stream:
            stream.write(mars_file(count="3"))
        for _ in range(2):
            subprocess.run([KEPTAB], cwd=sub, check=True, timeout=60)
        result = self.check(None, os.path.join("mars", "elements.txt"))
        self.assertEqual(result.returncode, 0, result.stdout)
        for words in ("mars/elements.txt, as keptab reads it",
                      "mars/NOVU.DAT already holds 6 lines, days 2451545.00 (2000-01-01T12:00) "
                      "to 2451547.00 (2000-01-03T12:00), in 2 runs: the run will append to "
                      "them.\n",
                      "mars/NOVU.DAT will then hold 806 lines",
                      "will hold more than one run"):
            self.assertIn(words, result.stdout)

        table = self.write("other.dat", "not a table\n")
        result = self.check(None, os.path.join("mars", "elements.txt"), "--table", table)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("warning: %s is not a table as keptab writes it (%s line 1: 11 "
                      "characters where a line has 104" % (table, table), result.stdout)

    def test_a_table_the_other_tools_refuse_is_warned_of(self):
        # A fault in a field the run rule does not read (ra_hours,
        # columns 13-24, or illum_frac), in lines of 106 bytes each: the
        # table is refused by keptab-csv, so keptab-check warns of it.
        self.write("datos.dat", mars_file(count="3"))
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        with open(os.path.join(self.directory, "NOVU.DAT"), "rb") as stream:
            good = stream.read()
        cases = (("an exponent", 13, b"       1.5e3", "ra_hours (columns 13-24)"),
                 ("a plus sign", 13, b"  +12.000000", "ra_hours (columns 13-24)"),
                 ("a byte beyond ASCII", 100, b"\xe9", "a byte that is not ASCII text"))
        for case, column, text, words in cases:
            with self.subTest(case):
                line = good[106:212]
                line = line[:column - 1] + text + line[column - 1 + len(text):]
                table = self.write("bad.dat", good[:106] + line + good[212:], "wb")
                refused = run_tool("keptab-csv", "-o", os.path.join(self.directory, "x.csv"),
                                   table)
                self.assertEqual(refused.returncode, 1, refused.stderr)
                self.assertIn("line 2: ", refused.stderr)
                self.assertIn(words, refused.stderr)
                result = self.check(None, "--table", table)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("warning: %s is not a table as keptab writes it (%s line 2: "
                              % (table, table), result.stdout)
                self.assertIn(words, result.stdout)

    def test_a_table_of_mode_000(self):
        # keptab opens its table for reading and writing, else for either
        # alone: a mode-000 table stops it at its open, but for root, whose
        # open succeeds. What keptab-check says is what keptab does, for
        # root and for another user (nobody, through setpriv, where the
        # tests run as root).
        self.write("datos.dat", mars_file(count="3"))
        subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        table = os.path.join(self.directory, "NOVU.DAT")
        os.chmod(table, 0)
        os.chmod(self.directory, 0o777)
        users = [("this user", [], KEPTAB, TOOL, os.environ)]
        if os.geteuid() == 0 and shutil.which("setpriv"):
            # Another user runs copies of the programs inside the case's own
            # directory: the build tree may sit where only root can go.
            copies = os.path.join(self.directory, "programs")
            shutil.copytree(TOOLS, os.path.join(copies, "tools"))
            for program in (KEPTAB, os.environ["KEPTAB_READ_ELEMENTS"]):
                shutil.copy(program, copies)
            for directory, _, files in os.walk(copies):
                os.chmod(directory, 0o755)
                for name in files:
                    os.chmod(os.path.join(directory, name), 0o755)
            keptab = os.path.join(copies, os.path.basename(KEPTAB))
            helper = os.path.join(copies, os.path.basename(os.environ["KEPTAB_READ_ELEMENTS"]))
            users.append(("nobody", ["setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups"], keptab,
                          os.path.join(copies, "tools", "keptab-check"),
                          dict(os.environ, KEPTAB=keptab, KEPTAB_READ_ELEMENTS=helper)))
        for user, prefix, keptab, tool, env in users:
            with self.subTest(user):
                ran = subprocess.run(prefix + [keptab], cwd=self.directory, capture_output=True,
                                     text=True, timeout=60)
                result = subprocess.run(prefix + [sys.executable, tool], cwd=self.directory,
                                        capture_output=True, text=True, timeout=60, env=env)
                self.assertNotIn("Traceback", result.stderr)
                if os.geteuid() == 0 and not prefix:
                    self.assertEqual(ran.returncode, 0, ran.stderr)
                    self.assertEqual(result.returncode, 0, result.stdout)
                    self.assertIn("Note: NOVU.DAT has mode 000: keptab run as root, as this "
                                  "check is, opens it all the same", result.stdout)
                else:
                    self.assertEqual(ran.returncode, -6)
                    self.assertTrue(ran.stderr.startswith("open: Permission denied\n"),
                                    ran.stderr)
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn("warning: NOVU.DAT may be neither read nor written: keptab "
                                  "will stop at its open with \"open: Permission denied\"\n",
                                  result.stdout)
                    self.assertNotIn("appends to it all the same", result.stdout)

    def test_a_huge_mean_anomaly(self):
        # keptab's rows of a mean anomaly of 1e300 degrees stand still,
        # away from the ellipse: keptab-check says so, and keptab-csv,
        # reading the run that the file did write, does not take it for
        # the run of other bodies.
        named = example("mars-from-earth").replace("19.39019754", "1e300", 1).replace(
            "\n800   days", "\n5   days", 1)
        for m0, still in (("1e300", True), ("1e10", False)):
            with self.subTest(m0=m0):
                self.write("datos.dat", named.replace("1e300", m0, 1))
                for name in ("NOVU.DAT", "out.csv"):
                    if os.path.exists(os.path.join(self.directory, name)):
                        os.unlink(os.path.join(self.directory, name))
                subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
                result = self.check(None)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn("warning: m0 of the observed body is %r degrees, more than "
                              "1e+08: keptab brings the mean anomaly back to one turn by steps "
                              "of 360 degrees" % float(m0), result.stdout)
                self.assertEqual("the body stands still in every row" in result.stdout, still)
                converted = run_tool("keptab-csv", "-o", "out.csv", cwd=self.directory)
                # Named, and its rows said to stand off the ellipse.
                self.assertEqual(converted.returncode, 0)
                self.assertNotIn("not named", converted.stderr)
                self.assertIn("from where the converged ellipses place Mars", converted.stderr)
                with open(os.path.join(self.directory, "out.csv")) as stream:
                    self.assertIn(",Mars,Earth-Moon barycentre,", stream.read())

    def test_runs_counted_as_the_table_reader_counts_them(self):
        # Two runs of the one same day: two runs, as keptab-csv and
        # keptab-plot count them.
        self.write("datos.dat", mars_file(count="1"))
        for _ in range(2):
            subprocess.run([KEPTAB], cwd=self.directory, check=True, timeout=60)
        result = self.check(None)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("NOVU.DAT already holds 2 lines, days 2451545.00 (2000-01-01T12:00) to "
                      "2451545.00 (2000-01-01T12:00), in 2 runs: the run will append to them.\n",
                      result.stdout)

    def test_errors_of_the_check_itself(self):
        result = run_check("--no-such-option", cwd=self.directory)
        self.assertEqual(result.returncode, 3)
        self.assertIn("keptab-check: error: unrecognized arguments", result.stderr)

        env = dict(os.environ, KEPTAB_READ_ELEMENTS=os.path.join(self.directory, "absent"))
        result = run_check(cwd=self.directory, env=env)
        self.assertEqual(result.returncode, 3)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith("keptab-check: error: cannot run the helper"))

        result = run_check("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("--table", result.stdout)


class SpecialFileTest(ScratchTestCase):
    """A FIFO, socket or device as the element file or as the table beside
    it is refused at once, in one line; nothing waits on it."""

    def test_refused_in_one_line(self):
        fifo = os.path.join(self.directory, "fifo")
        os.mkfifo(fifo)
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(os.path.join(self.directory, "socket"))
        good = self.write("good.dat", mars_file())
        cases = [
            ([fifo], "%s is a FIFO" % fifo),
            ([os.path.join(self.directory, "socket")], "is a socket"),
            ([os.devnull], "%s is a character device" % os.devnull),
            ([good, "--table", fifo], "%s is a FIFO" % fifo),
            ([good, "--table", os.devnull], "is a character device"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([sys.executable, TOOL] + args, cwd=self.directory,
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertTrue(result.stderr.startswith("keptab-check: error: "))
                self.assertIn(message + ": keptab-check reads only regular files",
                              result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertEqual(result.stdout, "")
        # The FIFO beside the element file, as NOVU.DAT.
        os.rename(fifo, os.path.join(self.directory, "NOVU.DAT"))
        result = subprocess.run([sys.executable, TOOL, good], cwd=self.directory,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual((result.returncode, result.stderr),
                         (3, "keptab-check: error: %s is a FIFO: keptab-check reads only "
                             "regular files\n" % os.path.join(self.directory, "NOVU.DAT")))


class StopTest(ScratchTestCase):
    """Interrupted or told to end while the helper runs, keptab-check ends
    it and removes its scratch directory before it ends itself."""

    def test_no_child_or_scratch_directory_left(self):
        pid_file = os.path.join(self.directory, "helper.pid")
        helper = self.write("slow-helper", "#!/bin/sh\necho $$ > %s\nexec sleep 120\n"
                            % pid_file)
        os.chmod(helper, 0o755)
        good = self.write("good.dat", mars_file())
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                scratch = os.path.join(self.directory, "tmp-" + number.name)
                os.mkdir(scratch)
                env = dict(os.environ, KEPTAB_READ_ELEMENTS=helper, TMPDIR=scratch)
                check = subprocess.Popen([sys.executable, TOOL, good], cwd=self.directory,
                                         env=env, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
                for _ in range(600):
                    if os.path.exists(pid_file) and os.path.getsize(pid_file):
                        break
                    time.sleep(0.05)
                with open(pid_file) as stream:
                    child = int(stream.read())
                check.send_signal(number)
                out, err = check.communicate(timeout=30)
                self.assertEqual(check.returncode, 3, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertNotIn("Traceback", err)
                # Neither running nor left unreaped.
                with self.assertRaises(ProcessLookupError):
                    os.kill(child, 0)
                self.assertEqual(os.listdir(scratch), [])
                os.unlink(pid_file)

    def test_a_double_interrupt_while_the_real_helper_scans(self):
        # Halley over 2,000,000 days: the helper's Kepler scan runs for a
        # while. Two SIGINTs, 0 to 1 ms apart, at random moments of it once
        # the scratch directory is there: every time the tool ends, with
        # one line, its status and nothing left behind.
        lines = example("halley-1986").split("\n")
        lines[3] = "2000000"
        comet = self.write("comet.dat", "\n".join(lines))
        randomly = random.Random(1986)
        for trial in range(20):
            with self.subTest(trial=trial):
                scratch = tempfile.mkdtemp(prefix="tmp-", dir=self.directory)
                env = dict(os.environ, TMPDIR=scratch)
                env.pop("PYTHONUNBUFFERED", None)
                check = subprocess.Popen([sys.executable, TOOL, comet], cwd=self.directory,
                                         env=env, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True)
                for _ in range(600):
                    if os.listdir(scratch):
                        break
                    time.sleep(0.005)
                time.sleep(randomly.uniform(0.0, 0.3))
                check.send_signal(signal.SIGINT)
                time.sleep(randomly.uniform(0.0, 0.001))
                check.send_signal(signal.SIGINT)
                out, err = check.communicate(timeout=60)  # a hang fails here
                self.assertEqual((check.returncode, err, out),
                                 (3, "keptab-check: interrupted\n", ""))
                self.assertEqual(os.listdir(scratch), [])
                self.assertEqual(processes_with(env["TMPDIR"]), [])


def processes_with(tmpdir):
    """The processes (Linux's /proc) whose environment holds TMPDIR=tmpdir."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as stream:
                if b"\0TMPDIR=%s\0" % tmpdir.encode() in b"\0" + stream.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


if __name__ == "__main__":
    unittest.main()
