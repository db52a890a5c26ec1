#!/usr/bin/env python3
"""Fails when a function in the command line, the archive layer or the codec is
longer than a reader can hold at once.

    tools/check-function-length.py [--max N] [ROOT]

Reads every .cc and .h file under ROOT/app, ROOT/archive and ROOT/refpack
(ROOT defaults to the checkout this script lives in) and measures each function
from the first line of its declaration to its closing brace; a lambda inside a
function is part of it. Prints each that is over the limit (100 lines unless
--max says otherwise) as "path:line: name is N lines", path relative to ROOT,
and exits 1 if there is any, 0 if none, 2 on a usage error.

Plain Python 3, no packages: the C++ is not parsed, only its braces, after
comments, string and character literals and preprocessor lines are blanked
out. That is enough for the way this code is written (no macros that open or
close a brace).
"""

import argparse
import os
import re
import sys

FOLDERS = ("app", "archive", "refpack")
SUFFIXES = (".cc", ".h")
DEFAULT_MAX = 100

# Functions let off the limit: (path relative to ROOT, name as printed, why).
# Only the decoder's inner loop may ever stand here, where splitting it would
# cost speed that the benchmarks show; an entry without its reason is refused.
ALLOWED = [
]


def blank_out(text):
    """The text with comments, literals and preprocessor lines turned into
    spaces, line ends kept, so that positions and line numbers stay."""
    out = list(text)
    n = len(text)
    i = 0
    at_line_start = True

    def blank(start, end):
        for k in range(start, end):
            if out[k] != "\n":
                out[k] = " "

    while i < n:
        c = text[i]
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if at_line_start and c == "#":
            # A directive runs to a line end that no backslash continues.
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            # Comments inside it are blanked with it.
            blank(i, j)
            i = j
            continue
        at_line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            blank(i, j)
            i = j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
            continue
        raw = re.match(r'(?:u8|[uUL])?R"([^()\\ ]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            j = text.find(close, i + raw.end())
            j = n if j < 0 else j + len(close)
            blank(i, j)
            i = j
            continue
        if c == '"' or (c == "'" and not is_digit_separator(text, i)):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            blank(i + 1, j - 1)
            i = j
            continue
        i += 1
    return "".join(out)


def is_digit_separator(text, i):
    """A ' inside a number (1'000'000), not the start of a character literal."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_.'"):
        j -= 1
    return j < i and text[j].isdigit()


def matching(text, start, opening, closing):
    """The position just past the bracket that closes the one at start."""
    depth = 0
    for k in range(start, len(text)):
        if text[k] == opening:
            depth += 1
        elif text[k] == closing:
            depth -= 1
            if depth == 0:
                return k + 1
    return len(text)


TRAILING = re.compile(
    r"\)\s*(?:(?:const|volatile|override|final|mutable|noexcept(?:\s*\([^{}]*\))?|&&?"
    r"|->\s*[\w:<>,\s*&]+|requires\b[^{}]*)\s*)*$"
)
LABEL = re.compile(r"^\s*(?:(?:public|private|protected)\s*:(?!:)\s*)+")
NAME = re.compile(
    r"((?:[\w~]+(?:<[^()]*>)?::)*(?:operator\s*(?:\(\)|\[\]|[^\w\s(]+|\s[\w:]+[\s*&]*)|~?\w+))\s*(?:<[^()]*>)?\s*$"
)


def split_init_list(header):
    """The header without a constructor's initialiser list, and whether it had one."""
    depth = 0
    k = 0
    while k < len(header):
        ch = header[k]
        if ch in "(<[":
            depth += 1 if ch == "(" else 0
        if ch == ")":
            depth -= 1
        if depth == 0 and ch == ":" and header[k:k + 2] != "::" and (k == 0 or header[k - 1] != ":"):
            before = header[:k].rstrip()
            if before.endswith(")") or TRAILING.search(before):
                return before, True
        k += 1
    return header, False


def function_name(header):
    """The function's name when the header declares one, else None."""
    head, _ = split_init_list(header)
    head = head.strip()
    if not head or not TRAILING.search(head):
        return None
    if re.match(r"^(?:template\s*<.*>\s*)?(?:class|struct|union|enum|namespace)\b", head) and "(" not in head:
        return None
    # The parameter list: the ( that matches the last ) before the qualifiers.
    end = TRAILING.search(head).start()
    depth = 0
    start = -1
    for k in range(end, -1, -1):
        if head[k] == ")":
            depth += 1
        elif head[k] == "(":
            depth -= 1
            if depth == 0:
                start = k
                break
    if start <= 0:
        return None
    before = head[:start]
    if re.search(r"(?<![=!<>])=(?!=)", re.sub(r"operator\s*\S+", "", before)):
        return None  # a variable with its initialiser, such as a lambda
    if re.search(r"\b(?:if|for|while|switch|return|catch|sizeof|decltype)\s*$", before):
        return None
    m = NAME.search(before)
    if not m or m.group(1) in ("if", "for", "while", "switch"):
        return None
    return m.group(1)


class Scanner:
    """Walks the blanked text and reports each function's name and lines."""

    def __init__(self, text):
        self.text = text
        self.line_starts = [0] + [k + 1 for k, ch in enumerate(text) if ch == "\n"]
        self.found = []

    def line_of(self, pos):
        lo, hi = 0, len(self.line_starts) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if self.line_starts[mid] <= pos:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    def scope(self, pos, end, in_class):
        """Reads declarations from pos to end (a namespace's or a class's
        body), recording the functions defined there."""
        text = self.text
        header_start = pos
        k = pos
        while k < end:
            ch = text[k]
            if ch in ";}":
                header_start = k + 1
                k += 1
                continue
            if ch == "(":
                k = matching(text, k, "(", ")")
                continue
            if ch != "{":
                k += 1
                continue
            header = text[header_start:k]
            head_stripped = LABEL.sub("", header) if in_class else header
            offset = len(header) - len(head_stripped)
            words = head_stripped.split()
            close = matching(text, k, "{", "}")
            name = function_name(head_stripped)
            _, has_init_list = split_init_list(head_stripped)
            if has_init_list and name and re.search(r"[\w>]\s*$", head_stripped):
                # A member's braced initialiser inside the list, not the body.
                k = close
                continue
            if name:
                first = header_start + offset + (len(head_stripped) - len(head_stripped.lstrip()))
                self.found.append((name, self.line_of(first), self.line_of(close - 1)))
            elif words and (words[0] == "namespace" or (words[0] == "extern" and "(" not in head_stripped)):
                self.scope(k + 1, close - 1, False)
            elif re.match(r"^(?:template\s*<.*>\s*)?(?:class|struct|union)\b", head_stripped.strip(), re.S):
                self.scope(k + 1, close - 1, True)
            k = close
            # A class body or an initialiser ends with its ";", which starts the next header.
            header_start = k
        return self.found


def functions_in(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blank_out(f.read())
    return Scanner(text).scope(0, len(text), False)


def main(argv):
    parser = argparse.ArgumentParser(description="Lists functions longer than the limit.")
    parser.add_argument("--max", type=int, default=DEFAULT_MAX, help="the longest a function may be, in lines")
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args(argv)
    for entry in ALLOWED:
        if len(entry) != 3 or not entry[2].strip():
            print(f"check-function-length: {entry!r} in ALLOWED gives no reason", file=sys.stderr)
            return 2
    allowed = {(path, name) for path, name, _ in ALLOWED}
    root = os.path.normpath(args.root)
    offenders = []
    for folder in FOLDERS:
        for here, dirs, files in os.walk(os.path.join(root, folder)):
            dirs.sort()
            for file in sorted(files):
                if not file.endswith(SUFFIXES):
                    continue
                path = os.path.join(here, file)
                shown = os.path.relpath(path, root).replace(os.sep, "/")
                for name, first, last in functions_in(path):
                    lines = last - first + 1
                    if lines > args.max and (shown, name) not in allowed:
                        offenders.append(f"{shown}:{first}: {name} is {lines} lines")
    for line in offenders:
        print(line)
    return 1 if offenders else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
