"""What the user reads, against the same independent decoders as the readers: each layer's comparison
(cmp_layer_*.py) over every file of the corpora of the formats it shows, with the rules of
layer-rules.json naming the cause of each known disagreement. Writes the layer section of
docs/agreement.md (between its markers, the readers' sections left as they are) and every disagreement
to docs/agreement-layers-disagreements.tsv."""
import collections
import concurrent.futures
import datetime
import importlib
import json
import os
import re
import sys

import layer_common

HERE = os.path.dirname(os.path.abspath(__file__))

# Layer comparisons: the reader formats whose corpora they read, and what they compare.
LAYERS = {
    "layer-warnings": ("Warnings and watches lists (viz4-inspect warninglist against P-VTEC as cmp_nws.py reads it)",
                       ["nws"], "cmp_layer_warnings", "products' events"),
    "layer-l3": ("Level III in the radar layer (viz4-inspect l3probe against the interface control document's "
                 "decoder)", ["l3"], "cmp_layer_l3", "places"),
    "layer-l2": ("Level II moments and KDP in the radar layer (viz4-inspect l2probe against nexrad-level-2-data)",
                 ["l2"], "cmp_layer_l2", "places"),
    "layer-grib": ("Model fill through Custom GRIB (viz4-inspect modelprobe against ecCodes' grib_get_data)",
                   ["grib"], "cmp_layer_grib", "places"),
    "layer-ndfd": ("NDFD forecast grids (viz4-inspect ndfdprobe against ecCodes' grib_get_data)",
                   ["grib"], "cmp_layer_ndfd", "places"),
    "layer-metar": ("METAR station plots (viz4-inspect metarplot against Geo::METAR)",
                    ["metar-strings", "metar-reports-tgz"], "cmp_layer_metar", "plotted values"),
    "layer-goes": ("GOES-R ABI imports in the GOES layer (viz4-inspect goesprobe against python3-netcdf4)",
                   ["goesnc"], "cmp_layer_goes", "places"),
}


# Layers that draw values but have no comparison here yet, and why (written under the tables).
NOT_COMPARED = [
    ("Level II derived products other than KDP (storm-relative velocity, echo tops, VIL and the others "
     "the engine derives)", "no independent decoder derives them: nexrad-level-2-data reads the moments only; "
     "KDP is checked where the reflectivity holds no echo"),
    ("GLM lightning", "the layer reads the program's own hourly flash files (16-byte records from the "
     "StaticData host), which no public corpus holds; the GLM netCDF files of the corpora are no input of the "
     "layer (the manual GOES-R import names them as such, the readers' GOES-R section)"),
    ("MRMS", "not built yet: the layer reads gzipped MRMS GRIB2 through its own loader; the one MRMS file of "
     "the GRIB corpora (gribberish's merged reflectivity) is compared by the readers' GRIB section only"),
    ("Buoy plots", "not built yet: the public NDBC files at hand (siphon's recorded realtime2 and latest_obs "
     "answers) are compared with no plot command; the buoy layer's parser has no viz4-inspect command"),
    ("River gauges", "not built yet: viz4-inspect rivergauges reads the gauge table as the loader does (the "
     "readers' side); no command prints the gauges' plotted stage and category"),
    ("Watch outlines and outlooks", "warnings' outline vertex counts are compared with the text's LAT...LON, "
     "and the watches list's rows with SPC's county notifications (WOU) by watch number; a watch's outline "
     "(the aviation box of its SAW) and the outlooks' outlines are not compared here (the outlooks' areas "
     "are in the readers' SPC outlook section)"),
]


def expand(names):
    """Layer names of the arguments: "layers" stands for them all."""
    out = []
    for n in names:
        out += list(LAYERS) if n == "layers" else [n]
    return out


def rules():
    path = os.path.join(HERE, "layer-rules.json")
    return json.load(open(path))["rules"] if os.path.exists(path) else []


def cause_of(all_rules, layer, label, field, ours="", theirs="", used=None):
    """The cause the first matching rule names: its layer, and the regular expressions of its field, file
    (with the report for METAR), ours and theirs (the readings as listed). The rule's index goes into used."""
    for k, e in enumerate(all_rules):
        if (e["layer"] == layer and re.search(e["field"], field) and re.search(e.get("file", ""), label)
                and re.search(e.get("ours", ""), str(ours)) and re.search(e.get("theirs", ""), str(theirs))):
            if used is not None:
                used.add(k)
            return e["cause"]
    return None


def files_of(formats, corpora, args):
    """The corpus files of the formats, each with its format."""
    import agree
    files, sources = [], []
    for e in corpora:
        if e["format"] not in formats:
            continue
        fs = agree.corpus_files(e, args.mirrors, args.cache)
        sources.append((e.get("repo") or e["local"], ", ".join(e.get("paths", []) or [e.get("history", "")]), len(fs)))
        files += [(f, e["format"]) for f in fs]
    return files, sources


def results_of(cmp, files, tools, args):
    """Each file's result (None: nothing the layer shows); for reports (METAR), each report's."""
    if hasattr(cmp, "compare_reports"):
        import cmp_metar
        pairs, seen = [], set()
        for f, kind in files:
            base = os.path.relpath(f, args.cache) if f.startswith(args.cache) else f
            for member, rep in cmp_metar.reports_of(f, kind):
                if rep not in seen:
                    seen.add(rep)
                    pairs.append((f"{base}:{member}" if member != os.path.basename(f) else base, rep))
        return cmp.compare_reports(pairs, tools)
    import agree
    # Files compared side by side, each worker with its own layer command processes; results in file order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        return list(pool.map(lambda f: agree.guarded(f[0], cmp.compare, f[0], tools), files))


def run(names, args, tools, corpora):
    all_rules = rules()
    sections, every, used = [], [], set()
    for name in names:
        title, formats, module, unit = LAYERS[name]
        files, sources = files_of(formats, corpora, args)
        print(f"agreement: {name}: {len(files)} files", file=sys.stderr)
        cmp = importlib.import_module(module)
        try:
            everything = results_of(cmp, files, tools, args)
        finally:
            layer_common.close_sessions()
        results = [r for r in everything if r is not None]
        skipped = len(everything) - len(results)
        causes, listed = collections.Counter(), []
        for r in results:
            label = os.path.relpath(r.path, args.cache) if str(r.path).startswith(args.cache) else str(r.path)
            if r.failure:
                who, text = r.failure
                field = "read by " + who
                report = getattr(r, "report", None)
                cause = cause_of(all_rules, name, f"{label}: `{report}`" if report else label, field, "", text, used) or \
                    f"unexplained: {who} failed"
                causes[cause] += 1
                listed.append((label, "(whole file)", "failed" if who == "ours" else "read", text, "", cause))
            report = getattr(r, "report", None)
            where = f"{label}: `{report}`" if report else label
            for field, ours, theirs, note in r.disagreements:
                cause = cause_of(all_rules, name, where, field, short(ours), short(theirs), used) or "unexplained"
                causes[cause] += 1
                listed.append((where, field, short(ours), short(theirs), note or "", cause))
        sections.append((name, title, unit, sources, results, skipped, causes, listed))
        every += [(name,) + x for x in listed]
    unmatched = [e for k, e in enumerate(all_rules) if k not in used and e["layer"] in names]
    write(args.out, sections, every, names, unmatched)


def short(v):
    s = v if isinstance(v, str) else json.dumps(v)
    return s if len(s) <= 60 else s[:57] + "..."


LAYERS_TITLE = "What the user reads: the layers"
NOT_COMPARED_TITLE = "Layers not compared"


def section_order():
    """The layers' sections of docs/agreement.md, in order."""
    return ["layers"] + list(LAYERS) + ["layers-not-compared"]


def write(out, sections, every, ran, unmatched):
    import doc_sections
    today = datetime.date.today().isoformat()
    new = {"layers": [f"## {LAYERS_TITLE}", "",
                      "Each layer's own loader, frame, list builder and probe (viz4-inspect's layer commands, the "
                      "renderer started headless, one process for file after file with each file read as if alone) "
                      "against the independent decoders of the readers' sections, at places across every file of "
                      "the corpora its reader formats read (tools/agreement/README.md says what each compares). A "
                      "disagreement is named by a rule of tools/agreement/layer-rules.json (a fault reported to the "
                      "layer's owner, a reading the program keeps on purpose, a fault of the file or of the other "
                      "decoder) or listed as unexplained."]}
    for name, title, unit, sources, results, skipped, causes, listed in sections:
        agree = sum(1 for r in results if r.agrees)
        fields = sum(r.fields for r in results)
        lines = [f"### {title}", "", f"Compared on {today}.", "", "| corpus | paths | files |", "|---|---|---|"]
        lines += [f"| {s} | {p} | {n} |" for s, p, n in sources]
        lines += ["", f"| files compared | nothing to show | {unit} compared | agreeing | files agreeing | "
                  "disagreements |", "|---|---|---|---|---|---|",
                  f"| {len(results)} | {skipped} | {fields} | {fields - sum(causes.values())} | {agree} | "
                  f"{sum(causes.values())} |"]
        if causes:
            lines += ["", "| cause | disagreements |", "|---|---|"]
            lines += [f"| {c} | {n} |" for c, n in causes.most_common()]
        unexplained = [x for x in listed if x[5].startswith("unexplained")]
        if unexplained:
            lines += ["", "Unexplained:", "", "| file | field | ours | theirs | note |", "|---|---|---|---|---|"]
            for label, field, o, t, note, _ in unexplained:
                lines.append(f"| {label} | {field} | {o} | {t} | {str(note).replace('|', '/')[:120]} |")
        new[name] = lines
    listing = os.path.splitext(out)[0] + "-layers-disagreements.tsv"
    new["layers-not-compared"] = (
        [f"### {NOT_COMPARED_TITLE}", "", "| layer | why |", "|---|---|"] + [f"| {a} | {b} |" for a, b in NOT_COMPARED]
        + ["", f"Every disagreement of the layers, with its file: `{os.path.basename(listing)}` (layer, file, "
               "field, ours, theirs, note, cause)."])
    import agree
    doc_sections.write(out, new, agree.section_order(), agree.section_titles())
    doc_sections.write_listing(listing, ["layer", "file", "field", "ours", "theirs", "note", "cause"], every, set(ran))
    for rule in unmatched:
        print(f"agreement: a rule of layer-rules.json matched nothing this run: {rule['layer']}: {rule['cause'][:100]}",
              file=sys.stderr)
    print(f"agreement: wrote the layers' sections of {out}", file=sys.stderr)
