"""Text from files as the tools show it: the names of an element file, a
table's path, reach a terminal, a CSV file or a picture without a control
character, and a CSV cell of text never as a spreadsheet formula.

Each control character, C0 (U+0000 to U+001F), DEL (U+007F) or C1 (U+0080
to U+009F), is written as a visible escape, \\x1b for ESC: "ESC ] 0 ; ...
BEL", which retitles a terminal, and "ESC [ 2 J", which clears it, are
shown as text. Every tool escapes in the same way, through visible().
"""

import re

_CONTROL = re.compile("[\x00-\x1f\x7f-\x9f]")
_CONTROL_BUT_LINE_FEED = re.compile("[\x00-\x09\x0b-\x1f\x7f-\x9f]")

# What a spreadsheet takes for the start of a formula (OWASP's CSV
# injection guidance): a cell of text that begins so is given a leading '.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def _escape(match):
    return "\\x%02x" % ord(match.group())


def visible(text):
    """text with each control character written as \\xHH."""
    return _CONTROL.sub(_escape, text)


def visible_lines(text):
    """Lines of text, ended by line feeds, each as visible() writes it."""
    return _CONTROL_BUT_LINE_FEED.sub(_escape, text)


def spreadsheet_text(text):
    """A text as a CSV cell that a spreadsheet shows as the text: visible(),
    and a text that begins as a formula (=, +, -, @, tab, carriage return)
    after a single quote and in double quotes. Quoted as CSV quotes, when
    needed."""
    shown = visible(text)
    formula = text.startswith(FORMULA_STARTS)
    if formula:
        shown = "'" + shown
    if formula or any(c in shown for c in ',"'):
        shown = '"%s"' % shown.replace('"', '""')
    return shown
