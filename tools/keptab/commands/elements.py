"""keptab-elements: writes a datos.dat for keptab from published elements.

Each body comes from a SOURCE: a planet (the osculating ellipse of the run's
middle day from the planetary theory, or the table of mean elements), a
minor planet's line of the fixed-column one-line orbit export, a comet's
line of the fixed-column comet export, elements given by name, or the
key=value element text that ephemeris services print. The four lines keptab
reads carry the numbers in shortest round-trip form, so keptab reads exactly
the values computed here, each line followed (after its last number, where
keptab's reader ignores the rest of the line) by what it holds and where it
came from; notes that keptab never reads follow the fourth line, among
them the block that names both bodies for the tools (keptab.bodies).

Once the file is written, keptab's own reader (the helper
keptab-read-elements) reads the text and scans the run's days with keptab's 100-step solution of
Kepler's equation; a warning says where that solution cannot follow the
orbit. A note says when the NOVU.DAT beside the file already holds lines.
"""

import argparse
import math
import os
import re
import sys


import keptab.bodies
import keptab.cli
import keptab.dates
import keptab.days
import keptab.files
import keptab.planets
import keptab.sky
import keptab.sources

PROG = "keptab-elements"
INT32_MAX = 2 ** 31 - 1


def number_text(value):
    """The shortest decimal text that reads back as exactly this binary64."""
    return repr(float(value))


def source(text):
    """argparse type of a SOURCE: checks its form; the files are read later."""
    try:
        found = keptab.sources.source(text)
    except keptab.sources.SourceError as error:
        raise argparse.ArgumentTypeError(str(error))
    found.text = text
    return found


def source_file(text):
    """The file a SOURCE reads (mpcorb:FILE:KEY, comet:FILE:KEY,
    elements:FILE), or None."""
    kind, colon, rest = text.partition(":")
    if colon and kind in ("mpcorb", "comet"):
        return rest.rpartition(":")[0]
    if colon and kind == "elements":
        return rest
    return None


def magnitude(text):
    try:
        return keptab.sky.parse_magnitude(text)
    except keptab.sky.MagnitudeError as error:
        raise argparse.ArgumentTypeError(str(error))


def day_count(text):
    if not re.fullmatch(r"\+?\d+", text.strip()) or not 1 <= int(text) <= INT32_MAX:
        raise argparse.ArgumentTypeError("%r is not a number of days from 1 to %d"
                                         % (text, INT32_MAX))
    return int(text)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Write the element file datos.dat that keptab reads: the "
                    "elements of the observed body and of the observer, the first "
                    "day and the number of days. Each line is annotated after its "
                    "numbers with what it holds and where it came from.",
        epilog="SOURCE is a planet (mercury, venus, earth for the Earth-Moon "
               "barycentre, mars, jupiter, saturn, uranus, neptune, pluto: the "
               "osculating ellipse of the run's middle day from the planetary theory, "
               "or with --planets mean the mean elements of the first day, valid "
               "1800-2050); mpcorb:FILE:KEY, the "
               "line of a minor-planet orbit file whose packed designation or name "
               "is KEY; comet:FILE:KEY, the line of a comet orbit file whose "
               "designation or name is KEY; elements:FILE, key=value element text "
               "(EC= QR= TP= OM= W= IN= A= MA= EPOCH=); or "
               "a=AU,e=E,incl=DEG,argperi=DEG,node=DEG,m0=DEG,epoch=DAY[,mass=SUNS] "
               "(q=AU,tp=DAY in place of a, m0 and epoch). DAY is a calendar date "
               "(2025-10-02, 2025-10-02T06:00), a JD (2460950.5) or an MJD "
               "(MJD60950), on the time scale of the elements (TT). Exit status 0 "
               "when the file is written, 1 when a source cannot give elements or "
               "the file cannot be written, 2 for a wrong option.")
    parser.add_argument("--observed", required=True, type=source, metavar="SOURCE",
                        help="the body whose positions keptab tabulates")
    parser.add_argument("--observer", required=True, type=source, metavar="SOURCE",
                        help="the body it is seen from (earth for the Earth)")
    parser.add_argument("--from", dest="first_day", required=True, type=keptab.cli.day,
                        metavar="DAY", help="the first day to tabulate")
    span = parser.add_mutually_exclusive_group(required=True)
    span.add_argument("--days", type=day_count, metavar="N", help="the number of days")
    span.add_argument("--to", dest="last_day", type=keptab.cli.day, metavar="DAY",
                      help="the last day to tabulate (the days run from --from in steps "
                           "of one day up to this one)")
    parser.add_argument("--planets", choices=keptab.sources.PLANET_MODES,
                        default="osculating",
                        help="a planet's elements: the osculating ellipse of the run's "
                             "middle day from the planetary theory (default), or the "
                             "published mean elements of the first day")
    parser.add_argument("--magnitude", type=magnitude, metavar="H=..,G=..|H=..,K=..",
                        help="the observed body's magnitude parameters, recorded for the "
                             "tools in place of those of its source: H and G of a minor "
                             "planet, H and K of a comet (m = H + 5 log delta + 2.5 K log r)")
    parser.add_argument("-o", "--output", default="datos.dat", metavar="FILE",
                        help="the file to write (default: datos.dat; - for standard "
                             "output); an existing one is replaced")
    args = parser.parse_args(keptab.cli.attached_values(argv, ("--from", "--to")))
    if args.last_day is not None:
        if args.last_day < args.first_day:
            parser.error("--to %s is before --from %s"
                         % (keptab.dates.iso_date(args.last_day),
                            keptab.dates.iso_date(args.first_day)))
        count = math.floor(args.last_day - args.first_day) + 1
        if count > INT32_MAX:
            parser.error("--from to --to spans more than %d days" % INT32_MAX)
        args.days = count
    last_day = args.first_day + (args.days - 1)
    if not abs(last_day) <= keptab.dates.LARGEST_DAY:
        parser.error("the last day, %r, is too far from any calendar date (beyond JD %g)"
                     % (last_day, keptab.dates.LARGEST_DAY))
    return args


# --- the file ----------------------------------------------------------------

def annotated(numbers, note):
    return " ".join(numbers) + "   " + note


def clean(text):
    """Text for a comment: printable ASCII on one line."""
    return "".join(c if " " <= c <= "~" else "?" for c in text)


def element_file(observed, observer, first_day, count, command):
    last_day = keptab.days.run_day(first_day, count - 1)
    lines = [
        annotated(map(number_text, observed.row()),
                  clean("observed %s: a e incl argperi node m0 epoch mass, from the %s"
                        % (observed.name, observed.origin))),
        annotated(map(number_text, observer.row()),
                  clean("observer %s: a e incl argperi node m0 epoch mass, from the %s"
                        % (observer.name, observer.origin))),
        annotated([number_text(first_day)],
                  "first day, %s TT" % keptab.dates.iso_date(first_day)),
        annotated([str(count)], "days, to %s TT" % keptab.dates.iso_date(last_day)),
        "",
        "Nothing below the fourth line is read. Written by: %s" % clean(command),
        "",
    ]
    lines += keptab.bodies.annotation_lines(
        *((body.name, body.origin, getattr(body, "magnitude", None))
          for body in (observed, observer)))
    lines.append("")
    units = (("a", "AU"), ("e", ""), ("incl", "deg"), ("argperi", "deg"), ("node", "deg"),
             ("m0", "deg"), ("epoch", "JD"), ("mass", "solar masses"))
    for body in (observed, observer):
        lines.append(clean(body.name))
        for name, unit in units:
            value = body.values[name]
            extra = " (%s)" % keptab.dates.iso_date(value) if name == "epoch" else ""
            if name == "mass" and value > 0.0:
                extra = " (1/%.10g of the Sun)" % (1.0 / value)
            lines.append(("  %-8s %s %s%s" % (name, number_text(value), unit, extra)).rstrip())
    lines += ["", "The days are those of the elements (TT); UT differs by about a minute."]
    return "\n".join(lines) + "\n"


def write_output(path, text, inputs=()):
    if path == "-":
        sys.stdout.write(text)
        sys.stdout.flush()
        return
    # keptab.files keeps the replaced file's mode, owner and links, and
    # refuses to write over a file named as a source.
    keptab.files.replace_file(path, lambda stream: stream.write(text.encode("ascii")),
                              inputs=inputs)


def main(argv):
    args = parse_arguments(argv)
    theory = args.planets == "osculating" and (args.observed.is_planet or
                                               args.observer.is_planet)
    if theory and keptab.planets.MISSING:
        keptab.cli.hand_over_unless_importable(("numpy", "ephem", "erfa"))
        keptab.cli.error(PROG, "the planets' osculating elements need %s; --planets mean "
                         "needs none of them" % keptab.planets.MISSING)
        return 1
    try:
        observed = args.observed.load(args.first_day, args.days, args.planets)
        observer = args.observer.load(args.first_day, args.days, args.planets)
    except keptab.sources.SourceError as error:
        keptab.cli.error(PROG, error)
        return 1
    planets = [s.planet for s in (args.observed, args.observer) if s.is_planet]
    last_day = args.first_day + (args.days - 1)
    untabulated = placing_fault(observed, observer, args.first_day, last_day)
    if untabulated:
        keptab.cli.error(PROG, untabulated)
        return 1
    if planets and args.planets == "mean":
        if not keptab.sources.in_planet_table(args.first_day):
            keptab.cli.warn(PROG, "the planet table holds for 1800-2050; its elements for %s "
                            "are an extrapolation" % keptab.dates.iso_day(args.first_day))
        elif not keptab.sources.in_planet_table(last_day):
            keptab.cli.warn(PROG, "the planet table holds for 1800-2050; the run goes on to "
                            "%s, beyond it" % keptab.dates.iso_day(last_day))
    if observed.row() == observer.row():
        keptab.cli.warn(PROG, "the observed body and the observer have the same elements")
    if args.magnitude is not None:
        observed.magnitude = args.magnitude
    command = " ".join([PROG] + [quoted(a) for a in argv])
    text = element_file(observed, observer, args.first_day, args.days, command)
    table = table_note(args.output, args.days)
    try:
        inputs = [name for name in (source_file(args.observed.text),
                                    source_file(args.observer.text)) if name]
        write_output(args.output, text, inputs)
    except keptab.files.FileError as error:
        keptab.cli.error(PROG, error)
        return 1
    if planets:
        print("%s: %s" % (PROG, drift_note(planets, args.days, args.planets,
                                           run_drifts(args, observed, observer))),
              file=sys.stderr)
    # The file as written, read by keptab's reader, which scans the days.
    try:
        found = keptab.bodies.read_text_with_keptabs_reader(text)
    except keptab.bodies.BodiesError as error:
        keptab.cli.warn(PROG, "keptab's reader cannot check the run's days: %s" % error)
    else:
        for kepler in kepler_warnings(found):
            keptab.cli.warn(PROG, kepler)
    if table:
        print("%s: note: %s" % (PROG, table), file=sys.stderr)
    return 0


def run_drifts(args, observed, observer):
    """{planet: arcsec} how far the osculating ellipses of this run stray
    from the theory over its own days (keptab.planets.run_drift): the
    observed planet seen from the observer, an observer planet (and the
    Earth-Moon barycentre observed) from the Sun; None for mean elements."""
    if args.planets != "osculating":
        return None
    drifts = {}
    if args.observed.is_planet:
        key = args.observed.planet
        if key == "earth":
            drifts[key] = keptab.planets.run_drift(key, observed.values, args.first_day,
                                                   args.days)
        else:
            drifts[key] = keptab.planets.run_drift(
                key, observed.values, args.first_day, args.days, observer.values,
                args.observer.planet if args.observer.is_planet else None)
    if args.observer.is_planet and args.observer.planet not in drifts:
        drifts[args.observer.planet] = keptab.planets.run_drift(
            args.observer.planet, observer.values, args.first_day, args.days)
    drifts = {key: value for key, value in drifts.items() if value is not None}
    return drifts or None


def placing_fault(observed, observer, first_day, last_day):
    """One line when keptab cannot place a body on its ellipse over the run
    (keptab.twobody.placing_fault: 1 + mass not positive, an a so small or
    so large that the mean motion or the distances are no finite number):
    its every row would be nan or asterisks (with 1 + mass of 0, the body
    standing still). None otherwise."""
    import keptab.twobody
    for role, body in (("observed body", observed), ("observer", observer)):
        fault = keptab.twobody.placing_fault(body.values, (first_day, last_day))
        if fault:
            # 1 + mass of 0 stops the body: keptab prints it standing still.
            rows = ("it would stand still in every row" if 1.0 + body.values["mass"] == 0.0
                    else "its rows would be nan or asterisks")
            return ("%s: keptab cannot place the %s on an ellipse (%s); %s"
                    % (clean(body.name), role, fault, rows))
    return None


def drift_note(planets, days, mode, measured=None):
    """One line: how far the run's planets stray from the planetary theory
    over its days: measured on the run's own days where measured gives
    them, else from the tables of keptab.planets."""
    shown = list(dict.fromkeys(key for key in planets if key != "earth")) or ["earth"]
    if mode != "mean" and measured and all(key in measured for key in shown):
        return measured_note(shown, days, measured)
    names = [("the " if key == "earth" else "") + keptab.sources.PLANETS[key][0]
             for key in shown]
    # Mean elements: the worst of runs of one year, or of ten, from 1800 to 2050.
    years = 1 if days <= 366 else 10
    mean = [keptab.planets.MEAN_ACCURACY[key][0 if years == 1 else 1] for key in shown]
    mean_text = "%s over %s runs in 1800-2050" % (
        figures_text(names, mean), "one-year" if years == 1 else "ten-year")
    if mode == "mean":
        return "the mean elements stray from the planetary theory by up to %s (measured)" \
            % mean_text
    drifts = [keptab.planets.expected_drift(key, days) for key in shown]
    figures = [arcsec for arcsec, _ in drifts]
    length = drifts[0][1]
    if length is None:
        note = ("the osculating ellipses stray from the planetary theory by more than %s "
                "over these %d days (measured for %d-day runs)"
                % (figures_text(names, figures), days, keptab.planets.DRIFT_RUN_DAYS[-1]))
    else:
        note = ("the osculating ellipses stray from the planetary theory by up to %s over "
                "these %d days (measured for %d-day runs centred in 1900-2100)"
                % (figures_text(names, figures), days, length))
    if days <= keptab.planets.DRIFT_RUN_DAYS[-1] and max(mean) < max(figures):
        note += "; --planets mean: up to %s" % mean_text
    return note


def measured_note(shown, days, measured):
    """The drift line from the run's own days, with the theory's own
    distance from the sky where it is the larger, and the mean elements
    where they do better."""
    names = [("the " if key == "earth" else "") + keptab.sources.PLANETS[key][0]
             for key in shown]
    figures = [float("%.2g" % measured[key]) for key in shown]
    note = ("the osculating ellipses stray from the planetary theory by up to %s over these "
            "%d days (measured on them)" % (figures_text(names, figures), days))
    theory = [(name, keptab.planets.THEORY_ERROR[key]) for key, name in zip(shown, names)
              if keptab.planets.THEORY_ERROR[key] > measured[key]]
    if theory:
        note += "; the theory itself stands up to %s from JPL's DE405 over %s, more outside" % (
            figures_text([n for n, _ in theory], [e for _, e in theory]),
            keptab.planets.THEORY_ERROR_YEARS)
    years = 1 if days <= 366 else 10
    mean = [keptab.planets.MEAN_ACCURACY[key][0 if years == 1 else 1] for key in shown]
    if days <= keptab.planets.DRIFT_RUN_DAYS[-1] and max(mean) < max(figures):
        note += "; --planets mean: up to %s over %s runs in 1800-2050" % (
            figures_text(names, mean), "one-year" if years == 1 else "ten-year")
    return note


def figures_text(names, figures):
    """"0.8 arcsec for Mars" or "0.1 arcsec for Jupiter, 0.8 for Mars"."""
    parts = ["%g for %s" % (figure, name) for name, figure in zip(names, figures)]
    parts[0] = parts[0].replace(" for ", " arcsec for ", 1)
    return ", ".join(parts)
def angle_text(arcsec):
    """An angle in the largest unit that keeps it 1 or more once rounded."""
    if round(arcsec / 60.0, 1) >= 60.0:
        return "%.1f degrees" % (arcsec / 3600.0)
    if round(arcsec, 1) >= 60.0:
        return "%.1f arcmin" % (arcsec / 60.0)
    return "%.1f arcsec" % arcsec


def kepler_warnings(found):
    """The lines that say where keptab's 100-step Kepler solution leaves
    the rows more than 1 arcsec off, seen from the observer; where they
    are not, but a body is off by more than that seen from the Sun (its
    distances and phase then are), a line for that body."""
    kepler = found.get("kepler", {})
    seen = kepler.get("seen_from_observer", {})
    if seen.get("scanned") and seen["days_above"]:
        return ["keptab's fixed 100-step solution of Kepler's equation cannot follow this orbit "
                "on %s: its rows stand up to %s from the ellipse, seen from the observer (on "
                "%s); those days need a converged solver"
                % (days_text(seen), angle_text(float(seen["largest_arcsec"])),
                   keptab.dates.iso_day(float(seen["day"])))]
    lines = []
    # What a body off its ellipse moves in a row whose place on the sky
    # holds: the observer's place also turns its direction to the Sun.
    for role, body, off in (("observed", "the observed body", "distances and phase angle"),
                            ("observer", "the observer",
                             "distances, elongation and phase angle")):
        scan = kepler.get(role, {})
        if scan.get("scanned") and scan["days_above"]:
            lines.append("keptab's fixed 100-step solution of Kepler's equation cannot follow "
                         "the orbit of %s on %s: it places %s up to %s from its ellipse, seen "
                         "from the Sun (on %s); the rows' places on the sky stay within 1 "
                         "arcsec, but their %s on those days need a converged solver"
                         % (body, days_text(scan), body,
                            angle_text(60.0 * float(scan["largest_arcmin"])),
                            keptab.dates.iso_day(float(scan["day"])), off))
    return lines


def days_text(scan):
    """"12 of the 120 days, 2020-06-01 to 2020-06-12"."""
    return "%d of the %d days, %s to %s" % (
        scan["days_above"], scan["days"], keptab.dates.iso_day(float(scan["first_day_above"])),
        keptab.dates.iso_day(float(scan["last_day_above"])))


def table_note(output, count):
    """One line when the NOVU.DAT beside the output already holds lines."""
    import keptab.table
    if output == "-":
        return None
    # keptab appends to the NOVU.DAT of the directory it runs in, where
    # datos.dat is (a link to the file included).
    table = os.path.join(os.path.dirname(output), "NOVU.DAT")
    held = keptab.table.line_count(table)
    if not held:
        return None
    return ("%s already holds %d line%s; keptab's run will append its %d to them"
            % (table, held, "" if held == 1 else "s", count))


def quoted(arg):
    return arg if re.fullmatch(r"[\w@%+=:,./-]+", arg) else "'%s'" % arg.replace("'", "'\\''")
