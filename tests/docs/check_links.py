"""Checks the links between the project's Markdown pages: every relative
link of README.md, lib/README.md and docs/*.md names a file that exists,
and a link to a heading (page.md#anchor, #anchor) names one the page has,
by the anchor a Markdown renderer gives it (lower case, punctuation left
out, blanks as dashes). Run: check_links.py SOURCE_DIR"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
pages = [root / "README.md", root / "lib" / "README.md", *sorted((root / "docs").glob("*.md"))]
link = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def anchors(page):
    text = re.sub(r"^```.*?^```", "", page.read_text(encoding="utf-8"), flags=re.S | re.M)
    names = set()
    for heading in re.findall(r"^#+ (.*)$", text, flags=re.M):
        names.add(re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-"))
    return names


faults = []
for page in pages:
    for target in link.findall(page.read_text(encoding="utf-8")):
        if re.match(r"[a-z]+:", target):
            continue  # another site's address
        path, _, anchor = target.partition("#")
        linked = (page.parent / path).resolve() if path else page
        if not linked.exists():
            faults.append(f"{page.relative_to(root)}: {target}: no such file")
        elif anchor and anchor not in anchors(linked):
            faults.append(f"{page.relative_to(root)}: {target}: no such heading")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
