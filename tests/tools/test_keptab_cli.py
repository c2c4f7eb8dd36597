"""Tests of keptab.cli: the plain decimal number, the DAY argument type
and how run() ends a tool."""

import argparse
import collections
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import textwrap
import time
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
    reader of its output has gone, with 130 on an interrupt, with the
    status of a SystemExit (argparse's --help and usage errors) or the one
    main returns otherwise, and with output_failure and one line when what
    is still buffered cannot be written."""

    def ending(self, body, stdout=subprocess.PIPE, output_failure=1):
        script = textwrap.dedent("""\
            import sys
            sys.path.insert(0, %r)
            sys.argv[0] = "keptab-x"
            import keptab.cli
            def main(argv):
            %s
            keptab.cli.run(main, %d)
            """) % (tool_support.TOOLS, textwrap.indent(textwrap.dedent(body), "    "),
                    output_failure)
        return subprocess.run([sys.executable, "-B", "-c", script, "x"], stdout=stdout,
                              stderr=subprocess.PIPE, timeout=60,
                              env=tool_support.user_environment())

    def test_endings(self):
        result = self.ending("print(argv); return 4")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (4, b"['x']\n", b""))
        result = self.ending("print('usage'); raise SystemExit(2)")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (2, b"usage\n", b""))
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

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_what_is_still_buffered_at_the_end(self):
        # A few lines stay in the buffer until the tool ends, whether main
        # returns or leaves by SystemExit, as argparse's --help does.
        for body in ("print('text'); return 0", "print('text'); raise SystemExit(0)",
                     "print('text'); sys.exit(2)"):
            for output_failure in (1, 3):
                with self.subTest(body=body, output_failure=output_failure), \
                        open("/dev/full", "w") as full:
                    result = self.ending(body, stdout=full, output_failure=output_failure)
                    self.assertEqual((result.returncode, result.stderr),
                                     (output_failure, b"keptab-x: error: cannot write "
                                      b"standard output: No space left on device\n"))


TOOL_NAMES = ("keptab-check", "keptab-csv", "keptab-elements", "keptab-events", "keptab-plot")
# The status of each tool whose standard output cannot be written, and of
# a usage error, where it is not 1 and 2.
OUTPUT_FAILURE = {"keptab-check": 3}
USAGE_ERROR = {"keptab-check": 3}


class StartInterruptTest(Scratch):
    """SIGINT at random moments of a tool's start and of the imports its
    run makes: the tool ends with status 130 (or, before the interpreter
    has installed a handler, by the signal itself), or finishes; never with
    a traceback, and an import the interrupt broke is never reported as a
    missing package. The interpreter's own start before the script's first
    statement (its site module, a .pth file say, or the signal taken at
    "line 0" of the script) is out of the script's reach and not counted."""

    TRIALS = 150

    def trials(self, args, seconds, seed):
        randomly = random.Random(seed)
        env = tool_support.user_environment()
        outcomes = collections.Counter()
        with open(args[0]) as script:
            handled_from = next(number for number, line in enumerate(script, 1)
                                if line.startswith("_signal.signal(_signal.SIGINT"))
        for _ in range(self.TRIALS):
            tool = subprocess.Popen([sys.executable] + args, cwd=self.directory, env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            time.sleep(randomly.uniform(0.0, seconds))
            tool.send_signal(signal.SIGINT)
            _, stderr = tool.communicate(timeout=60)
            stderr = stderr.decode("utf-8", "replace")
            frames = [(path, int(line)) for path, line in
                      re.findall(r'File "([^"]*)", line (\d+)', stderr)]
            ours = [(path, line) for path, line in frames if path.startswith(TOOLS)
                    and not (path == args[0] and line <= handled_from)]
            if stderr.startswith("Fatal Python error: init_") or \
                    stderr == "KeyboardInterrupt\n" or ("Traceback" in stderr and not ours):
                # Before the script's own handler: the interpreter's site
                # module (or a .pth file), its look at argv[0], the
                # script's lines up to the one that installs the handler,
                # with Python's default handler still in place; a bare
                # "KeyboardInterrupt" is the interpreter's too (a script of
                # one sleep gets it as often).
                outcomes["the interpreter's own start"] += 1
                continue
            outcomes[tool.returncode] += 1
            self.assertNotIn("Traceback", stderr)
            self.assertNotIn("missing", stderr)
            self.assertIn(tool.returncode, (0, 130, -signal.SIGINT), stderr)
        # Most trials fall inside the start.
        self.assertGreater(outcomes[130], self.TRIALS // 4, outcomes)

    def test_keptab_csv_on_a_named_table(self):
        directory = self.directory
        with open(os.path.join(EXAMPLES, "mars-from-earth", "datos.dat")) as stream:
            text = stream.read().replace("\n800   days", "\n3   days", 1)
        self.write("datos.dat", text)
        subprocess.run([tool_support.KEPTAB], cwd=directory, check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        self.trials([os.path.join(TOOLS, "keptab-csv"), "NOVU.DAT", "-o", "out.csv"], 0.25, 1)

    def test_keptab_elements_help(self):
        self.trials([os.path.join(TOOLS, "keptab-elements"), "--help"], 0.06, 2)


class StandardOutputTest(Scratch):
    """A tool whose standard output is a full device or a closed
    descriptor ends with one line naming standard output and the reason,
    never a traceback, with LANG unset and set; a tool that writes a file
    with -o needs no standard output."""

    def run_with_output(self, tool, args, device, lang):
        """tool run with standard output on device, or closed for None."""
        stdout = open(device, "w") if device else None

        def close_stdout():
            if device is None:
                os.close(1)
        try:
            return subprocess.run(
                [sys.executable, os.path.join(TOOLS, tool)] + args, cwd=self.directory,
                stdout=stdout, stderr=subprocess.PIPE, text=True, timeout=120,
                preexec_fn=close_stdout, env=tool_support.user_environment(lang=lang))
        finally:
            if stdout:
                stdout.close()

    def test_full_or_closed(self):
        shutil.copy(os.path.join(EXAMPLES, "mars-from-earth", "datos.dat"), self.directory)
        subprocess.run([tool_support.KEPTAB], cwd=self.directory, check=True, timeout=60)
        elements = ["--observed", "mars", "--observer", "earth", "--from", "2026-01-01",
                    "--days", "3"]
        cases = [("keptab-csv", []), ("keptab-elements", elements + ["-o", "-"]),
                 ("keptab-check", []), ("keptab-events", [])]
        cases += [(tool, ["--help"]) for tool in TOOL_NAMES]
        outputs = [("No space left on device", "/dev/full"), ("Bad file descriptor", None)]
        for reason, device in outputs:
            if device is not None and not os.path.exists(device):
                continue
            for tool, args in cases:
                for lang in tool_support.LOCALES:
                    with self.subTest(tool=tool, args=args, output=device or "closed",
                                      lang=lang):
                        result = self.run_with_output(tool, args, device, lang)
                        self.assertEqual((result.returncode, result.stderr),
                                         (OUTPUT_FAILURE.get(tool, 1),
                                          "%s: error: cannot write standard output: %s\n"
                                          % (tool, reason)))
        with self.subTest(case="-o FILE with standard output closed"):
            result = self.run_with_output("keptab-csv", ["-o", "out.csv"], None, None)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(self.directory, "out.csv")) as stream:
                self.assertEqual(len(stream.read().splitlines()), 801)

    def test_usage_errors_and_help_whatever_the_output_and_locale(self):
        # A usage error writes nothing to standard output: a full one
        # changes neither its lines nor its status. --help is the same
        # text in either locale.
        for tool in TOOL_NAMES:
            with self.subTest(tool=tool):
                help_texts = {tool_support.run_tool(tool, "--help", lang=lang).stdout
                              for lang in tool_support.LOCALES}
                self.assertEqual(len(help_texts), 1)
                self.assertIn("usage: " + tool, help_texts.pop())
                piped = tool_support.run_tool(tool, "--no-such-option")
                self.assertEqual(piped.returncode, USAGE_ERROR.get(tool, 2))
                self.assertIn("%s: error: " % tool, piped.stderr)
                self.assertNotIn("Traceback", piped.stderr)
                if not os.path.exists("/dev/full"):
                    continue
                for lang in tool_support.LOCALES:
                    result = self.run_with_output(tool, ["--no-such-option"], "/dev/full", lang)
                    self.assertEqual((result.returncode, result.stderr),
                                     (piped.returncode, piped.stderr), lang)


if __name__ == "__main__":
    unittest.main()
