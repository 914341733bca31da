#!/usr/bin/env python3
"""Reads every file of the public test-data corpora in corpora.json with the program's own readers
(viz4-inspect, the degrib decoder program) and with an independent decoder, compares them value by
value and writes the tables and the list of every disagreement (docs/agreement.md by default).

Disagreements whose cause is known are named by explained.json (the other decoder is wrong, or the
format allows both readings and the program keeps one); any other is listed as unexplained."""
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


def corpus_files(entry, mirrors, cache):
    """The files of one corpus entry, materialised from its fetched repository into the cache."""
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


def explain(explained, fmt, label, field, report=None):
    for e in explained:
        if (e["format"] == fmt and re.search(e["field"], field) and re.search(e.get("file", ""), label)
                and re.search(e.get("report", ""), report or "")):
            return e["cause"]
    return None


def run_format(fmt, files, tools, args):
    if fmt == "grib":
        import cmp_grib
        files = [f for f in files if not f.endswith((".idx", ".md", ".txt", ".nc", ".ncml"))]
        return [cmp_grib.compare(f, tools) for f in files]
    if fmt == "drought":
        import cmp_drought
        return [cmp_drought.compare(f, tools) for f in files]
    if fmt == "shapefile":
        import cmp_shapefile
        out = []
        for f in files:
            if not f.lower().endswith((".shp", ".zip")):
                continue
            for shp in cmp_shapefile.shapefiles_of(f, args.cache):
                out.append(cmp_shapefile.compare(shp, f if shp == f else f"{f}!{os.path.basename(shp)}", tools))
        return out
    if fmt == "spcoutlook":
        import cmp_spcoutlook
        return [cmp_spcoutlook.compare(f, tools) for f in files if f.endswith(".zip")]
    if fmt == "goesnc":
        import cmp_goesnc
        return [cmp_goesnc.compare(f, tools) for f in files if ".nc@" in f or f.endswith(".nc")]
    if fmt == "nws":
        import cmp_nws
        return [r for r in (cmp_nws.compare(f, tools) for f in files) if r is not None]
    if fmt == "l2":
        import cmp_l2
        return [cmp_l2.compare(f, tools) for f in files if not f.endswith((".toml", ".snap", ".md"))]
    if fmt == "l3":
        import cmp_l3
        return [cmp_l3.compare(f, tools) for f in files if not f.endswith((".py", ".md", ".txt"))]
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


def short(v):
    s = json.dumps(v) if not isinstance(v, str) else v
    return s if len(s) <= 60 else s[:57] + "..."


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("formats", nargs="*", default=["grib", "metar", "l2", "drought", "l3", "nws", "goesnc", "shapefile", "spcoutlook"])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--mirrors", default=os.environ.get("AGREEMENT_MIRRORS", "/work/.mirror"))
    ap.add_argument("--cache", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "viz4-agreement"))
    ap.add_argument("--out", default=os.path.join(ROOT, "docs", "agreement.md"))
    ap.add_argument("--json", help="also write every result as JSON lines to this file")
    ap.add_argument("--limit", type=int, default=0, help="at most this many METAR reports (0: all)")
    args = ap.parse_args()
    tools = {"inspect": os.path.join(args.build, "tools", "viz4-inspect"),
             "degrib": os.path.join(args.build, "tools", "degrib"),
             "node_path": os.path.join(HERE, "node_modules")}
    for k in ("inspect", "degrib"):
        if not os.access(tools[k], os.X_OK):
            raise SystemExit(f"agreement: {tools[k]} is not built (build the targets viz4-inspect and degrib)")
    corpora = json.load(open(os.path.join(HERE, "corpora.json")))["corpora"]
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
        listed = []
        for r in results:
            label = os.path.relpath(r.path, args.cache) if str(r.path).startswith(args.cache) else str(r.path)
            label = label.replace(ROOT + "/", "")
            if r.failure:
                who, text = r.failure
                cause = explain(explained, fmt, label, "read by " + who, getattr(r, "report", None)) or f"unexplained: {who} decoder refused"
                causes[cause] += 1
                listed.append((label, "(whole file)", "refused" if who == "ours" else "read",
                               "read" if who == "ours" else "refused", text, cause, getattr(r, "report", None)))
            for field, ours, theirs, note in r.disagreements:
                cause = explain(explained, fmt, label, field, getattr(r, "report", None)) or "unexplained"
                causes[cause] += 1
                listed.append((label, field, short(ours), short(theirs), note or "", cause, getattr(r, "report", None)))
            records.append({"format": fmt, "file": label, "agrees": r.agrees, "fields": r.fields,
                            "report": getattr(r, "report", None), "failure": r.failure,
                            "disagreements": [[str(x) for x in d] for d in r.disagreements]})
        sections.append((fmt, sources, results, causes, listed))

    lines = ["# Agreement with independent decoders", "",
             f"Written by `tools/agreement/run` on {datetime.date.today().isoformat()}. Every file of the public "
             "corpora below was read by the program's own readers and by an independent decoder and compared value "
             "by value (tools/agreement/README.md says what is compared for each format). A disagreement is either "
             "explained (the cause is named) or listed as unexplained.", ""]
    for fmt, sources, results, causes, listed in sections:
        unit = "reports" if fmt == "metar" else "files"
        agree = sum(1 for r in results if r.agrees)
        fields = sum(r.fields for r in results)
        lines += [f"## {FORMAT_NAMES.get(fmt, fmt)}", "", "| corpus | paths | files |", "|---|---|---|"]
        lines += [f"| {s} | {p} | {n} |" for s, p, n in sources]
        lines += ["", f"| {unit} | agreeing | fields compared | disagreements |", "|---|---|---|---|",
                  f"| {len(results)} | {agree} | {fields} | {sum(causes.values())} |", ""]
        if causes:
            lines += ["| cause | count |", "|---|---|"] + [f"| {c} | {n} |" for c, n in causes.most_common()] + [""]
        unexplained = [x for x in listed if x[5].startswith("unexplained")]
        if unexplained:
            lines += ["Unexplained:", "", "| file | field | ours | theirs | note |", "|---|---|---|---|---|"]
            for label, field, o, t, note, cause, report in unexplained:
                where = f"{label}: `{report}`" if report else label
                lines.append(f"| {where} | {field} | {o} | {t} | {str(note).replace('|', '/')[:120]} |")
            lines.append("")
        every += [(fmt,) + x for x in listed]
    listing = os.path.splitext(args.out)[0] + "-disagreements.tsv"
    lines += [f"Every disagreement, explained or not, with its file: `{os.path.relpath(listing, os.path.dirname(args.out))}` "
              "(format, file, report, field, ours, theirs, note, cause)."]
    lines += layers.kept(args.out)
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(listing, "w") as f:
        f.write("format\tfile\treport\tfield\tours\ttheirs\tnote\tcause\n")
        for fmt, label, field, o, t, note, cause, report in every:
            cells = [fmt, label, report or "", field, str(o), str(t), str(note), cause]
            f.write("\t".join(c.replace("\t", " ").replace("\n", " ") for c in cells) + "\n")
    if args.json:
        with open(args.json, "w") as f:
            for rec in records:
                f.write(json.dumps(rec) + "\n")
    print(f"agreement: wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
