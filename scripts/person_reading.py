# What scripts/person-screen and scripts/person-read-phrase share in reading
# a picture of the window: tesseract's words, and how far apart two words
# are in letters.
import csv
import os
import subprocess


def distance(a, b):
    """The edit distance of two texts: letters added, removed or replaced."""
    previous = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        current = [i]
        for j, y in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x != y)))
        previous = current
    return previous[-1]


def tesseract_rows(picture):
    """tesseract's words of the picture (its TSV rows, sparse text), those
    without text left out; fails when tesseract does."""
    # One thread: tesseract's OpenMP threads spin for minutes on a machine
    # that is busy with other work.
    tsv = subprocess.run(["tesseract", picture, "-", "--psm", "11", "tsv"], capture_output=True, text=True,
                         check=True, env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    # Its fields are never quoted: a word may hold a quotation mark.
    rows = csv.DictReader(tsv.splitlines(), delimiter="\t", quoting=csv.QUOTE_NONE)
    return [r for r in rows if (r.get("text") or "").strip()]
