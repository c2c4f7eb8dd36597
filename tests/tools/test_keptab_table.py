"""Tests of keptab_table: where a run starts, and the refusals of a table
that cannot be read, end to end through both tools that read tables."""

import os
import unittest

from tool_support import MarsTable, Scratch, run_tool
import keptab_table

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
                table = keptab_table.read_table(self.write("t.dat", text))
                self.assertEqual((table.runs, table.run_starts), (runs, starts))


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
