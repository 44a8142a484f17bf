#!/usr/bin/env python3
"""Fails when a command-line option named in the README, the guides or the manual pages is not
one that `retrace --help` lists (an option renamed or removed without the docs following), or
when an option of `retrace --help` is missing from the manual page retrace.1 (an option added
without its page)."""
import pathlib
import re
import subprocess
import sys

def main() -> int:
    if len(sys.argv) != 3:
        print("usage: check_options.py RETRACE_BINARY SOURCE_DIR", file=sys.stderr)
        return 2
    binary, source = sys.argv[1], pathlib.Path(sys.argv[2])
    help_text = subprocess.run([binary, "--help"], capture_output=True, text=True, check=True).stdout
    known = set(re.findall(r"--[a-z][a-z0-9-]*", help_text))
    documents = [source / "README.md", source / "CONTRIBUTING.md", *sorted((source / "docs").glob("*.md"))]
    missing = []
    unpaged = []
    for document in documents:
        if not document.exists():
            continue
        for number, line in enumerate(document.read_text(encoding="utf-8").splitlines(), 1):
            # Options of retrace are written in backticks or on a command line starting with it.
            if "retrace" not in line and "`--" not in line:
                continue
            for option in re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", line):
                if option in {"--preset", "--build", "--install", "--prefix", "--target", "--test-dir", "--output-on-failure", "--check", "--strict"}:
                    continue  # cmake's, ctest's and the tools' own options
                if option not in known:
                    missing.append(f"{document.relative_to(source)}:{number}: {option}")
    # The manual pages, with roff's escapes taken out: "\-\-frames" is "--frames", and font
    # changes ("\fB", "\fP") go.
    for page in sorted((source / "docs" / "man").glob("*.1")):
        text = re.sub(r"\\f[A-Z]|\\f\(..|\\&", "", page.read_text(encoding="utf-8").replace("\\-", "-"))
        named = set()
        for number, line in enumerate(text.splitlines(), 1):
            if line.startswith('.\\"'):
                continue  # a roff comment
            for option in re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", line):
                named.add(option)
                if option not in known and option != "--strict":  # xm2mxm's own
                    missing.append(f"{page.relative_to(source)}:{number}: {option}")
        if page.name == "retrace.1":
            unpaged = sorted(known - named)
    for entry in missing:
        print(f"not an option of retrace: {entry}")
    for option in unpaged:
        print(f"an option of retrace --help missing from docs/man/retrace.1: {option}")
    return 1 if missing or unpaged else 0

if __name__ == "__main__":
    sys.exit(main())
