"""The command-line tools, one module each: its arguments, what it writes,
and main(arguments), which keptab.cli.start runs."""
