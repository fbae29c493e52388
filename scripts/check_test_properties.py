#!/usr/bin/env python3
"""Checks that every property the build gives the tests of a test executable reaches exactly
the tests it is meant for, as CTest itself sees them (`ctest --show-only=json-v1`), so that a
property list split the wrong way (a value that is itself a list, shifting every later pair)
cannot leave tests without their environment, their lock or their solitude unnoticed.

The tests of a test executable (an executable `<module>_<stem>` built from
tests/<folder>/<stem>.cpp, which the build puts in <build>/tests/) must have:
  - the label <module>, and no other;
  - every variable given on the command line in ENVIRONMENT, with that value;
  - RUN_SERIAL exactly when the executable's name holds "last_words";
  - RESOURCE_LOCK x11_display exactly when the executable's name holds "x11".

Usage: check_test_properties.py <ctest> <build folder> <NAME=value>...
"""
import json
import subprocess
import sys
from pathlib import Path


def tests_seen_by_ctest(ctest, build):
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    return json.loads(listing.stdout)["tests"]


def test_executable(test, build):
    """The test executable a test runs (the word after the launcher), or None for another test."""
    tests_folder = (Path(build) / "tests").resolve()
    for word in test.get("command", [])[:2]:
        path = Path(word).resolve()
        if path.name.endswith("_test") and tests_folder in path.parents:
            return path.name
    return None


def properties_of(test):
    return {entry["name"]: entry["value"] for entry in test.get("properties", [])}


def as_list(value):
    return value if isinstance(value, list) else [value]


def findings_for(test, executable, environment):
    properties = properties_of(test)
    found = []
    labels = as_list(properties.get("LABELS", []))
    if len(labels) != 1 or not executable.startswith(labels[0] + "_"):
        found.append(f"labels {labels}, not the one module of {executable}")
    given = as_list(properties.get("ENVIRONMENT", []))
    for variable in environment:
        if variable not in given:
            found.append(f"no {variable} in its environment {given}")
    serial = properties.get("RUN_SERIAL") is True
    if serial != ("last_words" in executable):
        found.append("runs alone" if serial else "runs beside other tests")
    locks = as_list(properties.get("RESOURCE_LOCK", []))
    if ("x11_display" in locks) != ("x11" in executable):
        found.append(f"resource locks {locks}")
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    ctest, build, environment = sys.argv[1], sys.argv[2], sys.argv[3:]
    checked = 0
    failures = []
    for test in tests_seen_by_ctest(ctest, build):
        executable = test_executable(test, build)
        if executable is None:
            continue
        checked += 1
        for finding in findings_for(test, executable, environment):
            failures.append(f"{test['name']} ({executable}): {finding}")
    for failure in failures:
        print(failure)
    if checked == 0:
        print("no test of a test executable found: nothing was checked")
        return 1
    print(f"{checked} tests of test executables checked, {len(failures)} findings")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
