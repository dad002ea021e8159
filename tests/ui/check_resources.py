#!/usr/bin/env python3
"""Checks the compiled resources of Vantrel.exe against the tables it is built to.

    check_resources.py FILE

FILE is the linked Vantrel.exe, or a .res file the resource compiler made from
Vantrel.rc. Every difference is printed, one a line; the exit status is 0 when
there is none, 1 when there are differences, 2 when FILE cannot be read or
does not hold what its format says.
"""
import os
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from byte_reader import FormatError  # noqa: E402
from resource_files import read_resources  # noqa: E402
from compare import differences  # noqa: E402
from decoded_resources import decode_resources  # noqa: E402
from expected_resources import EXPECTED_RESOURCES  # noqa: E402

PROGRAM = "check_resources"


def main(argv):
    if len(argv) != 2:
        print(f"usage: {PROGRAM}.py FILE", file=sys.stderr)
        return 2
    path = argv[1]
    try:
        decoded = decode_resources(read_resources(path))
    except OSError as error:
        print(f"{PROGRAM}: cannot read {path}: {error.strerror or error}", file=sys.stderr)
        return 2
    except FormatError as error:
        print(f"{PROGRAM}: {path}: {error}", file=sys.stderr)
        return 2

    found = [", ".join(where) + ": " + text for where, text in differences(EXPECTED_RESOURCES, decoded)]
    for line in found:
        print(f"{PROGRAM}: {path}: {line}")
    if found:
        count = f"{len(found)} difference" + ("s" if len(found) != 1 else "")
        print(f"{PROGRAM}: {path}: {count} from the expected resources", file=sys.stderr)
        return 1
    print(f"{PROGRAM}: {path}: all {len(decoded)} resources as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
