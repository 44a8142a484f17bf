#!/usr/bin/env python3
"""Fails when a command-line option named in the README or the guides is not one that
`retrace --help` lists (an option renamed or removed without the docs following)."""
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
    for document in documents:
        if not document.exists():
            continue
        for number, line in enumerate(document.read_text(encoding="utf-8").splitlines(), 1):
            # Options of retrace are written in backticks or on a command line starting with it.
            if "retrace" not in line and "`--" not in line:
                continue
            for option in re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", line):
                if option in {"--preset", "--build", "--target", "--test-dir", "--output-on-failure", "--check", "--strict"}:
                    continue  # cmake's, ctest's and the tools' own options
                if option not in known:
                    missing.append(f"{document.relative_to(source)}:{number}: {option}")
    for entry in missing:
        print(f"not an option of retrace: {entry}")
    return 1 if missing else 0

if __name__ == "__main__":
    sys.exit(main())
