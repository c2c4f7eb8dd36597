"""Runs keptab-plot as its script does, and before the picture is written
writes where its labels, markers, legends and frames ended up
(keptab.plot.layout.describe) as JSON to the file LAYOUT:

    python3 keptab_plot_layout.py LAYOUT [keptab-plot's arguments]

For the tests of the layout (test_keptab_plot.py); not a test itself.
"""

import json
import sys

import tool_support  # noqa: F401  (puts the tools' package on the path)

import keptab.cli  # noqa: E402
import keptab.commands.plot  # noqa: E402
import keptab.plot.figure  # noqa: E402
import keptab.plot.layout  # noqa: E402

layout_path = sys.argv.pop(1)
place = keptab.plot.figure.place


def place_and_describe(picture):
    place(picture)
    with open(layout_path, "w") as stream:
        json.dump(keptab.plot.layout.describe(picture), stream)


keptab.plot.figure.place = place_and_describe
keptab.cli.run(keptab.commands.plot.main)
