#!/usr/bin/env python3
"""tools/check-function-length.py on small trees of C++ written here: what it
prints, the exit code, and where a function begins and ends.

    function_length_test.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile

failures = []


def function(signature, lines, body_line="  total += 1;"):
    """A function `lines` long in all: its signature line, the body, the brace."""
    return "\n".join([signature + " {"] + [body_line] * (lines - 2) + ["}"]) + "\n"


def run(script, files, *extra):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, script, *extra, root], capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr


def check(name, script, files, want_code, want_out, extra=()):
    code, out, err = run(script, files, *extra)
    if (code, out) != (want_code, want_out) or err:
        failures.append(f"{name}: exit {code}, stdout {out!r}, stderr {err!r}; "
                        f"wanted exit {want_code}, stdout {want_out!r}")


def main():
    script = os.path.join(sys.argv[1], "tools", "check-function-length.py")
    header = "#include <cstdio>\n\n"

    # One long function, one short: only the long one, with where it starts.
    check("one long, one short", script, {
        "archive/long.cc": header + function("int long_one(int total)", 101),
        "app/short.cc": header + function("int short_one(int total)", 5),
    }, 1, "archive/long.cc:3: long_one is 101 lines\n")

    check("both short", script, {
        "archive/long.cc": header + function("int long_one(int total)", 100),
        "app/short.cc": header + function("int short_one(int total)", 5),
    }, 0, "")

    # The limit is a line count from the signature's first line to the closing
    # brace, the return type on its own line included.
    check("return type on a line of its own", script, {
        "refpack/split.cc": "namespace korva {\nnamespace {\n\nstatic int\n"
                            + function("split(int total)", 100) + "}\n}\n",
    }, 1, "refpack/split.cc:4: split is 101 lines\n")

    # A lambda is part of the function it is written in, and braces in
    # comments, strings and characters are not code.
    lambda_body = ("  auto step = [&total](int by) {\n"
                   + "    total += by;  // }\n" * 60
                   + "    return '}';\n  };\n")
    check("lambda inside", script, {
        "app/lambda.cc": "int outer(int total) {\n" + lambda_body
                         + '  const char* text = "{{{";\n  /* } } */\n' + "  total += 1;\n" * 40 + "  return total;\n}\n",
    }, 1, "app/lambda.cc:1: outer is 108 lines\n")

    # Member functions in a class body and out of it, a constructor with
    # braced initialisers, and an operator: each by its own name.
    check("members", script, {
        "archive/members.h": "#pragma once\nclass Box {\n public:\n  Box() : a_{1}, b_(2) {}\n"
                             + function("  int inline_one(int total)", 102) + " private:\n  int a_;\n  int b_{3};\n};\n",
        "archive/members.cc": '#include "members.h"\n'
                              + function("Box::Box(int total) : a_{total}, b_{0}", 103)
                              + function("bool Box::operator==(const Box& other) const", 104),
    }, 1,
        "archive/members.cc:2: Box::Box is 103 lines\n"
        "archive/members.cc:105: Box::operator== is 104 lines\n"
        "archive/members.h:5: inline_one is 102 lines\n")

    # Tables and lambdas held in variables are no functions of their own.
    check("initialisers", script, {
        "app/tables.cc": "constexpr int kTable[] = {\n" + "  1,\n" * 120 + "};\n"
                         + "auto kStep = [](int total) {\n" + "  total += 1;\n" * 120 + "  return total;\n};\n",
    }, 0, "")

    # Only the command line, the archive layer and the codec are looked at.
    check("other folders", script, {
        "base/long.cc": function("int long_one(int total)", 150),
        "tests/long_test.cc": function("int long_one(int total)", 150),
    }, 0, "")

    check("a limit of its own", script, {
        "app/short.cc": function("int short_one(int total)", 12),
    }, 1, "app/short.cc:1: short_one is 12 lines\n", extra=("--max", "11"))

    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
