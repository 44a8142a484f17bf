#!/usr/bin/env python3
"""Fails when the show's folders stop standing on each other from the floor up, as
docs/ARCHITECTURE.md draws them: a file that includes a header of a folder above its own, or
a folder's library that links one above it (or beside it). The front ends' own floors (output
files, observers, the rest) are checked the same way, by includes."""
import pathlib
import re
import sys

# The show's folders from the floor up; a folder may use its own and any lower tier.
# runner/ is the floor, runner/script/ the roof.
TIERS = [
    ["data"],
    ["runner"],
    ["screen", "music", "render3d", "texgen"],
    ["fx2d"],
    ["scenes"],
    ["runner/script"],
]
TIER = {folder: n for n, folders in enumerate(TIERS) for folder in folders}
# The virtual PC implements the floor's host interface and uses nothing else of the show.
OUTSIDE = {"pc": {"pc", "runner"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LIBRARY = re.compile(r"retrace_folder_library\(\s*(\w+)((?:\s+LINK)?[^)]*)\)", re.S)


def folder_of(path: str) -> str:
    """The show folder a repository path or an include path belongs to."""
    if path.startswith("runner/script/"):
        return "runner/script"
    folder = path.split("/", 1)[0]
    return "data" if folder == "embedded" else folder  # embedded/: headers made from data/


def may_use(user: str, used: str) -> bool:
    if user in OUTSIDE:
        return used in OUTSIDE[user]
    if used == user:
        return True
    return used in TIER and TIER[used] < TIER[user]


# The front ends' own floors (frontends/CMakeLists.txt): the output files at the bottom, the
# observers on them, the rest of frontends/ on both. Files by their path in the repository.
FRONTEND_FLOOR_FILES = {
    "frontends/output_file",
    "frontends/png_writer",
    "frontends/stop_signals",
    "frontends/rgb",
    "frontends/worker_queue",
}


def frontend_floor(path: str) -> int:
    """0: the output files, 1: the observers, 2: the rest of frontends/; -1: not a front end."""
    if not path.startswith("frontends/"):
        return -1
    if path.rsplit(".", 1)[0] in FRONTEND_FLOOR_FILES:
        return 0
    if path.startswith("frontends/observers/"):
        return 1
    return 2


def check_frontend_floors(source: pathlib.Path) -> list:
    wrong = []
    for file in sorted([*source.glob("frontends/**/*.h"), *source.glob("frontends/**/*.cpp")]):
        relative = file.relative_to(source).as_posix()
        floor = frontend_floor(relative)
        if floor == 2:
            continue
        for included in INCLUDE.findall(file.read_text(encoding="utf-8")):
            if frontend_floor(included) > floor:
                wrong.append(f"{relative}: includes {included} (a front-end floor above its own)")
    return wrong


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: check_layers.py SOURCE_DIR", file=sys.stderr)
        return 2
    source = pathlib.Path(sys.argv[1])
    wrong = []
    target_folder = {}
    links = {}
    for folder in [*TIER, *OUTSIDE]:
        directory = source / folder
        for file in sorted([*directory.rglob("*.h"), *directory.rglob("*.cpp")]):
            relative = file.relative_to(source).as_posix()
            if folder_of(relative) != folder:
                continue  # runner/script/ files are checked as their own folder
            for included in INCLUDE.findall(file.read_text(encoding="utf-8")):
                used = folder_of(included)
                if "/" in included and not may_use(folder, used):
                    wrong.append(f"{relative}: includes {included} ({folder} may not use {used})")
        cmake = directory / "CMakeLists.txt"
        if cmake.exists():
            for name, rest in LIBRARY.findall(cmake.read_text(encoding="utf-8")):
                target_folder[name] = folder
                links[name] = rest.split()[1:] if rest.split()[:1] == ["LINK"] else []
    # data/ builds its library by hand.
    target_folder.setdefault("retrace_data", "data")
    for name, linked in links.items():
        for other in linked:
            if other in target_folder and not may_use(target_folder[name], target_folder[other]):
                wrong.append(f"{target_folder[name]}/CMakeLists.txt: {name} links {other}")
    wrong += check_frontend_floors(source)
    for entry in wrong:
        print(entry)
    if not links:
        print("no retrace_folder_library found: the check looks in the wrong place")
        return 1
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
