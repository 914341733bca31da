#!/usr/bin/env python3
"""Reads every file of the public test-data corpora in corpora.json with the program's own readers
(viz4-inspect, the degrib decoder program) and with an independent decoder, compares them value by
value and writes the tables and the list of every disagreement (docs/agreement.md by default).

Disagreements whose cause is known are named by the rules of explained*.json (the other decoder is wrong,
or the format allows both readings and the program keeps one): a rule matches what differs (the format,
the field, both readings, the note, a METAR report's text), never a file's name, and the files it matched
are counted under it. Any other disagreement is listed as unexplained. A file that neither decoder reads
is a row of its own, neither agreement nor disagreement."""
import argparse
import collections
import datetime
import glob
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)


FORMAT_NAMES = {"grib": "GRIB (degrib against ecCodes)", "metar": "METAR (viz4-inspect metar against Geo::METAR)",
                "l2": "NEXRAD Level II (viz4-inspect l2 against nexrad-level-2-data)",
                "drought": "US Drought Monitor archives (viz4-inspect drought against pyshp, class from the DM field)",
                "l3": "NEXRAD Level III (viz4-inspect l3 and l3frame against nexrad-level-3-data, or a decoder "
                      "written from the interface control document where that package reads no such product)",
                "shapefile": "Shapefile attributes by field name (viz4-inspect shapefile --fields against pyshp)",
                "spcoutlook": "SPC convective outlook archives (viz4-inspect spcoutlook against pyshp, areas by DN and LABEL)",
                "goesnc": "GOES-R ABI netCDF (viz4-inspect goesnc against python3-netcdf4)",
                "nws": "NWS warning texts (viz4-inspect text against a VTEC, UGC and LAT...LON decoder of ours)"}


# The readers' formats, in the order a run without arguments compares them and the document lists them.
READERS = ["grib", "metar", "l2", "drought", "l3", "nws", "goesnc", "shapefile", "spcoutlook"]
NOT_COMPARED_TITLE = "Formats without a comparison here"


def section_order():
    """The sections of docs/agreement.md in the order they are listed: the readers', then the layers'."""
    import layers
    return READERS + ["readers-not-compared"] + layers.section_order()


def section_titles():
    """The headings of the readers' sections, by which a document written before the sections' markers is
    read (the layers' sections came with their markers)."""
    return {**FORMAT_NAMES, "readers-not-compared": NOT_COMPARED_TITLE}


WMO_HEADING = re.compile(rb"^[A-Z]{4}\d{2} [A-Z]{4} \d{6}( [A-Z]{3})?\s*$")


def text_products(data):
    """The NWS text products a file holds one after another or inside a table dump (a database copy
    whose quoted cells hold each product): each from its WMO heading to the next heading, or to the
    line that closes the quoted cell."""
    lines = data.replace(b"\r", b"").split(b"\n")
    starts = [i for i, line in enumerate(lines) if WMO_HEADING.match(line)]
    out = []
    for a, b in zip(starts, starts[1:] + [len(lines)]):
        body = lines[a:b]
        # a quoted cell's end, or a separator line of dashes a weather wire client wrote between products
        end = next((k for k, line in enumerate(body) if line.startswith(b'"') or re.fullmatch(rb"\s*-{10,}\s*", line)),
                   len(body))
        out.append(b"\n".join(body[:end]).replace(b'""', b'"') + b"\n")
    return out


def split_into_products(files, cache_dir):
    """Each distinct product of the files as a file of its own (named FILE#N), for corpora that keep
    many products in one file: the comparison then reads each product alone."""
    out, seen = [], set()
    for f in files:
        with open(f, "rb") as fh:
            products = text_products(fh.read())
        for n, product in enumerate(products):
            if product in seen:
                continue
            seen.add(product)
            target = f"{f}#{n + 1}"
            if not os.path.exists(target):
                with open(target, "wb") as fh:
                    fh.write(product)
            out.append(target)
    return out


def corpus_files(entry, mirrors, cache):
    """The files of one corpus entry, materialised from its fetched repository into the cache."""
    files = corpus_files_whole(entry, mirrors, cache)
    return split_into_products(files, cache) if entry.get("products") else files


def corpus_files_whole(entry, mirrors, cache):
    if "local" in entry:
        base = os.path.normpath(os.path.join(ROOT, entry["local"]))
        return sorted(f for f in glob.glob(os.path.join(base, "**", "*"), recursive=True) if os.path.isfile(f))
    repo = os.path.join(mirrors, entry["repo"].replace("/", "+"), "repo")
    if not os.path.isdir(repo):
        print(f"agreement: {entry['repo']} is not on this machine (fetch it first); skipped", file=sys.stderr)
        return []
    out = []
    if "history" in entry:  # every version the repository's history holds of one file
        stem, ext = os.path.splitext(entry["history"])
        commits = subprocess.run(["git", "-C", repo, "log", "--format=%h %ad", "--date=format:%Y%m%d", "--",
                                  entry["history"]], capture_output=True, text=True).stdout.split("\n")
        for line in filter(None, commits):
            commit, day = line.split()
            target = os.path.join(cache, entry["repo"].replace("/", "+"), f"{stem}@{day}-{commit}{ext}")
            if not os.path.exists(target):
                os.makedirs(os.path.dirname(target), exist_ok=True)
                data = subprocess.run(["git", "-C", repo, "show", f"{commit}:{entry['history']}"], capture_output=True)
                if data.returncode != 0:
                    continue
                with open(target, "wb") as f:
                    f.write(data.stdout)
            out.append(target)
        return sorted(out)
    if entry.get("every_version"):  # every version of every file under the paths that the history holds
        listing = subprocess.run(["git", "-C", repo, "rev-list", "--all", "--objects", "--missing=allow-any", "--"] + entry["paths"],
                                 capture_output=True, text=True).stdout
        for line in listing.splitlines():
            blob, _, path = line.partition(" ")
            if entry["paths"] and not any(path.startswith(p.rstrip("/") + "/") or path == p for p in entry["paths"]):
                continue
            target = os.path.join(cache, entry["repo"].replace("/", "+"), f"{path}@{blob[:8]}")
            if not os.path.exists(target):
                data = subprocess.run(["git", "-C", repo, "cat-file", "blob", blob], capture_output=True)
                if data.returncode != 0:
                    continue  # a folder, or a version the snapshot does not hold
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(data.stdout)
            out.append(target)
        return sorted(out)
    listing = subprocess.run(["git", "-C", repo, "ls-tree", "-r", "HEAD", "--"] + entry["paths"],
                             capture_output=True, text=True).stdout
    for line in listing.splitlines():
        meta, path = line.split("\t", 1)
        _, kind, blob = meta.split()
        if kind != "blob":
            continue
        target = os.path.join(cache, entry["repo"].replace("/", "+"), path)
        if not os.path.exists(target):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            data = subprocess.run(["git", "-C", repo, "cat-file", "blob", blob], capture_output=True)
            if data.returncode != 0:
                continue  # a large file the snapshot lists but does not hold
            with open(target, "wb") as f:
                f.write(data.stdout)
        out.append(target)
    return out


def own_name(path):
    """The name a corpus file had in its repository: every_version copies are named PATH@BLOB."""
    return re.sub(r"@[0-9a-f]{8}$", "", path)


def with_ending(files, *endings):
    return [f for f in files if own_name(f).lower().endswith(endings)]


def without_ending(files, *endings):
    return [f for f in files if not own_name(f).lower().endswith(endings)]


def rule_matches(rule, fmt, field, ours, theirs, note, report):
    """A rule of explained*.json: format, and regular expressions on the field, on each reading (as the
    listing writes it), on the note and on a METAR report's text; "difference" is ours minus theirs."""
    if rule["format"] != fmt or not re.search(rule["field"], field):
        return False
    for key, value in (("ours", ours), ("theirs", theirs), ("note", note), ("report", report)):
        if key in rule and not re.search(rule[key], "" if value is None else str(value)):
            return False
    if "difference" in rule:
        try:
            return abs(float(ours) - float(theirs) - rule["difference"]) < 1e-9
        except (TypeError, ValueError):
            return False
    return True


def explain(rules, fmt, label, field, ours, theirs, note, report, matched):
    """The cause the first matching rule names (and the file counted under it), or None."""
    for rule in rules:
        if rule_matches(rule, fmt, field, ours, theirs, note, report):
            matched[rule["cause"]].add((label, report))
            return rule["cause"]
    return None


def guarded(label, compare, *args):
    """One comparison; a fault of the comparison itself is that file's row, never the run's end."""
    import common
    try:
        return compare(*args)
    except Exception as e:  # noqa: BLE001 -- the rest of the corpus is still compared
        r = common.Result(label)
        r.failure = ("tool", f"the comparison stopped: {type(e).__name__}: {e}")
        return r


def run_format(fmt, files, tools, args):
    if fmt == "grib":
        import cmp_grib
        files = without_ending(files, ".idx", ".md", ".txt", ".nc", ".ncml", ".inv", ".table", ".asc", ".png", ".json")
        return [guarded(f, cmp_grib.compare, f, tools) for f in files]
    if fmt == "drought":
        import cmp_drought
        return [guarded(f, cmp_drought.compare, f, tools) for f in files]
    if fmt == "shapefile":
        import cmp_shapefile
        out = []
        for f in with_ending(files, ".shp", ".zip"):
            for shp in cmp_shapefile.shapefiles_of(f, args.cache):
                label = f if shp == f else f"{f}!{os.path.basename(shp)}"
                out.append(guarded(label, cmp_shapefile.compare, shp, label, tools))
        return out
    if fmt == "spcoutlook":
        import cmp_spcoutlook
        return [guarded(f, cmp_spcoutlook.compare, f, tools) for f in with_ending(files, ".zip")]
    if fmt == "goesnc":
        import cmp_goesnc
        return [guarded(f, cmp_goesnc.compare, f, tools) for f in with_ending(files, ".nc")]
    if fmt == "nws":
        import cmp_nws
        return [r for r in (guarded(f, cmp_nws.compare, f, tools) for f in files) if r is not None]
    if fmt == "l2":
        import cmp_l2
        return [guarded(f, cmp_l2.compare, f, tools) for f in without_ending(files, ".toml", ".snap", ".md")]
    if fmt == "l3":
        import cmp_l3
        return [guarded(f, cmp_l3.compare, f, tools) for f in without_ending(files, ".py", ".md", ".txt")]
    if fmt == "metar":
        import cmp_metar
        pairs, seen = [], set()
        for f, kind in files:
            base = os.path.relpath(f, args.cache) if f.startswith(args.cache) else f
            for member, rep in cmp_metar.reports_of(f, kind):
                if rep in seen:
                    continue
                seen.add(rep)
                pairs.append((f"{base}:{member}" if member != os.path.basename(f) else base, rep))
        if args.limit:
            pairs = pairs[: args.limit]
        return cmp_metar.compare_reports(pairs, tools)
    raise SystemExit(f"unknown format {fmt}")


def cell(v):
    """A value as a cell of a Markdown table: on one line, without the column mark."""
    return " ".join(str(v).split()).replace("|", "/")


def short(v):
    s = json.dumps(v) if not isinstance(v, str) else v
    return s if len(s) <= 60 else s[:57] + "..."


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("formats", nargs="*", default=READERS)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--mirrors", default=os.environ.get("AGREEMENT_MIRRORS", "/work/.mirror"))
    ap.add_argument("--cache", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "viz4-agreement"))
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "agreement.md"))
    ap.add_argument("--json", help="also write every result as JSON lines to this file")
    ap.add_argument("--jobs", type=int, default=3, help="files of a layer compared side by side (default 3)")
    ap.add_argument("--limit", type=int, default=0, help="at most this many METAR reports (0: all)")
    args = ap.parse_args()
    tools = {"inspect": os.path.join(args.build, "tools", "viz4-inspect"),
             "degrib": os.path.join(args.build, "tools", "degrib"),
             "node_path": os.path.join(HERE, "node_modules")}
    for k in ("inspect", "degrib"):
        if not os.access(tools[k], os.X_OK):
            raise SystemExit(f"agreement: {tools[k]} is not built (build the targets viz4-inspect and degrib)")
    corpora = json.load(open(os.path.join(HERE, "corpora.json")))["corpora"]
    coverage = json.load(open(os.path.join(HERE, "coverage.json")))
    # The layers (what the user reads) have their own section, written by layers.py.
    import layers
    shown = layers.expand([f for f in args.formats if f == "layers" or f.startswith("layer-")])
    args.formats = [f for f in args.formats if f not in shown and f != "layers"]
    if shown:
        layers.run(shown, args, tools, corpora)
        if not args.formats:
            return
    explained = []  # explained.json, then one file a format may keep of its own (explained-nws.json)
    for name in sorted(glob.glob(os.path.join(HERE, "explained*.json"))):
        explained += json.load(open(name))["explained"]
    sections = []
    notes = collections.defaultdict(list)  # format -> lines on what the corpora reach
    records = []
    every = []
    for fmt in args.formats:
        entries = [e for e in corpora if e["format"] == fmt or (fmt == "metar" and e["format"].startswith("metar"))]
        files, sources = [], []
        for e in entries:
            fs = corpus_files(e, args.mirrors, args.cache)
            sources.append((e.get("repo") or e["local"], ", ".join(e.get("paths", [])), len(fs)))
            files += [(f, e["format"]) for f in fs] if fmt == "metar" else fs
        print(f"agreement: {fmt}: {len(files)} files", file=sys.stderr)
        results = run_format(fmt, files, tools, args)
        causes = collections.Counter()
        matched = collections.defaultdict(set)  # cause -> the files its rule matched
        listed, neither = [], []
        for r in results:
            label = os.path.relpath(r.path, args.cache) if str(r.path).startswith(args.cache) else str(r.path)
            label = label.replace(ROOT + "/", "")
            report = getattr(r, "report", None)
            if r.failure:
                r.failure = (r.failure[0], r.failure[1].replace(args.cache.rstrip("/") + "/", ""))
            if r.failure and r.failure[0] == "both":
                neither.append((label, r.failure[1], report))
            elif r.failure:
                who, text = r.failure
                if who == "tool":
                    ours, theirs, field = "not compared", "not compared", "comparison"
                elif who == "ours":
                    theirs = ("read" + (": " + r.other_summary if r.other_summary else "")) if r.other_asked else "not asked"
                    ours, field = "refused: " + text, "read by ours"
                else:
                    ours, theirs, field = "read", "refused: " + text, "read by other"
                cause = (explain(explained, fmt, label, field, ours, theirs, "", report, matched)
                         or f"unexplained: {'the comparison failed' if who == 'tool' else who + ' decoder refused'}")
                causes[cause] += 1
                listed.append((label, "(whole file)", short(ours), short(theirs), text, cause, report))
            for field, ours, theirs, note in r.disagreements:
                cause = explain(explained, fmt, label, field, short(ours), short(theirs), note, report, matched) or "unexplained"
                if cause == "unexplained":
                    matched[cause].add((label, report))
                causes[cause] += 1
                listed.append((label, field, short(ours), short(theirs), note or "", cause, report))
            records.append({"format": fmt, "file": label, "agrees": r.agrees, "fields": r.fields,
                            "report": getattr(r, "report", None), "failure": r.failure,
                            "disagreements": [[str(x) for x in d] for d in r.disagreements]})
        sections.append((fmt, sources, results, causes, matched, listed, neither))
        reached = set().union(*(r.reached for r in results)) if results else set()
        notes[fmt] += coverage.get(fmt, {}).get("notes", [])
        if "accepted" in coverage.get(fmt, {}):
            accepted = coverage[fmt]["accepted"]
            missing = [a for a in accepted if a not in reached]
            others = sorted(reached - set(accepted))
            notes[fmt].append(f"Of the {coverage[fmt]['what']} the program accepts, no real file of these corpora reached: "
                              + (", ".join(missing) if missing else "none (every one was reached)") + ".")
            if others:
                notes[fmt].append("The files also hold: " + ", ".join(others) + ".")

    import doc_sections
    today = datetime.date.today().isoformat()
    new = {}
    for fmt, sources, results, causes, matched, listed, neither in sections:
        unit = "reports" if fmt == "metar" else "files"
        agree = sum(1 for r in results if r.agrees)
        fields = sum(r.fields for r in results)
        lines = [f"## {FORMAT_NAMES.get(fmt, fmt)}", "", f"Compared on {today}.", "",
                 "| corpus | paths | files |", "|---|---|---|"]
        lines += [f"| {s} | {p} | {n} |" for s, p, n in sources]
        repos = len({s for s, _, n in sources if n})
        lines += ["", f"| sources | {unit} | agreeing | neither reads it | fields compared | disagreements |",
                  "|---|---|---|---|---|---|",
                  f"| {repos} | {len(results)} | {agree} | {len(neither)} | {fields} | {sum(causes.values())} |", ""]
        for note in notes.get(fmt, []):
            lines += [note, ""]
        if causes:
            lines += [f"| cause | disagreements | {unit} |", "|---|---|---|"]
            lines += [f"| {c} | {n} | {len(matched[c]) or n} |" for c, n in causes.most_common()] + [""]
        if neither:
            lines += ["Neither reads it:", "", f"| {unit[:-1]} | what each decoder says |", "|---|---|"]
            for label, text, report in neither:
                where = f"{label}: `{report}`" if report else label
                lines.append(f"| {where} | {cell(text)[:240]} |")
            lines.append("")
        unexplained = [x for x in listed if x[5].startswith("unexplained")]
        if unexplained:
            lines += ["Unexplained:", "", "| file | field | ours | theirs | note |", "|---|---|---|---|---|"]
            for label, field, o, t, note, cause, report in unexplained:
                where = f"{label}: `{report}`" if report else label
                lines.append(f"| {where} | {field} | {cell(o)} | {cell(t)} | {cell(note)[:120]} |")
            lines.append("")
        new[fmt] = lines[:-1] if lines[-1] == "" else lines
        every += [(fmt,) + x for x in listed]
    listing = os.path.splitext(args.out)[0] + "-disagreements.tsv"
    lines = []
    if coverage.get("_not_compared"):
        lines += [f"## {NOT_COMPARED_TITLE}", ""] + [f"- {x}" for x in coverage["_not_compared"]] + [""]
    lines += [f"Every disagreement of the readers, explained or not, with its file: "
              f"`{os.path.relpath(listing, os.path.dirname(args.out))}` (format, file, report, field, ours, theirs, "
              "note, cause)."]
    new["readers-not-compared"] = lines
    doc_sections.write(args.out, new, section_order(), section_titles())
    doc_sections.write_listing(listing, ["format", "file", "report", "field", "ours", "theirs", "note", "cause"],
                               [(fmt, label, report or "", field, str(o), str(t), str(note), cause)
                                for fmt, label, field, o, t, note, cause, report in every], set(args.formats))
    if args.json:
        with open(args.json, "w") as f:
            for rec in records:
                f.write(json.dumps(rec) + "\n")
    print(f"agreement: wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
