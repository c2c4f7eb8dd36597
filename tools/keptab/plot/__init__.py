"""keptab-plot's picture of one run of keptab's table, a module a job:

    run       the first reading of the table: the run drawn, held whole
              while it is short, gathered as it goes by when it is long
    stream    what a long run's reading keeps: the extremes of its curves
              per bucket of rows, the turns of its series, the cells of its
              track and the hours it covers
    decimate  the rows drawn of a curve held whole
    views     the run drawn as the picture asks for it: one protocol, held
              whole or read block by block
    track     the track on the sky: its place on the circle of hours, its
              dated rows, its drawing as lines or as cells
    ticks     the calendar and hour ticks of the axes
    shading   the days keptab's fixed-step Kepler solution cannot follow
    marks     the events each panel marks, and their labels' text
    labels    labels placed clear of one another, of markers and curves
    panels    the panels: the sky track and the curves against the date
    figure    the picture: its panels drawn, its markers, legends and
              labels placed
    layout    where the labels, markers, legends and frames ended up

The command, keptab.commands.plot, reads the options, refuses what it must
and writes the picture; nothing here reads the command line or writes.
"""
