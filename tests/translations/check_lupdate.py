#!/usr/bin/env python3
"""Runs lupdate over the source folders into a copy of a .ts file and fails when an entry is left
unfinished (a text of the sources without a translation, or one whose English changed) or vanished
(a translation of a text the sources no longer have).

Usage: check_lupdate.py LUPDATE SOURCE_ROOT TS_FILE FOLDER...
"""
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path


def main() -> int:
    lupdate, root, ts, folders = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3]), sys.argv[4:]
    present = [f for f in folders if (root / f).is_dir()]
    with tempfile.TemporaryDirectory() as tmp:
        copy = Path(tmp) / ts.name
        shutil.copy(ts, copy)
        # The source language's own file holds only the plural forms of the texts with a count.
        plural_only = ET.parse(ts).getroot().get("language") == ET.parse(ts).getroot().get("sourcelanguage")
        extra = ["-pluralonly"] if plural_only else []
        run = subprocess.run([lupdate, "-locations", "none", *extra, "-I", str(root), *present, "-ts", str(copy)],
                             cwd=root, capture_output=True, text=True)
        print(run.stdout, run.stderr, sep="")
        if run.returncode != 0:
            print(f"lupdate failed with status {run.returncode}")
            return 1
        faults = []
        for context in ET.parse(copy).getroot().iter("context"):
            name = context.findtext("name")
            for message in context.iter("message"):
                translation = message.find("translation")
                kind = translation.get("type") if translation is not None else "unfinished"
                if kind in ("unfinished", "vanished", "obsolete"):
                    faults.append(f"{kind}: [{name}] {message.findtext('source')!r}")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} entries of {ts.name} need work" if faults else f"{ts.name} is complete")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
