#!/usr/bin/env python3
"""Checks of the protocol and option documents that need tools outside C++.

  schemas SOURCE_DIR   the JSON Schemas in docs/ are valid draft 2020-12
                       schemas, and Draft202012Validator gives every case of
                       tests/app/protocol_schema_cases.json the verdict the
                       table (and the tests' own validator) gives it
  manpage SOURCE_DIR   docs/tallowin.1 renders without a warning
"""

import json
import pathlib
import shutil
import subprocess
import sys


def check_schemas(root):
    try:
        from jsonschema import Draft202012Validator
    except ImportError:
        print("python3-jsonschema is missing (scripts/setup.sh installs it)")
        return 1
    cases = json.loads((root / "tests/app/protocol_schema_cases.json").read_text())
    failures = 0
    for kind in ("events", "commands"):
        schema = json.loads((root / f"docs/{kind}.schema.json").read_text())
        Draft202012Validator.check_schema(schema)
        validator = Draft202012Validator(schema)
        for case in cases[kind]:
            errors = list(validator.iter_errors(case["value"]))
            if (not errors) != case["valid"]:
                failures += 1
                reason = "; ".join(e.message for e in errors) or "accepted"
                print(f"{kind}: {case['case']!r}: expected valid={case['valid']}, got: {reason}")
    return 1 if failures else 0


def check_manpage(root):
    page = root / "docs/tallowin.1"
    runs = [["groff", "-man", "-Tutf8", "-ww", "-z", str(page)]]
    if shutil.which("mandoc"):
        runs.append(["mandoc", "-Tlint", "-W", "warning", str(page)])
    failures = 0
    for command in runs:
        result = subprocess.run(command, capture_output=True, text=True)
        complaints = (result.stdout + result.stderr).strip()
        if result.returncode != 0 or complaints:
            print(f"{command[0]}: exit {result.returncode}\n{complaints}")
            failures += 1
    return 1 if failures else 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("schemas", "manpage"):
        print(__doc__)
        return 2
    root = pathlib.Path(sys.argv[2])
    return {"schemas": check_schemas, "manpage": check_manpage}[sys.argv[1]](root)


if __name__ == "__main__":
    sys.exit(main())
