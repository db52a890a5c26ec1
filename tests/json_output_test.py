#!/usr/bin/env python3
"""--json, read as a script reads it: every document parses with Python's json
module, its members agree with the text of -l, and a name whose bytes are not
UTF-8 comes back whole through name_bytes.

Usage: json_output_test.py <korva>
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

KORVA = os.path.abspath(sys.argv[1])
TEN_A = bytes([0x10, 0xFB, 0, 0, 10, 0x19, 0, ord("a"), 0xFC])
DAMAGED = bytes([0x10, 0xFB, 0, 0, 10, 0x00, 0x05, 0xFC])
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


def plain_archive(members):
    """A plain BIGF archive of (name bytes, data) pairs, laid out here."""
    directory = b"".join(struct.pack(">II", 0, len(d)) + n + b"\0" for n, d in members)
    data_offset = 16 + len(directory)
    records, offset = b"", data_offset
    for name, data in members:
        records += struct.pack(">II", offset, len(data)) + name + b"\0"
        offset += len(data)
    return b"BIGF" + struct.pack(">III", offset, len(members), data_offset) + records + b"".join(
        d for _, d in members)


def korva(*args, cwd):
    return subprocess.run([KORVA, "--no-banner", *args], cwd=cwd, capture_output=True)


def shown(args):
    return " ".join(a if isinstance(a, str) else repr(a) for a in args)


def document(*args, cwd):
    run = korva("--json", *args, cwd=cwd)
    try:
        return run.returncode, json.loads(run.stdout.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        check(False, f"--json {shown(args)} is not one JSON document: {error}: {run.stdout[:200]!r}")
        return run.returncode, None


with tempfile.TemporaryDirectory() as folder:
    odd = b"art/\xff\xfeodd \"q\"\x01.fsh"
    members = [(b"a.fsh", TEN_A), (b"cars/b.txt", b"plain text"), (odd, b"xyz"), ("m\u00fcnchen.txt".encode(), b"u")]
    with open(os.path.join(folder, "a.viv"), "wb") as f:
        f.write(plain_archive(members))
    with open(os.path.join(folder, "bad.viv"), "wb") as f:
        f.write(plain_archive([(b"ok.fsh", TEN_A), (b"bad.fsh", DAMAGED)]))

    # -l: the header and every member, compared with the text listing.
    code, listing = document("-l", "a.viv", cwd=folder)
    check(code == 0, "-l exit code")
    if listing:
        archive_size = len(plain_archive(members))
        for key, value in [("archive", "a.viv"), ("variant", "BIGF"), ("form", "plain"), ("count", 4),
                           ("file_length", archive_size), ("archive_size", archive_size), ("size_ok", True),
                           ("size_little_endian", False), ("data_offset", archive_size - 9 - 10 - 3 - 1)]:
            check(listing.get(key) == value, f"-l {key}: {listing.get(key)!r} != {value!r}")
        text = korva("-l", "a.viv", cwd=folder).stdout
        rows = re.findall(rb"^([* ]) +(\d+)\) +(\d+) Bytes", text, re.M)
        got = [(m["index"], m["size"], m["compressed"]) for m in listing["members"]]
        want = [(int(i), int(size), star == b"*") for star, i, size in rows]
        check(got == want, f"-l members {got} != the text's {want}")
        offsets = [m["offset"] for m in listing["members"]]
        check(offsets == sorted(offsets) and offsets[0] == listing["data_offset"], f"offsets {offsets}")
        by_index = listing["members"]
        check(by_index[0]["decoded_size"] == 10 and by_index[1]["decoded_size"] == 0, "decoded sizes")
        check("name_bytes" not in by_index[0] and "name_bytes" not in by_index[3], "UTF-8 names have no name_bytes")
        check(by_index[3]["name"] == "m\u00fcnchen.txt", "a UTF-8 name as it is")
        check(bytes.fromhex(by_index[2].get("name_bytes", "")) == odd, "name_bytes holds the name's bytes")
        check(by_index[2]["name"] == "art/\ufffd\ufffdodd \"q\"\x01.fsh", f"the shown name {by_index[2]['name']!r}")

    # -L: index and name alone.
    code, names = document("-L", "a.viv", cwd=folder)
    if names:
        check([sorted(m) for m in names["members"]][0] == ["index", "name"], "-L members hold index and name")
        check([m["name"] for m in names["members"]][:2] == ["a.fsh", "cars/b.txt"], "-L names")

    # +l: gaps and padding add up to the file.
    code, layout = document("+l", "a.viv", cwd=folder)
    if layout:
        check(layout["data_padding"] == 0 and layout["header_padding"] == 0, "+l: a plain archive has no padding")
        check(layout["data_bytes"] == sum(len(d) for _, d in members), "+l data bytes")
        check(all(m["gap_after"] == 0 for m in layout["members"]), "+l gaps")
        check(layout["file_length_now"] == layout["file_length"], "+l file length now")

    # -f: the members that fit; nothing: exit 10 and an empty list.
    code, found = document("-f", "a.viv", "*.txt", cwd=folder)
    if found:
        check(code == 0 and [m["name"] for m in found["matches"]] == ["cars/b.txt", "m\u00fcnchen.txt"], "-f matches")
    code, none = document("-f", "a.viv", "*.zip", cwd=folder)
    check(code == 10 and none is not None and none["matches"] == [], "-f with no match")

    # --test: one document for every archive, problems named.
    code, test = document("--test", "a.viv", "bad.viv", "missing.viv", cwd=folder)
    check(code == 15, f"--test exit code {code}")
    if test:
        first, second, third = test["archives"]
        check(first["sound"] is True and first["problems"] == [], "--test: a sound archive")
        check(second["sound"] is False and len(second["problems"]) == 1, "--test: one problem")
        problem = second["problems"][0]
        check(problem["kind"] == "damaged-stream" and problem["member"] == 1 and problem["name"] == "bad.fsh",
              f"--test problem {problem}")
        check(third == {"archive": "missing.viv", "sound": False, "error": "ERR_OPEN",
                        "message": "the file could not be opened"}, f"--test of a missing archive: {third}")
        check(test["sound"] is False, "--test: not all sound")

    # Every control byte in a name: each escaped, so the document parses, and
    # the name comes back whole (it is UTF-8, so it needs no name_bytes).
    controls = bytes(range(0x01, 0x20)) + b"\x7f"
    control_names = [b"a\x1b[2J.fsh", b"c" + controls + b".fsh"]
    with open(os.path.join(folder, "controls.viv"), "wb") as f:
        f.write(plain_archive([(name, b"abc") for name in control_names]))
    for command in ("-l", "-L", "+l"):
        code, listed = document(command, "controls.viv", cwd=folder)
        check(code == 0, f"{command} of control names: exit code {code}")
        if listed:
            got = [m["name"].encode("utf-8") for m in listed["members"]]
            check(got == control_names, f"{command}: control names come back as {got!r}")
            check(all("name_bytes" not in m for m in listed["members"]), f"{command}: control names are UTF-8")
    raw = korva("--json", "-L", "controls.viv", cwd=folder).stdout
    check(not any(b < 0x20 and b != 0x0A or b == 0x7F for b in raw), "no control byte but line ends in the document")

    # An archive path that is not UTF-8: shown with U+FFFD, and whole as archive_bytes.
    odd_path = b"\xff\xfe arc\x1b.viv"
    with open(os.path.join(os.fsencode(folder), odd_path), "wb") as f:
        f.write(plain_archive(members))
    for args in (("-l", odd_path), ("-L", odd_path), ("+l", odd_path), ("-f", odd_path, "*.txt"),
                 ("--test", odd_path)):
        code, doc = document(*args, cwd=folder)
        if doc:
            about = doc["archives"][0] if "archives" in doc else doc
            check(about.get("archive") == "\ufffd\ufffd arc\x1b.viv", f"{shown(args)}: archive {about.get('archive')!r}")
            check(bytes.fromhex(about.get("archive_bytes", "")) == odd_path, f"{shown(args)}: archive_bytes holds the path")
    code, failed = document("-l", b"\xffmissing.viv", cwd=folder)
    check(code == 3 and failed is not None and bytes.fromhex(failed.get("archive_bytes", "")) == b"\xffmissing.viv",
          "an archive that cannot be opened: archive_bytes")
    check(listing is not None and "archive_bytes" not in listing, "a UTF-8 path has no archive_bytes")

    # An archive that cannot be opened: still a document, with the open's code.
    code, failed = document("-l", "missing.viv", cwd=folder)
    check(code == 3 and failed is not None and failed["error"] == "ERR_OPEN", "-l of a missing archive")

if failures:
    sys.exit(1)
print("every --json document parses and agrees with the text listings")
