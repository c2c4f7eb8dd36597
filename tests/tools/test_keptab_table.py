"""Tests of keptab.table: where a run starts (by the day and by the jump
in motion, on tables keptab wrote), the values against the fields' own
text, reading in blocks, and the refusals of a table that cannot be read,
end to end through both tools that read tables."""

import os
import subprocess
import threading
import time
import unittest

from tool_support import (KEPTAB, EXAMPLES, MarsTable, Scratch, example, np, run_tool,
                          without_place_note)
import keptab.table
import keptab.days

# The fields of a line after the day, as keptab writes them.
REST_OF_LINE = ("   12.345678  -12.345678  123.456789   -1.234567   1.500000   0.700000"
                "  30.000  40.000 0.900")


def table_line(day):
    """A line of a table for the day, or with asterisks for a day of None."""
    return ("*" * 12 if day is None else "%12.2f" % day) + REST_OF_LINE + "\r\n"


class RunTest(Scratch):
    """A run starts at the first line and wherever the day does not grow;
    a line without a readable day neither starts nor ends one."""

    def test_runs(self):
        for days, runs, starts in (
                ([2451545.0], [1], [1]),
                ([2451545.0, 2451546.0, 2451547.0], [1, 1, 1], [1]),
                ([2451545.0, 2451545.0], [1, 2], [1, 2]),
                ([2451545.0, 2451546.0, 2451545.5], [1, 1, 2], [1, 3]),
                ([2451545.0, None, 2451546.0, 2451544.0], [1, 1, 1, 2], [1, 4]),
                ([2451545.0, None, 2451545.0], [1, 1, 2], [1, 3])):
            with self.subTest(days=days):
                text = "".join(table_line(day) for day in days)
                table = keptab.table.read_table(self.write("t.dat", text))
                self.assertEqual((table.runs.tolist(), table.run_starts), (runs, starts))


def keptab_run(directory, datos):
    """Runs keptab in directory on the element-file text datos."""
    with open(os.path.join(directory, "datos.dat"), "w") as stream:
        stream.write(datos)
    subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
    return os.path.join(directory, "NOVU.DAT")


class SteppedDayTest(Scratch):
    """The days of a run as keptab steps them, one addition of 1.0 a line:
    keptab.days.run_day gives every day of keptab's own table, and
    keptab-check the last one, where first day + (count - 1) does not."""

    def test_a_fractional_first_day_over_thousands_of_days(self):
        count = 6180
        for first in ("0.015", "-2000.015", "2451545.015"):
            with self.subTest(first=first):
                directory = os.path.join(self.directory, first)
                os.mkdir(directory)
                bodies = example("mars-from-earth").split("\n")[:2]
                with open(os.path.join(directory, "datos.dat"), "w") as stream:
                    stream.write("\n".join(bodies + [first, str(count)]) + "\n")
                subprocess.run([KEPTAB], cwd=directory, check=True, timeout=60)
                with open(os.path.join(directory, "NOVU.DAT"), "rb") as stream:
                    days = [line[:12].decode() for line in stream.read().split(b"\r\n")[:-1]]
                self.assertEqual(len(days), count)
                ours = ["%12.2f" % keptab.days.run_day(float(first), i) for i in range(count)]
                self.assertEqual(ours, days)
                result = run_tool("keptab-check", cwd=directory)
                self.assertIn("last day %r" % keptab.days.run_day(float(first), count - 1),
                              result.stdout)
                self.assertIn("The run will add 6180 lines, days %s to %s;"
                              % (days[0].strip(), days[-1].strip()), result.stdout)
        # The plain sum is another day here: the test would see the fault.
        self.assertNotEqual("%.2f" % (0.015 + (count - 1)), "%.2f"
                            % keptab.days.run_day(0.015, count - 1))


class MotionRunTest(Scratch):
    """A run also starts where the motion jumps: two bodies written into
    one NOVU.DAT, one after the other with the days going on, are two
    runs; a real run never splits, through perihelion, an inferior
    conjunction or a flyby at 0.0001 AU."""

    def test_two_bodies_one_after_the_other(self):
        for name, (first, second) in {
                "Mars for November, then Venus for December": (
                    ("--observed", "mars", "--from", "2026-11-01", "--days", "30"),
                    ("--observed", "venus", "--from", "2026-12-01", "--days", "31")),
                "Jupiter from the Earth, then from Mars": (
                    ("--observed", "jupiter", "--from", "2026-11-01", "--days", "30"),
                    ("--observed", "jupiter", "--observer", "mars", "--from", "2026-12-01",
                     "--days", "31"))}.items():
            with self.subTest(name):
                directory = os.path.join(self.directory, name.split()[0])
                os.mkdir(directory)
                for args in (first, second):
                    args = args if "--observer" in args else args + ("--observer", "earth")
                    table = keptab_run(directory, self.elements(*args))
                table = keptab.table.read_table(table)
                self.assertEqual(table.run_starts, [1, 31])
                self.assertEqual(table.runs.tolist(), [1] * 30 + [2] * 31)
                result = run_tool("keptab-csv", os.path.join(directory, "NOVU.DAT"))
                self.assertIn("holds 2 runs: a new run starts at line 31", result.stderr)

    def test_real_runs_stay_whole(self):
        flyby = self.elements("--observed", "q=0.99,e=0.34,incl=0,argperi=156.3,node=0,"
                              "tp=2461097.396", "--observer", "earth", "--from", "2461050.5",
                              "--days", "120")
        cases = {
            "Halley through perihelion": example("halley-1986"),
            "Venus 2026, inferior conjunction": self.elements(
                "--observed", "venus", "--observer", "earth", "--from", "2026-01-01",
                "--days", "730"),
            "a flyby at 0.0001 AU": flyby,
            "a comet of e 0.97 for 20000 days": self.elements(
                "--observed", "a=3.3333333333,e=0.97,incl=162.3,argperi=111.3,node=58.4,"
                "m0=0,epoch=2446470.5", "--observer", "earth", "--from", "2446470.5",
                "--days", "20000"),
        }
        for number, (name, datos) in enumerate(cases.items()):
            with self.subTest(name):
                directory = os.path.join(self.directory, str(number))
                os.mkdir(directory)
                table = keptab.table.read_table(keptab_run(directory, datos))
                self.assertEqual(table.run_starts, [1])
                if name.startswith("a flyby"):
                    self.assertLess(np.min(table.column("obs_dist")), 0.0002)


class ValueTest(MarsTable):
    """Every value is float() of its field's text, or NaN for asterisks
    and not-a-number text; a reading in blocks of any size gives the same
    rows and runs as one reading of the whole."""

    def test_values_are_the_fields_text(self):
        lines = [list(line) for line in self.lines]
        lines[3][71:82] = "*" * 11
        lines[4][12:24] = "-nan".rjust(12)
        lines[5][98:104] = "  -inf"
        lines[6][48:60] = "   -0.000000"
        lines = ["".join(line) for line in lines]
        table = keptab.table.read_table(self.write_fixture("values.dat", lines))
        for name, width, decimals in keptab.table.FIELDS:
            start = keptab.table.START[name]
            expected = []
            for line in lines:
                text = line[start:start + width].strip()
                expected.append(float(text) if text[-1].isdigit() else float("nan"))
            got = table.column(name)
            np.testing.assert_array_equal(got, expected, name)
            np.testing.assert_array_equal(np.signbit(got), np.signbit(expected), name)
        self.assertEqual(table.skipped_total(), 3)
        self.assertEqual(table.lines.tolist(), list(range(1, 801)))

    def test_blocks_of_any_size(self):
        # Mars then Venus, the seam falling across block ends of every kind.
        lines = self.lines[:300] + run_venus(self.directory)[:100]
        path = self.write_fixture("seam.dat", lines, end="\n")
        whole = keptab.table.read_table(path)
        self.assertEqual(whole.run_starts, [1, 301])
        for size in (8, 9, 10, 97, 298, 299, 300, 301, 302):
            with self.subTest(block_lines=size):
                reader = keptab.table.TableReader(path, block_lines=size)
                blocks = list(reader.blocks())
                self.assertEqual(reader.run_starts, whole.run_starts)
                for name in ("day", "obs_dist"):
                    np.testing.assert_array_equal(
                        np.concatenate([b.column(name) for b in blocks]), whole.column(name))
                self.assertEqual(np.concatenate([b.runs for b in blocks]).tolist(),
                                 whole.runs.tolist())

    def test_summary(self):
        path = self.write_fixture("twice.dat", self.lines + self.lines[:10])
        reader = keptab.table.summary(path)
        self.assertEqual((reader.line_count, reader.first_day, reader.last_day,
                          reader.run_starts), (810, 2451545.0, 2451554.0, [1, 801]))


class GrowingTableTest(MarsTable):
    """A table keptab is still writing: its last line may be cut where a
    chunk of the writer ends (at a 4096-byte boundary, inside a line). The
    reader leaves such a line out as not yet written; every read sees whole
    lines only, and no fault."""

    CHUNK = 4096

    def test_read_while_written_in_chunks(self):
        with open(self.table, "rb") as stream:
            data = stream.read() * 4
        path = os.path.join(self.directory, "growing.dat")
        open(path, "wb").close()
        done = threading.Event()

        def write():
            with open(path, "ab", buffering=0) as stream:
                for at in range(0, len(data), self.CHUNK):
                    stream.write(data[at:at + self.CHUNK])
                    time.sleep(0.001)
            done.set()

        writer = threading.Thread(target=write)
        writer.start()
        reads, faults, counts = 0, [], set()
        try:
            while not done.is_set() or reads < 300:
                try:
                    counts.add(keptab.table.summary(path).line_count)
                except keptab.table.TableError as error:
                    faults.append(str(error))
                reads += 1
                if done.is_set() and reads >= 300:
                    break
        finally:
            writer.join()
        self.assertEqual(faults, [], "%d of %d reads" % (len(faults), reads))
        self.assertTrue(counts <= set(range(len(data) // 106 + 1)))
        self.assertIn(len(data) // 106, counts)
        # Tables in the making were read, not only the empty and the whole one.
        self.assertGreater(len(counts), 2)

    def test_a_cut_last_line_of_a_still_file_is_a_fault(self):
        path = os.path.join(self.directory, "cut.dat")
        with open(self.table, "rb") as stream:
            data = stream.read(self.CHUNK)
        with open(path, "wb") as stream:
            stream.write(data)
        with self.assertRaisesRegex(keptab.table.TableError,
                                    "line 39: 68 characters where a line has 104"):
            keptab.table.summary(path)


def run_venus(directory):
    venus = os.path.join(directory, "venus")
    os.makedirs(venus, exist_ok=True)
    with open(os.path.join(EXAMPLES, "venus-from-earth", "datos.dat")) as stream:
        text = stream.read()
    # The Venus example's days, moved on to follow the Mars table's.
    lines = text.split("\n")
    lines[2] = "2452345.0"
    path = keptab_run(venus, "\n".join(lines))
    with open(path, newline="") as stream:
        return stream.read().split("\r\n")[:-1]


class RejectTest(MarsTable):
    """Both tools refuse a table they cannot read, with their own message,
    a non-zero status and no traceback, and write no output."""

    def bad_tables(self):
        truncated = self.lines[:-1] + [self.lines[-1][:60]]
        garbled = list(self.lines[:3])
        garbled[1] = garbled[1][:24] + "   12.3x4567" + garbled[1][36:]
        shifted = list(self.lines[:3])
        shifted[2] = " " + shifted[2][:-1]
        return [
            ("missing file", os.path.join(self.directory, "absent.dat"),
             "No such file or directory"),
            ("truncated last line", self.write_fixture("truncated.dat", truncated),
             "line 800: 60 characters where a line has 104 (truncated?)"),
            ("letter in a field", self.write_fixture("garbled.dat", garbled),
             "line 2: field dec_deg (columns 25-36) is not a number"),
            ("columns shifted by one", self.write_fixture("shifted.dat", shifted),
             "line 3: field"),
            ("a directory", self.directory, "Is a directory"),
            ("the first of two faults", self.write_fixture(
                "two.dat", [self.lines[0], garbled[1], self.lines[2][:50]]),
             "two.dat line 2: field dec_deg"),
            ("a byte beyond ASCII", self.write_fixture(
                "byte.dat", self.lines[:4] + ["\u00e9" + self.lines[4][1:]]),
             "byte.dat line 5: a byte that is not ASCII text"),
            ("a line of 10^6 characters and no line end", self.write_fixture(
                "long.dat", [self.lines[0], "1" * 10 ** 6], end=""),
             "long.dat line 1: 1000104 characters where a line has 104"),
        ]

    def test_both_tools_reject_bad_tables(self):
        for tool in ("keptab-csv", "keptab-plot"):
            for case, path, message in self.bad_tables():
                with self.subTest(tool=tool, case=case):
                    output = os.path.join(self.directory, "out-%s" % tool)
                    result = run_tool(tool, "-o", output, path)
                    self.assertEqual(result.returncode, 1)
                    self.assertTrue(result.stderr.startswith("%s: error: " % tool),
                                    result.stderr)
                    self.assertIn(message, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertEqual(result.stdout, "")
                    self.assertFalse(os.path.exists(output))


if __name__ == "__main__":
    unittest.main()


class DayRangeTest(MarsTable):
    """Every tool that reads a range of days takes a date of a year before
    1 written as it stands: --from -0044-03-15, not only --from=-0044-03-15."""

    def test_negative_years_as_written(self):
        for tool, suffix in (("keptab-csv", ".csv"), ("keptab-events", ".txt"),
                             ("keptab-plot", ".png")):
            with self.subTest(tool=tool):
                output = os.path.join(self.directory, "range" + suffix)
                result = run_tool(tool, self.table, "--from", "-0044-03-15",
                                  "--to", "2000-01-05", "-o", output)
                self.assertEqual((result.returncode, without_place_note(result.stderr)), (0, ""))
                self.assertTrue(os.path.getsize(output) > 0)


class NotAFileTest(MarsTable):
    """Every tool that reads a table refuses a FIFO in one line instead of
    waiting on it for a writer."""

    def test_a_fifo_is_refused(self):
        fifo = os.path.join(self.directory, "table.fifo")
        os.mkfifo(fifo)
        try:
            for tool, suffix in (("keptab-csv", ".csv"), ("keptab-events", ".txt"),
                                 ("keptab-plot", ".png")):
                with self.subTest(tool=tool):
                    result = run_tool(tool, fifo, "-o",
                                      os.path.join(self.directory, "fifo-out" + suffix))
                    self.assertEqual((result.returncode, result.stderr),
                                     (1, "%s: error: %s is a FIFO, not a regular file\n"
                                      % (tool, fifo)))
        finally:
            os.unlink(fifo)
