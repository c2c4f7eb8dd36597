"""Tests of keptab.cli: the plain decimal number, the DAY argument type
and how run() ends a tool."""

import argparse
import os
import shutil
import subprocess
import sys
import textwrap
import unittest

import tool_support
from tool_support import EXAMPLES, TOOLS, Scratch
import keptab.cli


class ArgumentTest(unittest.TestCase):

    def test_decimal_number(self):
        for text, value in (("1", 1.0), (" -2.5 ", -2.5), ("+.5", 0.5), ("3.", 3.0),
                            ("1e-3", 1e-3), ("1E+3", 1e3)):
            with self.subTest(text=text):
                self.assertEqual(keptab.cli.decimal_number(text), value)
        for text in ("", ".", "1,5", "1.5D-02", "nan", "inf", "1e999", "0x10", "1e", "- 1"):
            with self.subTest(text=text):
                self.assertIsNone(keptab.cli.decimal_number(text))

    def test_day(self):
        self.assertEqual(keptab.cli.day("2025-10-02"), 2460950.5)
        self.assertEqual(keptab.cli.day("MJD60950"), 2460950.5)
        for text in ("2025-02-29", "1e400", "nan", "tomorrow"):
            with self.subTest(text=text), self.assertRaises(argparse.ArgumentTypeError):
                keptab.cli.day(text)

    def test_a_value_beginning_with_a_minus_sign(self):
        # argparse reads "-0044-03-15" as an option; written as one word
        # with its option it is a value.
        parser = argparse.ArgumentParser()
        parser.add_argument("--from", dest="first", type=keptab.cli.day)
        parser.add_argument("--to", type=keptab.cli.day)
        parser.add_argument("-o")
        options = ("--from", "--to")
        for argv, joined in (
                (["--from", "-0044-03-15"], ["--from=-0044-03-15"]),
                (["--to", "-1.5", "-o", "-"], ["--to=-1.5", "-o", "-"]),
                (["--from", "-o", "x"], ["--from", "-o", "x"]),
                (["--from"], ["--from"]),
                (["--", "--from", "-1"], ["--", "--from", "-1"])):
            with self.subTest(argv=argv):
                self.assertEqual(keptab.cli.attached_values(argv, options), joined)
        args = parser.parse_args(keptab.cli.attached_values(
            ["--from", "-0044-03-15", "--to", "-0044-03-20"], options))
        self.assertEqual(args.to - args.first, 5.0)


class EndingTest(unittest.TestCase):
    """run() ends a tool with 1 and nothing on standard error when the
    reader of its output has gone, with 130 on an interrupt, and with the
    status main returns otherwise."""

    def ending(self, body, stdout=subprocess.PIPE):
        script = textwrap.dedent("""\
            import sys
            sys.path.insert(0, %r)
            import keptab.cli
            def main(argv):
            %s
            keptab.cli.run(main)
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


class StandardOutputTest(Scratch):
    """A tool whose standard output is a full device or a closed
    descriptor ends with one line naming standard output and the reason,
    never a traceback; a tool that writes a file with -o needs no
    standard output."""

    def test_full_or_closed(self):
        shutil.copy(os.path.join(EXAMPLES, "mars-from-earth", "datos.dat"), self.directory)
        subprocess.run([tool_support.KEPTAB], cwd=self.directory, check=True, timeout=60)
        elements = ["--observed", "mars", "--observer", "earth", "--from", "2026-01-01",
                    "--days", "3"]
        cases = [("keptab-csv", [], 1), ("keptab-csv", ["--help"], 1),
                 ("keptab-elements", elements + ["-o", "-"], 1),
                 ("keptab-check", [], 3), ("keptab-check", ["--help"], 3),
                 ("keptab-events", [], 1)]
        outputs = [("No space left on device", "/dev/full"), ("Bad file descriptor", None)]
        for reason, device in outputs:
            if device is not None and not os.path.exists(device):
                continue
            for tool, args, status in cases:
                with self.subTest(tool=tool, args=args, output=device or "closed"):
                    stdout = open(device, "w") if device else None

                    def close_stdout():
                        if device is None:
                            os.close(1)
                    try:
                        result = subprocess.run(
                            [sys.executable, os.path.join(TOOLS, tool)] + args,
                            cwd=self.directory, stdout=stdout, stderr=subprocess.PIPE,
                            text=True, timeout=120, preexec_fn=close_stdout)
                    finally:
                        if stdout:
                            stdout.close()
                    self.assertEqual((result.returncode, result.stderr),
                                     (status, "%s: error: cannot write standard output: %s\n"
                                      % (tool, reason)))
        with self.subTest(case="-o FILE with standard output closed"):
            result = subprocess.run(
                [sys.executable, os.path.join(TOOLS, "keptab-csv"), "-o", "out.csv"],
                cwd=self.directory, stderr=subprocess.PIPE, text=True, timeout=120,
                preexec_fn=lambda: os.close(1))
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(self.directory, "out.csv")) as stream:
                self.assertEqual(len(stream.read().splitlines()), 801)


if __name__ == "__main__":
    unittest.main()
