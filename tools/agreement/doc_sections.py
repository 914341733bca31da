"""docs/agreement.md in sections, each between markers of its own: a run of some formats or layers rewrites
their sections and keeps the others as an earlier run wrote them (each section says the day it was
compared); the listings of disagreements alike keep the rows of what was not run."""
import os
import re

HEAD = ("# Agreement with independent decoders\n\n"
        "Written by `tools/agreement/run`: every file of the public corpora below was read by the program's own "
        "readers (and, in the layers' sections, by each layer's own loader, frame, list builder and probe) and by an "
        "independent decoder and compared value by value (tools/agreement/README.md says what is compared for each "
        "format). A disagreement is either explained (a rule over what differs names its cause) or listed as "
        "unexplained; a file that neither decoder reads is listed apart. A run of some formats rewrites their "
        "sections only; each section says the day it was compared.")


def begin(key):
    return f"<!-- section: {key} -->"


def end(key):
    return f"<!-- /section: {key} -->"


def read(path, titles):
    """The sections of the file, key -> text with its markers. A file written before the markers is cut at its
    "## " headings, each known by its title (titles: key -> heading)."""
    if not os.path.exists(path):
        return {}
    text = open(path).read()
    out = {m.group(1): m.group(0) for m in
           re.finditer(r"^<!-- section: (\S+) -->\n.*?^<!-- /section: \1 -->$", text, re.M | re.S)}
    if out:
        return out
    keys = {title: key for key, title in titles.items()}
    written = re.search(r"^Written by .*? on (\d{4}-\d{2}-\d{2})", text, re.M)
    for part in re.split(r"^(?=## )", text, flags=re.M)[1:]:
        heading, _, body = part.partition("\n")
        key = keys.get(heading[3:].strip())
        if key:
            # the day the whole document was written is the day its sections were compared
            day = f"\n\nCompared on {written.group(1)}." if written and key in titles and "|" in body else ""
            out[key] = begin(key) + "\n" + heading + day + "\n\n" + body.strip("\n") + "\n" + end(key)
    return out


def write(path, new, order, titles):
    """The file with the sections of new (key -> lines) written and the others kept, in order (keys not in
    order after it)."""
    sections = read(path, titles)
    for key, lines in new.items():
        sections[key] = "\n".join([begin(key)] + [x for x in lines] + [end(key)])
    keys = [k for k in order if k in sections] + sorted(k for k in sections if k not in order)
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(HEAD + "\n\n" + "\n\n".join(sections[k] for k in keys) + "\n")


def write_listing(path, header, rows, ran):
    """A listing of disagreements (tab-separated, the first column the format or layer): the rows of the
    formats in ran replaced by rows, the others kept."""
    kept = []
    if os.path.exists(path):
        with open(path) as f:
            old = f.read().splitlines()[1:]
        kept = [line for line in old if line.split("\t", 1)[0] not in ran]
    with open(path, "w") as f:
        f.write("\t".join(header) + "\n")
        for line in kept:
            f.write(line + "\n")
        for cells in rows:
            f.write("\t".join(str(c).replace("\t", " ").replace("\n", " ") for c in cells) + "\n")
