#!/usr/bin/env python3
"""Which members of a stack of archives win: give the archives in the order the
game loads them, and this lists every name that more than one of them holds,
the archive whose copy is used (the last one loaded) and those it overrides.

    python3 load_order.py base.viv patch1.viv mods/cars.viv
    python3 load_order.py --json --compare --ignore-case base.viv mods/*.viv

--compare reads the copies and marks the overrides that change nothing (the
same bytes, once decoded); --ignore-case compares names without ASCII case, as
a game that looks its files up on a case-blind file system does. Within one
archive the first member of a name is the one counted. Exit code 0, 1 when an
archive cannot be read, 2 for wrong arguments.
"""

import argparse
import json
import sys

import korva


def shown(name):
    """A member name for a terminal: bytes that are not UTF-8 as \\xNN."""
    return name.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def load(paths, ignore_case):
    """(archives, copies): each archive's path and member count, and for each
    name (as compared) the copies in load order as (archive index, member index)."""
    archives = []
    copies = {}
    for number, path in enumerate(paths):
        with korva.Archive.open(path) as archive:
            members = archive.members
        archives.append({"path": path, "members": len(members)})
        for index, member in enumerate(members):
            key = member.raw_name.lower() if ignore_case else member.raw_name
            found = copies.setdefault(key, [])
            if not found or found[-1][0] != number:
                found.append((number, index, member))
    return archives, copies


def same_bytes(paths, copies):
    """Whether the winning copy decodes to the same bytes as every copy it overrides."""
    wanted = {}
    for number, index, _ in copies:
        wanted.setdefault(number, []).append(index)
    contents = []
    for number, indices in wanted.items():
        with korva.Archive.open(paths[number]) as archive:
            contents += [archive.read(index) for index in indices]
    return all(content == contents[0] for content in contents)


def report(paths, ignore_case=False, compare=False):
    archives, copies = load(paths, ignore_case)
    overrides = []
    for found in copies.values():
        if len(found) < 2:
            continue
        def copy(entry):
            number, index, member = entry
            return {"archive": paths[number], "position": number + 1, "index": index, "name": member.name,
                    "size": member.size, "compressed": member.compressed}
        entry = {"name": found[-1][2].name, "winner": copy(found[-1]), "overridden": [copy(e) for e in found[:-1]]}
        if compare:
            entry["identical"] = same_bytes(paths, found)
        overrides.append(entry)
    for position, archive in enumerate(archives, 1):
        archive["overridden"] = sum(1 for o in overrides for c in o["overridden"] if c["position"] == position)
        archive["wins"] = sum(1 for o in overrides if o["winner"]["position"] == position)
    return {"archives": archives, "overrides": overrides}


def print_text(result, out):
    archives, overrides = result["archives"], result["overrides"]
    total = sum(a["members"] for a in archives)
    out.write("%d archives, %d members, %d names in more than one archive\n" % (len(archives), total, len(overrides)))
    for number, archive in enumerate(archives, 1):
        out.write("  %d. %s: %d members, %d override earlier archives, %d overridden later\n"
                  % (number, archive["path"], archive["members"], archive["wins"], archive["overridden"]))
    for entry in overrides:
        winner = entry["winner"]
        note = ""
        if entry.get("identical") is True:
            note = "  (the same bytes: the override changes nothing)"
        out.write("\n%s%s\n" % (shown(entry["name"]), note))
        out.write("  used:       %s (%d bytes%s)\n"
                  % (winner["archive"], winner["size"], ", RefPack" if winner["compressed"] else ""))
        for lost in reversed(entry["overridden"]):
            out.write("  overrides:  %s (%d bytes%s)\n"
                      % (lost["archive"], lost["size"], ", RefPack" if lost["compressed"] else ""))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Which members of later archives override those of earlier ones.")
    parser.add_argument("archives", nargs="+", help="the archives, in the order they are loaded")
    parser.add_argument("--json", action="store_true", help="print the report as JSON")
    parser.add_argument("--compare", action="store_true", help="mark overrides whose bytes are the same")
    parser.add_argument("--ignore-case", action="store_true", help="compare names without ASCII case")
    args = parser.parse_args(argv)
    try:
        result = report(args.archives, args.ignore_case, args.compare)
    except korva.Error as error:
        sys.stderr.write("load_order: %s\n" % error)
        return 1
    if args.json:
        # Names that are not UTF-8 keep their bytes as \udcNN escapes.
        json.dump(result, sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        print_text(result, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
