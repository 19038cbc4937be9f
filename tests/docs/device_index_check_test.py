#!/usr/bin/env python3
"""The device index check on a small tree: a sound index passes, and each fault it exists to
find (a missing path, a driver file in no entry, a row whose name is not the table's, a
benchmark that is gone, no index at all) is reported with the path or name at fault."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import device_index_check  # noqa: E402

TREE = {
    "src/comm/devmodel.h": "constexpr WORD RM_ALPHA = 7;\nconstexpr WORD RM_BETA = 8;\n",
    "src/comm/devrows.cpp": '{RM_ALPHA, "ALPHA", HDW_SERIAL},\n{RM_BETA, "BETA", HDW_SERIAL},\n',
    "src/readers/bind.cpp": "",
    "src/readers/fam/alpha.cpp": "",
    "src/readers/fam/alpha.h": "",
    "src/writers/disp/sub/beta.cpp": "",
    "tests/peers/fake_alpha.cpp": "",
    "bench/road_bench.cpp": "BENCHMARK(BM_RoadAlpha)->Iterations(1);\n",
}
INDEX = """# Device index
### Alpha
- rows: 7 `ALPHA`
- files: `src/readers/fam/alpha.cpp`, `src/readers/fam/alpha.h`
- fake: `tests/peers/fake_alpha.cpp`
- benchmark: `BM_RoadAlpha` (`bench/road_bench.cpp`)
### Beta
- rows: 8 `BETA`
- files: `src/writers/disp/sub/beta.cpp`
"""

# (what is wrong, the index, a file removed from the tree, the text a fault line must hold)
CASES = [
    ("a path of the index is missing", INDEX.replace("fake_alpha", "fake_gamma"), None,
     "tests/peers/fake_gamma.cpp: no such file"),
    ("a driver file is in no entry", INDEX.replace(", `src/readers/fam/alpha.h`", ""), None,
     "src/readers/fam/alpha.h: in no entry"),
    ("a file deep in a family folder is in no entry",
     INDEX.replace("- files: `src/writers/disp/sub/beta.cpp`\n", ""), None,
     "src/writers/disp/sub/beta.cpp: in no entry"),
    ("a row's name is not the table's", INDEX.replace("8 `BETA`", "8 `GAMMA`"), None,
     "row 8 is 'BETA'"),
    ("a row number the table lacks", INDEX.replace("8 `BETA`", "9 `BETA`"), None,
     "row 9 is None"),
    ("a benchmark that is gone", INDEX.replace("BM_RoadAlpha", "BM_RoadGamma"), None,
     "BM_RoadGamma: in no BENCHMARK()"),
    ("a file of the tree removed", INDEX, "src/readers/fam/alpha.h",
     "src/readers/fam/alpha.h: no such file"),
    ("no index at all", None, None, "missing: no device index"),
]


def make_tree(root, index, removed):
    for rel, text in TREE.items():
        if rel == removed:
            continue
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    if index is not None:
        os.makedirs(os.path.join(root, "docs"), exist_ok=True)
        with open(os.path.join(root, "docs", "devices.md"), "w", encoding="utf-8") as f:
            f.write(index)


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, INDEX, None)
        faults = device_index_check.check(root)
        if faults:
            print(f"FAIL a sound index: {faults}")
            failed += 1
    for what, index, removed, expect in CASES:
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, index, removed)
            faults = device_index_check.check(root)
            if not any(expect in f for f in faults):
                print(f"FAIL {what}: no fault holding {expect!r} in {faults}")
                failed += 1
            elif len(faults) != 1:
                print(f"FAIL {what}: one fault expected, got {faults}")
                failed += 1
    print(f"{len(CASES) + 1 - failed} of {len(CASES) + 1} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
