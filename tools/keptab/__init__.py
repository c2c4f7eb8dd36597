"""keptab's tools as a package: reading the tables keptab writes, and what
the command-line tools compute from them.

What a user calls, each in the module of its job:

    keptab.table.read_table(path)      a NOVU.DAT table as numpy columns
    keptab.table.TableReader(path)     the same, block by block
    keptab.dates.parse_day(text)       a date, JD or MJD as the JD
    keptab.dates.iso_date(jd)          a JD as an ISO 8601 date
    keptab.events.find_events(table)   the events of one run
    keptab.sky.apparent_magnitude(...) the brightness of the observed body
    keptab.sky.constellation(...)      the IAU constellation of a place

Importing the package does nothing but define it; each module imports the
libraries it needs (numpy, skyfield, ...) itself. keptab.commands holds
the tools' main functions, which the scripts keptab-check, keptab-csv,
keptab-elements, keptab-events and keptab-plot start.
"""
