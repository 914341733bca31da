"""The agreement tool's own checks, on a real warning statement (tests/tools/data): what it reads of a
text product, how a comparison that meets a segment of UGC alone goes on, how files are filtered, how
a known cause matches, and that both decoders refusing is no agreement. Run by the test command
(tests/tools/agreement_tool.cmake) with VIZ4_INSPECT naming viz4-inspect."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import agree  # noqa: E402
import cmp_layer_ndfd  # noqa: E402
import cmp_nws  # noqa: E402
import doc_sections  # noqa: E402
import layer_common  # noqa: E402
from common import Result  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tests", "tools", "data")
# A severe weather statement of Springfield MO (3 May 2020) whose TIME...MOT...LOC line wraps inside
# its last pair: "... 3703 9226 3682" then "9248" on the next line.
STATEMENT = os.path.join(DATA, "svssgf_20200503_1631.txt")
FORECAST = os.path.join(DATA, "sfphfo_20231104_1300.txt")
# NDFD's maximum temperature of Puerto Rico (pygrib's sample data), the sea at the grid's edges missing.
PUERTO_RICO = os.path.join(DATA, "dspr.temp.bin")


class NwsDecoderHere(unittest.TestCase):
    def test_motion_wrapped_inside_a_pair_is_read_whole(self):
        [seg] = cmp_nws.theirs_of(STATEMENT)
        self.assertEqual(seg["motion"]["hhmm"], "1630")
        self.assertEqual((seg["motion"]["direction"], seg["motion"]["speed_kt"]), (270, 53))
        self.assertEqual(seg["motion"]["points"],
                         [[37.31, -92.29], [37.14, -92.25], [37.03, -92.26], [36.82, -92.48]])
        self.assertEqual(len(seg["polygon"]), 8)

    @unittest.skipUnless(os.environ.get("VIZ4_INSPECT"), "needs viz4-inspect")
    def test_a_segment_of_ugc_alone_is_compared_on_what_it_holds(self):
        # A state forecast as a weather wire client saved it (double-spaced, its log's separator
        # after it): the program keeps a segment of UGC alone (no P-VTEC, no polygon), the decoder
        # here none; the comparison goes on and names that segment.
        r = cmp_nws.compare(FORECAST, {"inspect": os.environ["VIZ4_INSPECT"]})
        self.assertIsNone(r.failure)
        self.assertIn(("segment of ours 1 (theirs has none like it)", "ugc.HIZ023", None, None), r.disagreements)


class Layers(unittest.TestCase):
    def tearDown(self):
        layer_common.close_sessions()

    @unittest.skipUnless(os.environ.get("VIZ4_INSPECT"), "needs viz4-inspect")
    def test_one_process_reads_file_after_file_as_single_runs_do(self):
        tools = {"inspect": os.environ["VIZ4_INSPECT"]}
        single = {f: [line for line in subprocess.run([tools["inspect"], "warninglist", f], capture_output=True,
                                                      text=True).stdout.splitlines() if line.startswith("{")]
                  for f in (STATEMENT, FORECAST)}
        self.assertTrue(single[STATEMENT])
        for order in ((STATEMENT, FORECAST, STATEMENT), (FORECAST, STATEMENT)):
            for f in order:
                lines, status, failure = layer_common.session(tools, "warninglist").ask([f], 60)
                self.assertIsNone(failure)
                self.assertEqual(lines, single[f])
            layer_common.close_sessions()

    @unittest.skipUnless(os.environ.get("VIZ4_INSPECT") and shutil.which("grib_get_data"),
                         "needs viz4-inspect and ecCodes' tools")
    def test_the_ndfd_layer_shows_the_grid_and_nothing_where_it_has_no_value(self):
        # The file's name says the region and the product; the places include missing points, where the
        # probe had read the range's low end (-99.9 F).
        self.assertEqual(cmp_layer_ndfd.product_of(PUERTO_RICO), ("puertori", "ds.temp.bin"))
        r = cmp_layer_ndfd.compare(PUERTO_RICO, {"inspect": os.environ["VIZ4_INSPECT"]})
        self.assertIsNone(r.failure)
        self.assertEqual(r.disagreements, [])
        self.assertGreater(r.fields, 15)


class Tool(unittest.TestCase):
    def test_a_run_of_some_formats_rewrites_their_sections_and_keeps_the_others(self):
        with tempfile.TemporaryDirectory() as tmp:
            doc = os.path.join(tmp, "agreement.md")
            # A document as runs wrote it before its sections had markers.
            with open(doc, "w") as f:
                f.write("# Agreement\n\nWritten by `run` on 2026-01-02.\n\n## GRIB here\n\n| 93 files |\n\n## Level II here\n\n"
                        "| 10 files |\n")
            titles = {"grib": "GRIB here", "l2": "Level II here"}
            order = ["grib", "l2", "layers", "layer-l3"]
            doc_sections.write(doc, {"layer-l3": ["### Level III", "", "| 138 files |"]}, order, titles)
            doc_sections.write(doc, {"l2": ["## Level II here", "", "| 12 files |"]}, order, titles)
            text = open(doc).read()
            self.assertIn("| 93 files |", text)
            self.assertIn("| 12 files |", text)
            self.assertNotIn("| 10 files |", text)
            self.assertLess(text.index("| 93 files |"), text.index("| 12 files |"))
            self.assertLess(text.index("| 12 files |"), text.index("| 138 files |"))
            self.assertEqual(text.count("Compared on 2026-01-02."), 1)  # the grib section, as it was written
            listing = os.path.join(tmp, "listing.tsv")
            doc_sections.write_listing(listing, ["format", "file"], [("grib", "a"), ("l2", "b")], {"grib", "l2"})
            doc_sections.write_listing(listing, ["format", "file"], [("l2", "c")], {"l2"})
            self.assertEqual(open(listing).read(), "format\tfile\ngrib\ta\nl2\tc\n")
        # The titles the layers' run reads an older document by are the readers' own.
        self.assertEqual(agree.section_titles()["grib"], agree.FORMAT_NAMES["grib"])

    def test_extension_filters_read_the_name_in_the_repository(self):
        files = ["c/tests/fixture_catalog.toml@0123abcd", "c/data/KLBB20160601_150025_V06",
                 "c/examples/goes.nc@89abcdef"]
        self.assertEqual(agree.without_ending(files, ".toml", ".md"), files[1:])
        self.assertEqual(agree.with_ending(files, ".nc"), files[2:])

    def test_a_rule_matches_what_differs_and_counts_its_files(self):
        rules = [{"format": "l3", "field": "^bins$", "difference": 1, "cause": "padded"},
                 {"format": "grib", "field": "value$", "ours": "^0$", "note": "0 bits per value", "cause": "stale"}]
        matched = {"padded": set(), "stale": set()}
        self.assertEqual(agree.explain(rules, "l3", "a/N1Q", "bins", 422, 421, "icd", None, matched), "padded")
        self.assertEqual(agree.explain(rules, "l3", "b/N2Q", "bins", 334, 333, "icd", None, matched), "padded")
        self.assertIsNone(agree.explain(rules, "l3", "c/N3Q", "bins", 333, 334, "icd", None, matched))
        self.assertEqual(agree.explain(rules, "grib", "gfs", "cell (0,0) value", "0", "570295.0",
                                       "grid_complex, 0 bits per value", None, matched), "stale")
        self.assertIsNone(agree.explain(rules, "grib", "gfs", "cell (0,0) value", "0", "5.0",
                                        "grid_simple, 8 bits per value", None, matched))
        self.assertEqual(len(matched["padded"]), 2)

    def test_both_refusing_is_neither_agreement_nor_one_sided(self):
        r = Result("f")
        r.other_failed("ecCodes: Key/value not found")
        r.ours_failed("degrib -Data: cannot unpack its values")
        self.assertTrue(r.neither)
        self.assertFalse(r.agrees)
        ours_first = Result("g")
        ours_first.ours_failed("viz4-inspect goesnc: not CMI")
        self.assertFalse(ours_first.neither)
        self.assertFalse(ours_first.other_asked)  # listed as "not asked", never "read"


if __name__ == "__main__":
    unittest.main()
