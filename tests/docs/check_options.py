#!/usr/bin/env python3
"""Fails when a command-line option named in the README, the guides or the manual pages is not
one that `retrace --help` lists (an option renamed or removed without the docs following),
when an option of `retrace --help` is missing from the manual page retrace.1 (an option
added without its page), and when the README's tables of options and keys do not list
exactly what the help page does."""
import pathlib
import re
import subprocess
import sys

def table_first_cells(readme: str, heading: str) -> list:
    """The first cells of the first table under `## heading`."""
    lines = readme.split("## " + heading + "\n", 1)[1].splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("|"))
    cells = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells.append(line.split("|")[1].strip())
    return cells


def table_problems(help_text: str, readme: str) -> list:
    problems = []
    # Options: every one on the help page (but the help itself) has a row, and no row more.
    listed = {re.match(r"`(--[a-z][a-z0-9-]*)", cell).group(1) for cell in table_first_cells(readme, "Options")}
    offered = set(re.findall(r"^  (?:-\w,)?(--[a-z][a-z0-9-]*)", help_text, re.M)) - {"--help", "--version"}
    for option in sorted(offered - listed):
        problems.append(f"README.md: the Options table has no row for {option}")
    for option in sorted(listed - offered - {"--version"}):
        problems.append(f"README.md: the Options table lists {option}, which --help does not")
    # Keys: the help page's "Keys in the window" against the README's Keys table.
    if "Keys in the window:\n" not in help_text:
        return problems + ["--help does not list the keys ('Keys in the window:')"]
    keys_part = help_text.split("Keys in the window:\n", 1)[1].split("\n\n", 1)[0]
    help_keys = {m.strip() for m in re.findall(r"^  (\S.*?)\s{2,}", keys_part, re.M)}
    readme_keys = set(table_first_cells(readme, "Keys"))
    for key in sorted(help_keys ^ readme_keys):
        problems.append(f"README.md: the key '{key}' is in {'--help' if key in help_keys else 'the Keys table'} only")
    return problems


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
                if option in {"--preset", "--build", "--install", "--prefix", "--target", "--test-dir", "--output-on-failure", "--check", "--strict", "--fix"}:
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
    problems = table_problems(help_text, (source / "README.md").read_text(encoding="utf-8"))
    for problem in problems:
        print(problem)
    return 1 if missing or unpaged or problems else 0

if __name__ == "__main__":
    sys.exit(main())
