"""Tests of keptab_cli: the plain decimal number, the DAY argument type
and how run() ends a tool."""

import argparse
import os
import subprocess
import sys
import textwrap
import unittest

import tool_support
import keptab_cli


class ArgumentTest(unittest.TestCase):

    def test_decimal_number(self):
        for text, value in (("1", 1.0), (" -2.5 ", -2.5), ("+.5", 0.5), ("3.", 3.0),
                            ("1e-3", 1e-3), ("1E+3", 1e3)):
            with self.subTest(text=text):
                self.assertEqual(keptab_cli.decimal_number(text), value)
        for text in ("", ".", "1,5", "1.5D-02", "nan", "inf", "1e999", "0x10", "1e", "- 1"):
            with self.subTest(text=text):
                self.assertIsNone(keptab_cli.decimal_number(text))

    def test_day(self):
        self.assertEqual(keptab_cli.day("2025-10-02"), 2460950.5)
        self.assertEqual(keptab_cli.day("MJD60950"), 2460950.5)
        for text in ("2025-02-29", "1e400", "nan", "tomorrow"):
            with self.subTest(text=text), self.assertRaises(argparse.ArgumentTypeError):
                keptab_cli.day(text)


class EndingTest(unittest.TestCase):
    """run() ends a tool with 1 and nothing on standard error when the
    reader of its output has gone, with 130 on an interrupt, and with the
    status main returns otherwise."""

    def ending(self, body, stdout=subprocess.PIPE):
        script = textwrap.dedent("""\
            import sys
            sys.path.insert(0, %r)
            import keptab_cli
            def main(argv):
            %s
            keptab_cli.run(main)
            """) % (tool_support.TOOLS, textwrap.indent(textwrap.dedent(body), "    "))
        return subprocess.run([sys.executable, "-B", "-c", script, "x"], stdout=stdout,
                              stderr=subprocess.PIPE, timeout=60)

    def test_endings(self):
        result = self.ending("print(argv); return 4")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (4, b"['x']\n", b""))
        result = self.ending("raise KeyboardInterrupt")
        self.assertEqual((result.returncode, result.stderr), (130, b""))
        read, write = os.pipe()
        os.close(read)
        try:
            result = self.ending("sys.stdout.write('row\\n' * 100000); return 0",
                                 stdout=write)
        finally:
            os.close(write)
        self.assertEqual((result.returncode, result.stderr), (1, b""))


if __name__ == "__main__":
    unittest.main()
