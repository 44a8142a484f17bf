#!/usr/bin/env python3
"""Fails when the show's folders stop standing on each other from the floor up, as
docs/ARCHITECTURE.md draws them: a file that includes a header of a folder above its own, or
a folder's library that links one above it (or beside it). The front ends' own floors, a
folder each (files, sound and observers, session, viewer, the platforms), are checked the same
way, by their folders' includes and libraries."""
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
# The virtual PC implements the floor's host interface and uses nothing else of the show. The
# module tools (the converter, the checker) read the module format's layout from the music's
# headers and stand on nothing else: the build runs them before the show's libraries exist.
OUTSIDE = {"pc": {"pc", "runner"}, "module_tools": {"module_tools", "runner", "music"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
KEYWORDS = {"LINK", "BROWSER_WITHOUT"}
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


# The front ends' floors from the bottom up, a folder each (frontends/CMakeLists.txt): a
# folder's files include headers of their own folder and of the floors below only, and a
# floor's library links only libraries of lower floors. No front-end file stands at the root.
FRONTEND_FLOORS = [
    ["files"],
    ["sound", "observers"],
    ["session"],
    ["viewer"],
    ["headless", "sdl", "web"],
]
FRONTEND_FLOOR = {f"frontends/{folder}": n for n, folders in enumerate(FRONTEND_FLOORS) for folder in folders}


def frontend_folder(path: str) -> str:
    """The front-end floor folder a repository path or an include path belongs to ("" if none)."""
    parts = path.split("/")
    if parts[0] != "frontends":
        return ""
    return "/".join(parts[:2]) if len(parts) > 2 else "frontends"


def check_frontend_floors(source: pathlib.Path) -> list:
    wrong = []
    for file in sorted([*source.glob("frontends/**/*.h"), *source.glob("frontends/**/*.cpp")]):
        relative = file.relative_to(source).as_posix()
        folder = frontend_folder(relative)
        if folder not in FRONTEND_FLOOR:
            wrong.append(f"{relative}: not in a folder of the front ends' floors")
            continue
        for included in INCLUDE.findall(file.read_text(encoding="utf-8")):
            used = frontend_folder(included)
            if not used or used == folder:
                continue
            if used not in FRONTEND_FLOOR or FRONTEND_FLOOR[used] >= FRONTEND_FLOOR[folder]:
                wrong.append(f"{relative}: includes {included} ({folder} may not use {used})")
    return wrong


def library_links(cmake: pathlib.Path) -> dict:
    """The retrace_folder_library calls of a CMakeLists.txt: each library and what it links."""
    found = {}
    for name, rest in LIBRARY.findall(cmake.read_text(encoding="utf-8")):
        words = rest.split()
        linked = []
        if words[:1] == ["LINK"]:
            for word in words[1:]:
                if word in KEYWORDS:  # the next argument of the call
                    break
                linked.append(word)
        found[name] = linked
    return found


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
            for name, linked in library_links(cmake).items():
                target_folder[name] = folder
                links[name] = linked
    # data/ builds its library by hand.
    target_folder.setdefault("retrace_data", "data")
    for name, linked in links.items():
        for other in linked:
            if other in target_folder and not may_use(target_folder[name], target_folder[other]):
                wrong.append(f"{target_folder[name]}/CMakeLists.txt: {name} links {other}")
    wrong += check_frontend_floors(source)
    # The front ends' libraries link only lower floors (and the show, the PC, the tools).
    frontend_links = {}
    for folder in FRONTEND_FLOOR:
        cmake = source / folder / "CMakeLists.txt"
        if not cmake.exists():
            wrong.append(f"{folder}: no CMakeLists.txt (each floor is built from its folder)")
            continue
        for name, linked in library_links(cmake).items():
            frontend_links[name] = (folder, linked)
    for name, (folder, linked) in frontend_links.items():
        for other in linked:
            if other in frontend_links and FRONTEND_FLOOR[frontend_links[other][0]] >= FRONTEND_FLOOR[folder]:
                wrong.append(f"{folder}/CMakeLists.txt: {name} links {other} (a floor not below its own)")
    for entry in wrong:
        print(entry)
    if not links:
        print("no retrace_folder_library found: the check looks in the wrong place")
        return 1
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
