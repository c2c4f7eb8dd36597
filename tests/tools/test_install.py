"""End-to-end tests of the install: the installed tree and the tools run
from it, keptab-check finding its helper there, an install with other data
and helper directories moved whole to another place, and the manual pages.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

from tool_support import SOURCE, install, run_tool, without_place_note


class InstallTest(unittest.TestCase):
    """cmake --install lays out the program, the tools, their reader, the
    manual and the examples, and the installed tools run from there."""

    def test_installed_tree(self):
        prefix = tempfile.mkdtemp(prefix="keptab-install-")
        self.addCleanup(shutil.rmtree, prefix)
        install(prefix)
        expected = ["bin/keptab", "bin/keptab-plot", "bin/keptab-csv", "bin/keptab-elements",
                    "bin/keptab-events", "share/keptab/keptab/events.py",
                    "share/man/man1/keptab-events.1",
                    "share/keptab/keptab/table.py", "share/keptab/keptab/dates.py",
                    "share/keptab/keptab/cli.py", "share/keptab/keptab/sources.py",
                    "share/man/man1/keptab.1", "share/man/man1/keptab-elements.1",
                    "share/man/man1/keptab-plot.1", "share/man/man1/keptab-csv.1"]
        expected += ["share/doc/keptab/examples/%s/%s" % (example, name)
                     for example in ("mars-from-earth", "venus-from-earth",
                                     "jupiter-from-earth", "halley-1986", "ceres-2025",
                                     "encke-2023")
                     for name in ("datos.dat", "README.md")]
        for name in expected:
            self.assertTrue(os.path.isfile(os.path.join(prefix, name)), name)
        for program in ("bin/keptab", "bin/keptab-plot", "bin/keptab-csv",
                        "bin/keptab-elements", "bin/keptab-events"):
            self.assertTrue(os.access(os.path.join(prefix, program), os.X_OK), program)

        # Run the installed program on an installed example, then the
        # installed tools by their own first line, from another directory.
        work = os.path.join(prefix, "work")
        os.mkdir(work)
        shutil.copy(os.path.join(prefix, "share/doc/keptab/examples/venus-from-earth/datos.dat"),
                    work)
        subprocess.run([os.path.join(prefix, "bin/keptab")], cwd=work, check=True, timeout=60)
        result = run_tool(None, "--observed", "venus", "--observer", "earth", "--from",
                          "2000-01-01T12:00", "--days", "731", cwd=work,
                          program=os.path.join(prefix, "bin/keptab-elements"))
        self.assertEqual(result.returncode, 0, result.stderr)
        subprocess.run([os.path.join(prefix, "bin/keptab")], cwd=work, check=True, timeout=60)
        result = run_tool(None, "NOVU.DAT", cwd=work,
                          program=os.path.join(prefix, "bin/keptab-csv"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(result.stdout.splitlines()), 1 + 2 * 731)
        result = run_tool(None, "NOVU.DAT", cwd=work,
                          program=os.path.join(prefix, "bin/keptab-plot"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(work, "NOVU.png")))
        result = run_tool(None, "--run", "1", cwd=work,
                          program=os.path.join(prefix, "bin/keptab-events"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("inferior conjunction in longitude", result.stdout)

        # The manual names the examples where this install put them.
        with open(os.path.join(prefix, "share/man/man1/keptab.1")) as stream:
            manual = stream.read().replace("\\-", "-")
        self.assertIn("cp %s/share/doc/keptab/examples/mars-from-earth/datos.dat ." % prefix,
                      manual)
        self.assertNotIn("@KEPTAB_", manual)



class CheckInstallTest(unittest.TestCase):
    """The installed keptab-check finds its helper and keptab in the
    installed tree by itself, and its manual page is there."""

    def test_installed_check(self):
        prefix = tempfile.mkdtemp(prefix="keptab-install-")
        self.addCleanup(shutil.rmtree, prefix)
        install(prefix)
        for name in ("bin/keptab-check", "libexec/keptab/keptab-read-elements",
                     "share/keptab/keptab/dates.py", "share/man/man1/keptab-check.1"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, name)), name)
        work = os.path.join(prefix, "work")
        os.mkdir(work)
        shutil.copy(os.path.join(prefix, "share/doc/keptab/examples/halley-1986/datos.dat"),
                    work)
        env = {k: v for k, v in os.environ.items()
               if k not in ("KEPTAB", "KEPTAB_READ_ELEMENTS")}
        env["PATH"] = "/usr/bin:/bin"
        check = os.path.join(prefix, "bin/keptab-check")
        result = run_tool(None, cwd=work, env=env, program=check)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("up to 53.8 arcmin", result.stdout)
        os.remove(os.path.join(work, "datos.dat"))
        result = run_tool(None, cwd=work, env=env, program=check)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn("    open: No such file or directory", result.stdout)



class InstallDirsTest(unittest.TestCase):
    """A tree configured with its own CMAKE_INSTALL_DATADIR and
    CMAKE_INSTALL_LIBEXECDIR installs the tools so that they find their
    modules and keptab-check its helper there, with nothing in the
    environment to help, also after the installed tree is moved."""

    def test_other_install_directories(self):
        scratch = tempfile.mkdtemp(prefix="keptab-install-dirs-")
        self.addCleanup(shutil.rmtree, scratch)
        cmake = os.environ.get("CMAKE_COMMAND", "cmake")
        build, prefix = os.path.join(scratch, "build"), os.path.join(scratch, "prefix")
        for command in ([cmake, "-S", SOURCE, "-B", build, "-DKEPTAB_TESTS=OFF",
                         "-DCMAKE_INSTALL_DATADIR=data", "-DCMAKE_INSTALL_LIBEXECDIR=lib"],
                        [cmake, "--build", build, "--parallel", "4"]):
            result = subprocess.run(command, capture_output=True, text=True, timeout=600)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        install(prefix, build)
        for name in ("data/keptab/keptab/cli.py", "data/keptab/keptab/dates.py",
                     "lib/keptab/keptab-read-elements", "bin/keptab-check"):
            self.assertTrue(os.path.isfile(os.path.join(prefix, name)), name)
        self.assertFalse(os.path.exists(os.path.join(prefix, "share", "keptab")))
        self.assertFalse(os.path.exists(os.path.join(prefix, "libexec")))
        with open(os.path.join(prefix, "share/man/man1/keptab-check.1")) as stream:
            self.assertIn(os.path.join(prefix, "lib/keptab"), stream.read().replace("\\-", "-"))

        moved = os.path.join(scratch, "moved")
        os.rename(prefix, moved)
        work = os.path.join(scratch, "work")
        os.mkdir(work)
        env = {k: v for k, v in os.environ.items()
               if k not in ("KEPTAB", "KEPTAB_READ_ELEMENTS", "PYTHONPATH")}
        env["PATH"] = "/usr/bin:/bin"
        tool = lambda name, *args: run_tool(None, *args, cwd=work, env=env,
                                            program=os.path.join(moved, "bin", name))
        result = tool("keptab-elements", "--observed", "mars", "--observer", "earth",
                      "--from", "2025-10-02", "--days", "3")
        # The installed modules give the osculating planets and their drift.
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stderr.startswith(
            "keptab-elements: the osculating ellipses stray from the planetary theory by up "
            "to 0.0063 arcsec for Mars over these 3 days"), result.stderr)
        result = tool("keptab-check")
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertIn("The run will add 3 lines", result.stdout)
        subprocess.run([os.path.join(moved, "bin", "keptab")], cwd=work, check=True,
                       timeout=60)
        result = tool("keptab-csv", "NOVU.DAT")
        self.assertEqual((result.returncode, without_place_note(result.stderr)), (0, ""))
        self.assertEqual(len(result.stdout.splitlines()), 4)


class ManualTest(unittest.TestCase):

    def test_manuals_format_without_warnings(self):
        # The pages as the build fills them in, every one that is installed.
        manuals = os.path.join(os.environ["KEPTAB_BUILD_DIR"], "doc")
        pages = sorted(name for name in os.listdir(manuals) if name.endswith(".1"))
        self.assertEqual(pages, ["keptab-check.1", "keptab-csv.1", "keptab-elements.1",
                                 "keptab-events.1", "keptab-night.1", "keptab-plot.1", "keptab.1"])
        for page in pages:
            with self.subTest(page=page):
                result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z",
                                         os.path.join(manuals, page)],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, ""))


if __name__ == "__main__":
    unittest.main()
