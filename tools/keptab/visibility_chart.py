"""keptab-night's visibility chart: the run's nights down the page, the
local time of night across it (noon to noon in the site's longitude
zone), the Sun's twilights shaded, the body's airless altitude in colour
where it stands above the horizon, and its rising, transit and setting as
lines.
"""

import numpy as np

SAMPLES_PER_HOUR = 12
TWILIGHT_SHADES = ((-90.0, -18.0, "#101830"), (-18.0, -12.0, "#27355c"),
                   (-12.0, -6.0, "#4a5f92"), (-6.0, -0.833, "#8ea3cc"), (-0.833, 90.0, "#e9eef6"))


def _hours_of_night(night, tt, noons_ut):
    """Local hours from 12 to 36 (noon to the next noon) of each TT
    instant of the night, NaN where there is none."""
    hours = (night.ut(tt) - noons_ut) * 24.0 + 12.0
    return np.where((hours >= 12.0) & (hours <= 36.0), hours, np.nan)


def _line(hours):
    """A line of hours, broken where it wraps round the chart."""
    hours = np.array(hours, dtype=np.float64)
    jump = np.abs(np.diff(hours)) > 3.0
    hours[1:][jump] = np.nan
    return hours


def draw(night, stream):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import ListedColormap, BoundaryNorm
    from matplotlib.patches import Patch
    from matplotlib.lines import Line2D

    zone = night.site.zone_hours / 24.0
    count = len(night.dates)
    noons_ut = night.dates + 0.5 - zone
    hours = np.arange(12.0, 36.0 + 1e-9, 1.0 / SAMPLES_PER_HOUR)
    ut = noons_ut[:, None] + (hours[None, :] - 12.0) / 24.0
    tt = night.clock.tt_of_ut(ut.ravel())
    sun_alt, _ = night.sun.alt_az(tt)
    body_alt, _ = night.track.alt_az(tt)
    sun_alt, body_alt = sun_alt.reshape(ut.shape), body_alt.reshape(ut.shape)
    rows = np.arange(count)

    figure, axes = plt.subplots(figsize=(8.27, 11.0 if count > 200 else 8.0))
    levels = [edge for low, _, _ in TWILIGHT_SHADES for edge in [low]] + [90.0]
    shades = ListedColormap([colour for _, _, colour in TWILIGHT_SHADES])
    axes.contourf(hours, rows, sun_alt, levels=levels, cmap=shades,
                  norm=BoundaryNorm(levels, shades.N))
    up = np.where(body_alt > 0.0, body_alt, np.nan)
    # The body shows only where the Sun is below the horizon.
    up = np.where(sun_alt < -0.833, up, np.nan)
    mesh = axes.pcolormesh(hours, rows, up, cmap="YlOrRd", vmin=0.0, vmax=max(
        10.0, np.nanmax(up) if np.isfinite(up).any() else 10.0), shading="nearest",
        alpha=0.85, rasterized=True)
    if np.isfinite(up).any():
        contours = axes.contour(hours, rows, np.where(sun_alt < -0.833, body_alt, np.nan),
                                levels=[night.args.altitude], colors="#00bcd4", linewidths=0.8,
                                linestyles="dashed")
        axes.clabel(contours, fmt="%g\u00b0", fontsize=7)
    d = night.day
    # Each event on the night it falls in (noon to noon).
    for values, colour, label in ((d.rise, "#2ca02c", "rising"), (d.transit, "#ffd700", "transit"),
                                  (d.set, "#d62728", "setting")):
        for shift in (0.0, -1.0):
            # A morning event belongs to the night before its date.
            h = _hours_of_night(night, values, noons_ut + shift)
            axes.plot(_line(h), rows + shift, color=colour, linewidth=1.4)
    axes.set_xlim(12.0, 36.0)
    axes.set_ylim(count - 0.5, -0.5)
    ticks = np.arange(12, 37, 2)
    axes.set_xticks(ticks)
    axes.set_xticklabels(["%02d" % (t % 24) for t in ticks])
    import keptab.dates
    dates = [keptab.dates.iso_day(jd) for jd in night.dates]
    months = [i for i, text in enumerate(dates) if text.endswith("-01") or i == 0]
    if len(months) < 3:
        months = list(range(0, count, max(1, count // 8)))
    axes.set_yticks(months)
    axes.set_yticklabels([dates[i] for i in months], fontsize=8)
    axes.set_xlabel("local time, %s (the zone of the site's longitude, %s); the night from "
                    "noon to noon" % (night.site.zone_label(), _longitude(night.site)))
    axes.set_ylabel("date of the evening")
    axes.set_title("%s from %s, %s to %s" % (night.name, night.site.label(), dates[0],
                                             dates[-1]), fontsize=11)
    bar = figure.colorbar(mesh, ax=axes, fraction=0.04, pad=0.02)
    bar.set_label("%s's airless altitude (degrees), the Sun down" % night.name)
    handles = [Patch(color=colour, label=label) for (_, _, colour), label in zip(
        TWILIGHT_SHADES, ("night (Sun below -18\u00b0)", "astronomical twilight",
                          "nautical twilight", "civil twilight", "day"))]
    handles += [Line2D([], [], color=c, label=l) for c, l in (
        ("#2ca02c", "rising"), ("#ffd700", "transit"), ("#d62728", "setting"))]
    handles.append(Line2D([], [], color="#00bcd4", linestyle="dashed",
                          label="%g\u00b0 altitude" % night.args.altitude))
    axes.legend(handles=handles, loc="upper center", bbox_to_anchor=(0.5, -0.07), ncol=3,
                fontsize=8, frameon=False)
    figure.tight_layout()
    figure.savefig(stream, format="png", dpi=110,
                   metadata={"Title": "%s from %s" % (night.name, night.site.label())})
    plt.close(figure)


def _longitude(site):
    return "%.1f\u00b0%s" % (abs(site.lon_deg), "W" if site.lon_deg < 0 else "E")
