// Earthquakes, fire detections and the drought monitor: the USGS feed in its public CSV layout (checked
// row by row against Python's csv module), fire tables in the public DBF layout, the drought monitor's
// classes, and the loaders against loopback hosts on a fake clock.
#include "models/miscellaneous_products.h"

#include "core/globals_files.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/settings.h"
#include "fires_test_support.h"
#include "gis/gis_test_support.h"
#include "gis/road_test_support.h"
#include "support/fake_clock.h"
#include "support/loader_lines.h"
#include "support/loopback_http.h"

#include <QProcess>
#include <QStringList>

#include <shapefil.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// An ISO time of the feed (milliseconds and "Z") some hours before t.
std::string FeedTime(TDateTime t, double hoursBefore) {
    // TDateTime counts days, so the hours are divided by 24 before they are taken off. With t at
    // 18:00 and hoursBefore 2.5 the text ends in "T15:30:00.000Z".
    const core::TDateTimeParts p = core::DecodeDateTime(t - hoursBefore / 24);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second, p.Millisecond);
    return text;
}

// Twenty-two column names in the feed's order, with the place at index 13 and the type at index
// 14. There is no line end in it, because the tests join it with "\r\n" as well as "\n".
const char *const FeedHeader =
    "time,latitude,longitude,depth,mag,magType,nst,gap,dmin,rms,net,id,updated,place,type,horizontalError,"
    "depthError,magError,magNst,status,locationSource,magSource";

// The place goes into the line exactly as given, so a caller whose place holds a comma must pass
// it already quoted; otherwise every field after it moves one column on. The columns the tests do
// not vary get fixed values, which keeps the line at the header's 22 fields.
std::string FeedLine(const std::string &time, const std::string &lat, const std::string &lon, const std::string &depth,
                     const std::string &mag, const std::string &place, const std::string &type = "earthquake") {
    // The time is used twice, for the event at index 0 and for the update at index 12, so a row is
    // never updated at another time than it happened.
    return time + "," + lat + "," + lon + "," + depth + "," + mag + ",ml,12,80,0.1,0.2,ci,ci1," + time + "," + place +
           "," + type + ",0.3,0.5,0.1,10,automatic,ci,ci";
}

// Cells are compared by exact edges, so a change of the icon sheet or of a magnitude limit shows
// here. The cells are 10, 14, 18, 24 and 24 pixels wide and all have their middle at y = 12.
TEST(EarthquakeIcons, CellsByMagnitude) {
    struct TCase {
        double m;
        gpu::Rect cell;
    };
    // The limits at 1.5, 2.8 and 6.0 belong to the upper class: 1.49 still takes the 10 pixel cell
    // and 1.5 the 14 pixel one. The cells for 3.8 and 6.0 are equal in size and differ only in
    // their place on the sheet.
    const TCase cases[] = {
        {1.49, {103, 7, 113, 17}}, {1.5, {77, 5, 91, 19}},  {2.79, {77, 5, 91, 19}}, {2.8, {51, 3, 69, 21}},
        {3.8, {24, 0, 48, 24}},    {5.99, {24, 0, 48, 24}}, {6.0, {0, 0, 24, 24}},
    };
    for (const TCase &c : cases) {
        // The magnitude is streamed into each message below, since the edges alone would not tell
        // which case failed.
        const gpu::Rect r = models::EarthquakeIconCell(c.m);
        EXPECT_EQ(r.left, c.cell.left) << c.m;
        EXPECT_EQ(r.top, c.cell.top) << c.m;
        EXPECT_EQ(r.right, c.cell.right) << c.m;
        EXPECT_EQ(r.bottom, c.cell.bottom) << c.m;
    }
}

// One text mixes good and bad lines, so that the test covers the skipping of lines as well as the
// colour by age and the hover text. The time is passed to the parser, so no clock has to be faked.
TEST(EarthquakeFeed, AgesColoursTextsAndBadLines) {
    const TDateTime now = core::EncodeDateTime(2026, 12, 15, 18, 0);
    // Six data lines follow the header. The third has four fields and the fourth has "x35" for a
    // latitude. The header and the first line end in "\r\n" and the others in "\n", so both line
    // ends have to be accepted within one feed.
    const std::string text =
        std::string(FeedHeader) + "\r\n" +
        FeedLine(FeedTime(now, 1), "35.5", "-117.25", "7.1", "1.49", "\"10 km SSW of Ridge, CA\"") + "\r\n" +
        FeedLine(FeedTime(now, 2.5), "61.2", "-150.1", "30.0", "6", "\"Kenai, Alaska\"",
                 "quarry blast") +
        "\n" + "2026-12-15T17:00:00.000Z,1,2,3\n" + // too few fields
        FeedLine(FeedTime(now, 3), "x35", "-117", "1", "2", "\"Bad, CA\"") + "\n" +
        FeedLine(FeedTime(now, 10), "19.4", "-155.3", "1.2", "2.9", "Pahala") + "\n" +
        FeedLine(FeedTime(now, 20), "-20.5", "170.1", "100", "4.5", "\"Vanuatu\"") + "\n";
    const std::vector<TUSGSEarthquake> q = models::ParseEarthquakeFeed(text, now);
    // This has to be an ASSERT: the loop below indexes cases, which has four entries, by the
    // number of parsed quakes.
    ASSERT_EQ(q.size(), 4u) << "the short line and the bad number are skipped, the lines after them kept";
    struct TCase {
        uint8_t red, green, blue;
        float x, y;
    };
    // In the order of the kept lines, the ages are 1 h (magenta), 2.5 h (red), 10 h (yellow) and
    // 20 h (grey). The position is x for longitude and y for latitude, the reverse of the feed's
    // column order.
    const TCase cases[] = {{255, 0, 255, -117.25f, 35.5f},
                           {255, 0, 0, -150.1f, 61.2f},
                           {255, 255, 85, -155.3f, 19.4f},
                           {200, 200, 200, 170.1f, -20.5f}};
    for (size_t k = 0; k < q.size(); ++k) {
        // The colour bytes are stored blue, green, red, so red is at index 2 and blue at index 0.
        EXPECT_EQ(q[k].color[2], cases[k].red) << k;
        EXPECT_EQ(q[k].color[1], cases[k].green) << k;
        EXPECT_EQ(q[k].color[0], cases[k].blue) << k;
        EXPECT_FLOAT_EQ(q[k].x, cases[k].x) << k;
        EXPECT_FLOAT_EQ(q[k].y, cases[k].y) << k;
    }
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the text begins with this heading. The type is shown in capitals and the place without
    // its quotes.
    EXPECT_EQ(q[0].text.rfind("EARTHQUAKE\r\n10 km SSW of Ridge, CA\r\nTime: ", 0), 0u) << q[0].text;
    // The magnitude is rounded to one decimal, which makes 1.5 of the feed's 1.49. The depth keeps
    // the digits the feed wrote.
    EXPECT_NE(q[0].text.find("\r\nMagnitude: 1.5\r\nDepth: 7.1km"), std::string::npos) << q[0].text;
    EXPECT_EQ(q[1].text.rfind("QUARRY BLAST\r\nKenai, Alaska\r\nTime: ", 0), 0u) << q[1].text;
    // "Pahala" came without quotes, so neither the type heading nor the place appears, although
    // the row's type is "earthquake".
    EXPECT_EQ(q[2].text.substr(0, 6), "Time: ") << "a line without quotes shows time, magnitude and depth only";
    EXPECT_NE(q[2].text.find("\r\nMagnitude: 2.9\r\nDepth: 1.2km"), std::string::npos);
    // Two line feeds mean three lines, which rules out an extra line between the three that are
    // expected.
    EXPECT_EQ(std::count(q[2].text.begin(), q[2].text.end(), '\n'), 2);
}

// Every row of a feed file as Python's csv module reads it: time, latitude, longitude, depth, magnitude
// and place, one row a line separated by "|".
std::vector<std::vector<std::string>> PythonRows(const std::string &path) {
    // Needs a python3 that QProcess can start. The script drops the header row with [1:] and
    // prints column 13, the place, last. The "|" separator works only as long as no field contains
    // that character.
    QProcess python;
    python.start("python3", QStringList{"-c",
                                        "import csv, sys\n"
                                        "rows = list(csv.reader(open(sys.argv[1], newline='')))[1:]\n"
                                        "for r in rows: print('|'.join([r[0], r[1], r[2], r[3], r[4], r[13]]))\n",
                                        QString::fromStdString(path)});
    // If Python does not start or takes longer than 30 seconds, this check fails but the function
    // goes on. The caller's check for 40 rows then stops the test before any row is indexed.
    EXPECT_TRUE(python.waitForFinished(30000));
    std::vector<std::vector<std::string>> rows;
    // Empty parts are dropped here because the output ends in a line feed, which would otherwise
    // give one more row. Within a line they are kept, so an empty field does not shift the ones
    // after it.
    for (const QString &line : QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        std::vector<std::string> row;
        for (const QString &f : line.split('|'))
            row.push_back(f.toStdString());
        rows.push_back(row);
    }
    return rows;
}

// Python's reader serves as an independent judge of the quoting rules: both read the same text,
// one from the file and the other from memory, and the rows are compared by index.
TEST(EarthquakeFeed, EveryRowAgreesWithPythonsCSVReader) {
    gistest::TempDataFolder data;
    const TDateTime now = core::EncodeDateTime(2026, 12, 15, 18, 0);
    std::string text = std::string(FeedHeader) + "\n";
    // Places with no comma, one comma and two commas take turns, so a parser that split at commas
    // inside quotes would put the type into the wrong column.
    const char *places[] = {"\"5 km N of Anza, CA\"", "\"Fox Islands, Aleutian Islands, Alaska\"", "\"Puerto Rico\"",
                            "\"central Mid-Atlantic Ridge\""};
    // The steps keep all 40 rows within plausible ranges. At k = 39 the age is 23.4 h, the
    // latitude 60.9, the longitude 159.8 and the magnitude 6.93, so no row reaches an age of 24
    // hours.
    for (int k = 0; k < 40; ++k)
        text += FeedLine(FeedTime(now, k * 0.6), std::to_string(-60 + 3.1 * k), std::to_string(-179.5 + 8.7 * k),
                         std::to_string(k * 2.5), std::to_string(0.3 + 0.17 * k), places[k % 4]) +
                "\n";
    const fs::path file = data.Root() / "all_day.csv";
    gistest::WriteText(file, text);
    const std::vector<std::vector<std::string>> rows = PythonRows(file.string());
    const std::vector<TUSGSEarthquake> q = models::ParseEarthquakeFeed(text, now);
    ASSERT_EQ(rows.size(), 40u);
    // Checked before the loop, which uses one index for both lists. A row lost by the parser would
    // otherwise set every later pair against the wrong partner.
    ASSERT_EQ(q.size(), rows.size());
    for (size_t k = 0; k < q.size(); ++k) {
        const std::vector<std::string> &r = rows[k];
        ASSERT_EQ(r.size(), 6u);
        EXPECT_FLOAT_EQ(q[k].y, std::stof(r[1])) << k;
        EXPECT_FLOAT_EQ(q[k].x, std::stof(r[2])) << k;
        // The expected magnitude is formatted here from the feed's number. The depth r[3] is
        // compared as text, for example "2.500000km" for k = 1, so the parser must not reformat
        // it.
        char magnitude[16];
        std::snprintf(magnitude, sizeof magnitude, "%.1f", std::stod(r[4]));
        EXPECT_NE(q[k].text.find("\r\nMagnitude: " + std::string(magnitude) + "\r\nDepth: " + r[3] + "km"),
                  std::string::npos)
            << q[k].text;
        // "EARTHQUAKE\r\n" is 12 characters long and the last 2 are the line end after the place.
        // Comparing that whole length shows that nothing stands between the heading, the place and
        // the next line.
        EXPECT_EQ(q[k].text.substr(0, 12 + r[5].size() + 2), "EARTHQUAKE\r\n" + r[5] + "\r\n") << k;
    }
}

// Real USGS rows (21 Jan 2022) whose places are written with letters beyond ASCII: the feed is
// UTF-8, and the hover text keeps each place as the feed writes it, byte for byte, for the map font
// to draw ("17 km S of Gu\u00E1nica", not "17 km S of Gunica").
TEST(EarthquakeFeed, AccentedPlacesStayAsTheFeedWritesThem) {
    const std::string file =
        std::string(VIZ4_SOURCE_DIR) + "/tests/models/data/usgs_all_week_20220123_accented_places.csv";
    // The time given is on the day of the rows, since the parser measures each age from it and not
    // from the machine's clock.
    const std::vector<TUSGSEarthquake> q =
        models::ParseEarthquakeFeed(ReadAllTextAnsi(file), core::EncodeDateTime(2022, 1, 21, 9, 0));
    ASSERT_EQ(q.size(), 4u);
    // The last place is split into two literals because a hex escape takes every hex digit that
    // follows it: "\x98alofa" in one piece would read the "a" as part of the escape. In the other
    // places the letter after the escape is no hex digit.
    const char *places[] = {"17 km S of Gu\xC3\xA1nica, Puerto Rico", "2 km SE of P\xC4\x81hala, Hawaii",
                            "11 km SE of San Andr\xC3\xA9s Playa Encantada (El Podrido), Mexico",
                            "45 km NNW of Nuku\xE2\x80\x98"
                            "alofa, Tonga"};
    // Everything before the time line is compared, so a byte added or lost anywhere in the place
    // fails the test.
    for (size_t k = 0; k < q.size(); ++k)
        EXPECT_EQ(q[k].text.substr(0, q[k].text.find("\r\nTime: ")), std::string("EARTHQUAKE\r\n") + places[k]);
}

// A feed download of no bytes is no feed: the status line says the feed is not whole, and the layer
// keeps the last whole feed (the real feed of 27 Sep 2019) with its age, or shows nothing before one.
TEST(EarthquakeLoader, AnEmptyDownloadIsToldAndTheLastWholeFeedStays) {
    gistest::TempDataFolder data;
    fs::create_directories(data.Data() / "Text");
    // All times in the expected lines come from this clock, which moves only when the test
    // advances it. It goes from 12:00 to 12:05 and then to 12:10.
    testsupport::TFakeClock clock{core::EncodeDateTime(2019, 9, 27, 12, 0)};
    clock.Install();
    net::ResetLoaderStatus();
    testsupport::TLoopbackServer server;
    // The host and the switches are globals shared with the other tests, so both are kept here and
    // put back at the end.
    const std::string savedHost = Configuration.serviceHosts.Earthquakes.load();
    const TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    Configuration.serviceHosts.Earthquakes = server.URL("");
    ProductsStatus.EarthquakesOn = true;
    // The other layers are switched off because MiscellaneousStatusText speaks for every layer
    // that is on, and the checks below compare its whole text.
    ProductsStatus.fireMODISDetectionsOn = false;
    ProductsStatus.fireVIIRSDetectionsOn = false;
    ProductsStatus.DMOn = false;
    const std::string path = "/earthquakes/feed/v1.0/summary/all_day.csv";
    const std::string feed =
        gistest::ReadText(fs::path(VIZ4_SOURCE_DIR) / "tests/models/data/usgs_all_day_20190927.csv");
    // Turns a time of the test day into the Unix seconds that the server takes as the file's
    // modification time.
    const auto unixAt = [](int hour, int minute) {
        return std::time_t(core::DateTimeToUnix(core::EncodeDateTime(2019, 9, 27, hour, minute)));
    };
    const std::string from = "Earthquakes: the feed from [ServiceHosts] Earthquakes (" + server.URL("") + ")";
    // Each call serves one body with its own stamp and starts from a cleared update time and
    // new-list flag. The outcome of a step then depends on the body, the clock and the quakes
    // held, not on what the previous load left in those two.
    const auto load = [&](std::string body, std::time_t stamp) {
        server.ServeFile(path, {.Body = std::move(body), .LastModified = stamp});
        EarthquakesLastUpdate = 0;
        EarthquakesNewList = false;
        models::RunEarthquakesLoad();
    };

    // With no earlier feed to fall back on, the message ends in "nothing to show". The time after
    // "since" is the clock's time of the load, 12:00, and not the file's stamp of 11:58.
    load("", unixAt(11, 58));
    EXPECT_TRUE(EarthquakesWork.empty());
    EXPECT_EQ(models::MiscellaneousStatusText(),
              from + " is not whole since 12:00:00 UTC (the text is empty); nothing to show");

    // The clock advances in seconds, so this is five minutes.
    clock.Advance(5 * 60);
    load(feed, unixAt(12, 4));
    ASSERT_EQ(EarthquakesWork.size(), 16u);
    EXPECT_EQ(models::MiscellaneousStatusText(), "Earthquakes: 16 in the last day");
    // A whole feed also ends the complaint of the load before; the line must not outlive its
    // cause.
    EXPECT_TRUE(net::LoaderStatusLines().empty());

    clock.Advance(5 * 60);
    load("", unixAt(12, 9));
    EXPECT_EQ(EarthquakesWork.size(), 16u) << "the last whole feed stays on the map";
    // The age counts from the stamp of the feed still shown: 12:10 less 12:04 is 6 minutes. The
    // stamp of the empty download, 12:09, must not replace it.
    const std::string line = from + " is not whole since 12:10:00 UTC (the text is empty); still showing data of "
                                    "12:04 UTC, 6 min old";
    EXPECT_EQ(models::MiscellaneousStatusText(), line);
    EXPECT_EQ(net::LoaderStatusLines(), std::vector<std::string>{line}) << "the map says it too";
    ProductsStatus.EarthquakesOn = false;
    // This call comes before the check of the map's lines, which must be empty as soon as the
    // layer is off, without another load.
    EXPECT_EQ(models::MiscellaneousStatusText(), "No miscellaneous layer is on.");
    EXPECT_TRUE(net::LoaderStatusLines().empty()) << "the line goes with the switch";

    ProductsStatus = savedStatus;
    Configuration.serviceHosts.Earthquakes = savedHost;
    // The quakes and the update time are globals as well. A later test that expects an empty list
    // would otherwise start with these 16.
    EarthquakesWork.clear();
    EarthquakesNewList = false;
    EarthquakesLastUpdate = 0;
    net::ResetLoaderStatus();
}

// ---------------------------------------------------------------------------------------------
// Fire detections

struct TFire {
    // The position is numeric because the point shape needs it too. The rest stays text, which
    // lets a test write malformed values such as a seven-digit date or the time "9x".
    double lat, lon;
    std::string date, time, bt4, bt5, satellite, confidence;
};

// A fire table in the public layout: latitude 4, longitude 5, date 6, time 8, brightness 9 and 10,
// satellite 13, confidence 14.
void WriteFireTable(const std::string &base, const std::vector<TFire> &fires) {
    std::vector<gistest::TTestShape> shapes;
    std::vector<std::vector<std::string>> rows;
    for (const TFire &f : fires) {
        // A point is written x first, so longitude comes before latitude here, while the table's
        // columns have latitude first.
        shapes.push_back({{{{f.lon, f.lat}}}});
        // Fifteen values for fifteen columns. The empty ones at 0 to 3, 7, 11 and 12 hold the
        // places, so that each used value lands at the index the daily layout gives it.
        rows.push_back({"", "", "", "", std::to_string(f.lat), std::to_string(f.lon), f.date, "", f.time, f.bt4, f.bt5,
                        "", "", f.satellite, f.confidence});
    }
    gistest::WriteShapefile(base, SHPT_POINT, shapes,
                            {"F0", "F1", "F2", "F3", "LATITUDE", "LONGITUDE", "ACQ_DATE", "F7", "ACQ_TIME", "BRIGHT1",
                             "BRIGHT2", "F11", "F12", "SATELLITE", "CONFIDENCE"},
                            rows);
}

using firestest::FirmsCsvRows;
using firestest::WriteFirmsTable;

// Gives each fire test its own data folder, a fixed time and empty fire globals, and puts the
// globals back afterwards. It does not keep the service host, so a test that changes the host must
// restore it itself.
class FireDetections : public ::testing::Test {
protected:
    // Members are built in the order they are declared. The folder must stay above scratch, whose
    // path is made from it.
    gistest::TempDataFolder data;
    testsupport::TFakeClock clock{core::EncodeDateTime(2026, 2, 1, 12, 0)};
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;
    fs::path scratch = data.Root() / "scratch";

    // The clock is installed before any loader runs, so that ages and status times are measured
    // from noon of 1 February 2026 unless a test sets another time.
    void SetUp() override {
        clock.Install();
        fs::create_directories(scratch);
        fs::create_directories(data.Data() / "Text");
        FireDetectionsWork.clear();
        FireDetectionsNewList = false;
    }
    void TearDown() override {
        ProductsStatus = savedStatus;
        FireDetectionsWork.clear();
        FireDetectionsNewList = false;
        FireDetectionsLastUpdate = 0;
    }
    // The zip of a table as the host serves it.
    void Zip(const std::vector<TFire> &fires, const std::string &zip) {
        // Each call overwrites the same three scratch files, which is harmless because their bytes
        // are packed before the next call. Only the zip's path has to differ between calls.
        WriteFireTable((scratch / "fires").string(), fires);
        std::vector<std::pair<std::string, std::string>> members;
        for (const char *ext : {".shp", ".shx", ".dbf"})
            members.emplace_back(std::string("fires") + ext, gistest::ReadText(scratch / (std::string("fires") + ext)));
        roadtest::MakeZip(zip, members);
    }
};

TEST_F(FireDetections, TheLast24HoursWithTheirSourcesAndTexts) {
    const std::string table = (scratch / "table").string();
    // The clock stands at 12:00 on 1 February. 12:01 of the day before is 23 h 59 min old and
    // stays, 12:00 is exactly 24 h old and goes. The fourth row has a date of seven digits and the
    // fifth a time that is no number.
    WriteFireTable(table, {{34.5, -118.25, "20260131", "1201", "330.5", "290.1", "T", "80"},
                           {35.5, -119.25, "20260131", "1200", "331", "291", "A", "70"},
                           {36.5, -120.25, "20260201", "0905", "332", "292", "A", "60"},
                           {37.5, -121.25, "2026020", "0905", "1", "1", "A", "1"},
                           {38.5, -122.25, "20260201", "9x", "1", "1", "A", "1"}});
    ReadFireDetectionTable(table + ".dbf", false);
    ASSERT_EQ(FireDetectionsWork.size(), 2u) << "23 h 59 min old is kept, 24 h is not; bad dates and times skipped";
    // The source number follows the satellite letter in a MODIS table: "T" gives 1 and "A" gives
    // 2. The kept rows are the first and the third, so index 1 here is the row of 09:05.
    EXPECT_EQ(FireDetectionsWork[0].source, 1);
    EXPECT_FLOAT_EQ(FireDetectionsWork[0].x, -118.25f);
    EXPECT_FLOAT_EQ(FireDetectionsWork[0].y, 34.5f);
    EXPECT_EQ(FireDetectionsWork[1].source, 2);
    const std::string &text = FireDetectionsWork[0].text;
    EXPECT_EQ(text.substr(0, 12), "FIRE\r\nTime: ");
    EXPECT_NE(text.find("\r\nSource: MODIS (TERRA)\r\nTemperature: 330.5 K\r\nConfidence: 80%"), std::string::npos)
        << text;

    // Emptied so that the count below belongs to the second read alone.
    FireDetectionsWork.clear();
    ReadFireDetectionTable(table + ".dbf", true);
    ASSERT_EQ(FireDetectionsWork.size(), 2u);
    // Read as VIIRS, the same row with satellite "A" gets source 0, so the flag decides and not
    // the letter. The text then shows both temperatures.
    EXPECT_EQ(FireDetectionsWork[1].source, 0);
    EXPECT_NE(FireDetectionsWork[1].text.find("\r\nSource: VIIRS I-Band\r\nTemperature (BT4): 332 K\r\n"
                                              "Temperature (BT5): 292 K"),
              std::string::npos);
}

// Rows of a real FIRMS MODIS day over the contiguous US (25 March 2025) in the table layout: their
// brightness temperatures are kelvin (300-440 K), shown as such.
TEST_F(FireDetections, RealDetectionsShowKelvin) {
    // ReadFireDetectionTable has no time parameter and measures ages from the installed clock, so
    // the clock is moved to the day of the rows.
    clock.SetUTC(core::EncodeDateTime(2025, 3, 25, 20, 0));
    std::vector<TFire> fires;
    // Reorders the CSV columns into TFire: position from 0 and 1, date and time from 5 and 6, the
    // two brightness temperatures from 2 and 10, then satellite and confidence from 7 and 8.
    for (const auto &f : FirmsCsvRows("firms_modis_c61_conus_24h_20250325.csv"))
        fires.push_back({std::stod(f[0]), std::stod(f[1]), f[5], f[6], f[2], f[10], f[7], f[8]});
    ASSERT_EQ(fires.size(), 11u);
    const std::string table = (scratch / "firms").string();
    WriteFireTable(table, fires);
    ReadFireDetectionTable(table + ".dbf", false);
    // All eleven rows must be kept, because the cases below use the row's number in the file as
    // its index in the result.
    ASSERT_EQ(FireDetectionsWork.size(), fires.size());
    struct Case {
        size_t row;
        const char *source, *temperature, *confidence;
    } cases[] = {{1, "MODIS (TERRA)", "304.81", "29"},
                 {5, "MODIS (TERRA)", "440.55", "100"},
                 {6, "MODIS (AQUA)", "304.27", "59"}};
    for (const Case &c : cases)
        EXPECT_NE(FireDetectionsWork[c.row].text.find(std::string("\r\nSource: ") + c.source + "\r\nTemperature: " +
                                                      c.temperature + " K\r\nConfidence: " + c.confidence + "%"),
                  std::string::npos)
            << FireDetectionsWork[c.row].text;
}

// FIRMS' files of the contiguous US and Hawaii; the 48-hour one holds the whole last day between renewals.
TEST_F(FireDetections, FIRMSPaths) {
    // The two times lie more than a year apart and the second is on New Year's Eve, yet neither
    // address carries a date: the path depends only on the host and on the source.
    const std::string savedHost = Configuration.serviceHosts.FireDetections.load();
    Configuration.serviceHosts.FireDetections = "https://fires.example";
    EXPECT_EQ(models::FireDetectionURL(false, clock.UTC()),
              "https://fires.example/data/active_fire/modis-c6.1/shapes/zips/"
              "MODIS_C6_1_USA_contiguous_and_Hawaii_48h.zip");
    EXPECT_EQ(models::FireDetectionURL(true, core::EncodeDateTime(2024, 12, 31, 23, 0)),
              "https://fires.example/data/active_fire/suomi-npp-viirs-c2/shapes/zips/"
              "SUOMI_VIIRS_C2_USA_contiguous_and_Hawaii_48h.zip");
    Configuration.serviceHosts.FireDetections = savedHost;
}

// FIRMS tables are read by their field names: the real rows of a MODIS day and of a VIIRS
// detection, with their brightness temperatures in kelvin and MODIS' confidence.
TEST_F(FireDetections, FIRMSTablesAreReadByFieldName) {
    const std::string modis = (scratch / "modis").string();
    WriteFirmsTable(modis, "firms_modis_c61_conus_24h_20250325.csv", false);
    // Unlike ReadFireDetectionTable, this takes the time as an argument and returns its detections
    // with the state of the table, so neither the fire globals nor the clock has a part in the
    // result.
    const TFireDetectionRead m = ReadFireDetections(modis + ".dbf", false, core::EncodeDateTime(2025, 3, 25, 20, 0));
    // Complete, with no unreadable fields, is what tells a whole table from one whose rows happen
    // to parse.
    EXPECT_TRUE(m.complete);
    EXPECT_EQ(m.unreadableFields, "");
    ASSERT_EQ(m.detections.size(), 11u);
    EXPECT_FLOAT_EQ(m.detections[5].y, 19.39967f);
    EXPECT_FLOAT_EQ(m.detections[5].x, -102.72086f);
    EXPECT_NE(m.detections[5].text.find("\r\nSource: MODIS (TERRA)\r\nTemperature: 440.55 K\r\nConfidence: 100%"),
              std::string::npos)
        << m.detections[5].text;
    EXPECT_EQ(m.detections[6].source, 2); // Aqua
    EXPECT_NE(m.detections[6].text.find("Temperature: 304.27 K\r\nConfidence: 59%"), std::string::npos);
    // 02:28 UTC is more than 24 hours before 25 March 02:30 the next day; 16:16 is not.
    EXPECT_EQ(ReadFireDetections(modis + ".dbf", false, core::EncodeDateTime(2025, 3, 26, 2, 30)).detections.size(),
              9u);

    const std::string viirs = (scratch / "viirs").string();
    WriteFirmsTable(viirs, "firms_suomi_viirs_c2_20261116.csv", true);
    // The time lies on the day of the VIIRS row. With the MODIS time used above, the two would be
    // more than a year apart.
    const TFireDetectionRead v = ReadFireDetections(viirs + ".dbf", true, core::EncodeDateTime(2026, 11, 16, 12, 0));
    ASSERT_EQ(v.detections.size(), 1u);
    EXPECT_EQ(v.detections[0].source, 0);
    EXPECT_FLOAT_EQ(v.detections[0].y, 10.6571f);
    EXPECT_FLOAT_EQ(v.detections[0].x, 34.30731f);
    EXPECT_NE(v.detections[0].text.find("\r\nSource: VIIRS I-Band\r\nTemperature (BT4): 330.1 K\r\n"
                                        "Temperature (BT5): 292.1 K"),
              std::string::npos)
        << v.detections[0].text;
}

// The FIRMS zip served on the host's path is fetched and drawn; a table in neither layout is not
// whole: the last whole table stays drawn, and the status line says so with its fields.
TEST_F(FireDetections, AFIRMSZipIsFetchedAndAnUnknownTableIsNamed) {
    clock.SetUTC(core::EncodeDateTime(2025, 3, 25, 20, 0));
    net::ResetLoaderStatus();
    testsupport::TLoopbackServer server;
    const std::string savedHost = Configuration.serviceHosts.FireDetections.load();
    Configuration.serviceHosts.FireDetections = server.URL("");
    const std::string base = (scratch / "MODIS_C6_1_USA_contiguous_and_Hawaii_48h").string();
    WriteFirmsTable(base, "firms_modis_c61_conus_24h_20250325.csv", false);
    // The zip's members carry the name of the served file, and the table travels with its shape
    // and index files.
    std::vector<std::pair<std::string, std::string>> members;
    for (const char *ext : {".shp", ".shx", ".dbf"})
        members.emplace_back("MODIS_C6_1_USA_contiguous_and_Hawaii_48h" + std::string(ext),
                             gistest::ReadText(base + ext));
    server.ServeFile("/data/active_fire/modis-c6.1/shapes/zips/MODIS_C6_1_USA_contiguous_and_Hawaii_48h.zip",
                     {.Body = roadtest::MakeZip(scratch / "firms.zip", members), .LastModified = 1700000000});
    // Only MODIS is on, so the status text is a single line and can be compared whole.
    ProductsStatus.fireMODISDetectionsOn = true;
    ProductsStatus.fireVIIRSDetectionsOn = false;
    ProductsStatus.EarthquakesOn = false;
    ProductsStatus.DMOn = false;
    // Zeroed before each load in this test so that the time of an earlier load does not count.
    FireDetectionsLastUpdate = 0;
    models::RunFireDetectionsLoad();
    EXPECT_EQ(FireDetectionsWork.size(), 11u);
    EXPECT_EQ(models::MiscellaneousStatusText(), "MODIS fires: 11 in the last 24 hours");

    // Another table: neither FIRMS' names nor the daily layout's fifteen fields.
    gistest::WriteShapefile(base, SHPT_POINT, {{{{{-100.0, 40.0}}}}}, {"LAT", "LON", "WHEN"}, {{"40", "-100", "x"}});
    // The new table was written over the old files under the same name, so the list is emptied and
    // filled again with the new bytes. The stamp is 100 seconds later than the first, which marks
    // the zip as a newer file.
    members.clear();
    for (const char *ext : {".shp", ".shx", ".dbf"})
        members.emplace_back("MODIS_C6_1_USA_contiguous_and_Hawaii_48h" + std::string(ext),
                             gistest::ReadText(base + ext));
    server.ServeFile("/data/active_fire/modis-c6.1/shapes/zips/MODIS_C6_1_USA_contiguous_and_Hawaii_48h.zip",
                     {.Body = roadtest::MakeZip(scratch / "firms.zip", members), .LastModified = 1700000100});
    FireDetectionsLastUpdate = 0;
    FireDetectionsNewList = false;
    models::RunFireDetectionsLoad();
    EXPECT_EQ(FireDetectionsWork.size(), 11u) << "the last whole table stays on the map";
    // The age belongs to the first zip: its stamp 1700000000 is 2023-11-14 22:13 UTC. On 25 March
    // 2025 at that hour it would be 497 days old, but the clock stands at 20:00, so 496 full days
    // have passed.
    EXPECT_EQ(models::MiscellaneousStatusText(),
              "MODIS fires: the table from [ServiceHosts] FireDetections (" + server.URL("") +
                  ") is not whole since 20:00:00 UTC (its fields LAT, LON, WHEN are in no layout the fire layer "
                  "reads); still showing data of 2023-11-14 22:13 UTC, 496 days old");
    Configuration.serviceHosts.FireDetections = savedHost;
    net::ResetLoaderStatus();
}

// A FIRMS table whose heading does not describe its rows is not whole: the status line and the map say
// so with the damage, and the source keeps its last whole table with its age; before one came, the
// rows the table holds whole. The table holds the rows of a real FIRMS MODIS day.
TEST_F(FireDetections, ATableThatIsNotWholeIsToldAndTheLastWholeTableStays) {
    clock.SetUTC(core::EncodeDateTime(2025, 3, 25, 20, 0));
    net::ResetLoaderStatus();
    testsupport::TLoopbackServer server;
    const std::string savedHost = Configuration.serviceHosts.FireDetections.load();
    Configuration.serviceHosts.FireDetections = server.URL("");
    ProductsStatus.fireMODISDetectionsOn = true;
    ProductsStatus.fireVIIRSDetectionsOn = false;
    ProductsStatus.EarthquakesOn = false;
    ProductsStatus.DMOn = false;
    const std::string name = "MODIS_C6_1_USA_contiguous_and_Hawaii_48h";
    const std::string base = (scratch / name).string();
    WriteFirmsTable(base, "firms_modis_c61_conus_24h_20250325.csv", false);
    const std::string whole = gistest::ReadText(base + ".dbf");
    // In a DBF file, bytes 8-9 give the length of the heading and bytes 10-11 the length of one
    // row. They are read from the table itself, so that the byte counts expected below follow from
    // the file and are not fixed numbers.
    uint16_t heading = 0, row = 0;
    std::memcpy(&heading, whole.data() + 8, 2);
    std::memcpy(&row, whole.data() + 10, 2);
    // The heading's row count (bytes 4-7) or its length (bytes 8-9) changed.
    const auto damaged = [&](size_t at, uint32_t value, size_t bytes) {
        // Works on a copy, so every damage starts from the whole table and "whole" can still be
        // served between them.
        std::string copy = whole;
        // Copies only the first bytes of the value, which are its low ones on a little-endian
        // machine. Two bytes at offset 8 change the heading length and leave the row length at
        // offset 10 as it is.
        std::memcpy(copy.data() + at, &value, bytes);
        return copy;
    };
    // Serves the table with a stamp at the given minute after 20:00, sets the clock one minute
    // later and loads. Only the .dbf is replaced; the shape and index files always match the
    // eleven real rows.
    const auto serve = [&](const std::string &table, int minute) {
        std::vector<std::pair<std::string, std::string>> members;
        for (const char *ext : {".shp", ".shx"})
            members.emplace_back(name + ext, gistest::ReadText(base + ext));
        members.emplace_back(name + ".dbf", table);
        const TDateTime stamp = core::EncodeDateTime(2025, 3, 25, 20, minute);
        server.ServeFile("/data/active_fire/modis-c6.1/shapes/zips/" + name + ".zip",
                         {.Body = roadtest::MakeZip(scratch / "firms.zip", members),
                          .LastModified = std::time_t(core::DateTimeToUnix(stamp))});
        // One minute is 1/1440 of a day. A table stamped 20:00 is thus loaded at 20:01, the time
        // the first message names.
        clock.SetUTC(stamp + 1.0 / 1440);
        FireDetectionsLastUpdate = 0;
        FireDetectionsNewList = false;
        models::RunFireDetectionsLoad();
    };
    const std::string from =
        "MODIS fires: the table from [ServiceHosts] FireDetections (" + server.URL("") + ") is not whole since ";

    // The count says 10 while the file keeps the length of 11 rows, so the two disagree. No whole
    // table came before, so the 10 counted rows are shown and the message says so.
    serve(damaged(4, 10, 4), 0); // one row fewer than it holds
    EXPECT_EQ(FireDetectionsWork.size(), 10u);
    EXPECT_EQ(models::MiscellaneousStatusText(),
              from + "20:01:00 UTC (the .dbf file holds " + std::to_string(whole.size()) +
                  " bytes, more than the 10 rows its header counts (" + std::to_string(heading + 10 * row) +
                  " bytes)); showing the 10 detections it holds whole");

    // Replaces the partial rows and sets the data time, 20:10, that the next failure refers to.
    serve(whole, 10);
    EXPECT_EQ(FireDetectionsWork.size(), 11u);
    EXPECT_EQ(models::MiscellaneousStatusText(), "MODIS fires: 11 in the last 24 hours");
    EXPECT_TRUE(net::LoaderStatusLines().empty());

    // A DBF heading has 32 bytes, then 32 for each field and one closing byte, so 33 leaves no
    // room for a field while 13 fields take 449. The load runs at 20:21 and the data is from
    // 20:10, hence 11 minutes.
    serve(damaged(8, 33, 2), 20); // a heading of no field
    EXPECT_EQ(FireDetectionsWork.size(), 11u) << "the last whole table stays on the map";
    const std::string line = from + "20:21:00 UTC (the .dbf heading gives a length of 33 bytes, its 13 fields take " +
                             std::to_string(heading) + "); still showing data of 20:10 UTC, 11 min old";
    EXPECT_EQ(models::MiscellaneousStatusText(), line);
    EXPECT_EQ(net::LoaderStatusLines(), std::vector<std::string>{line});
    // Without the check against the file's length, a count of 0 would look like a day without
    // fires and clear the map. The eleven detections must stay.
    serve(damaged(4, 0, 4), 30); // no row counted
    EXPECT_EQ(FireDetectionsWork.size(), 11u);
    EXPECT_NE(models::MiscellaneousStatusText().find("more than the 0 rows its header counts"), std::string::npos);
    ProductsStatus.fireMODISDetectionsOn = false;
    EXPECT_EQ(models::MiscellaneousStatusText(), "No miscellaneous layer is on.");
    EXPECT_TRUE(net::LoaderStatusLines().empty()) << "the line goes with the switch";
    Configuration.serviceHosts.FireDetections = savedHost;
    net::ResetLoaderStatus();
}

// The real USGS feed, FIRMS MODIS table and drought monitor map: a host that answers 503 before any data is named
// in the layer's wait line; once the layer shows its data, a host failing again is named with the time
// the host gave the data still shown; the line goes when the host answers again, and with the layer.
TEST_F(FireDetections, AFailingHostIsNamedWithTheTimeOfWhatIsShown) {
    const std::string firms = "MODIS_C6_1_USA_contiguous_and_Hawaii_48h";
    WriteFirmsTable((scratch / firms).string(), "firms_modis_c61_conus_24h_20250325.csv", false);
    std::vector<std::pair<std::string, std::string>> members;
    for (const char *ext : {".shp", ".shx", ".dbf"})
        members.emplace_back(firms + ext, gistest::ReadText(scratch / (firms + ext)));
    const std::string zip = roadtest::MakeZip(scratch / "firms.zip", members);
    // Declared before the cases because the last of them holds a reference to it, and kept through
    // all its loads so that it can go on showing what it received.
    TZRK4DroughtMonitorProduct drought(1.0 / 24);
    // Each case bundles what differs between the layers: the name and the host key as the messages
    // write them, the path and body to serve, the switch and the way to load. The loop can then
    // put all three through the same sequence.
    const struct {
        std::string what, key;
        TSharedText *host;
        std::string path, body;
        TDateTime served; // the host's time of the file
        std::function<void()> on, off, load;
    } cases[] = {
        {"Earthquakes", "Earthquakes", &Configuration.serviceHosts.Earthquakes,
         "/earthquakes/feed/v1.0/summary/all_day.csv",
         gistest::ReadText(fs::path(VIZ4_SOURCE_DIR) / "tests/models/data/usgs_all_day_20190927.csv"),
         core::EncodeDateTime(2019, 9, 27, 12, 4), [] { ProductsStatus.EarthquakesOn = true; },
         [] { ProductsStatus.EarthquakesOn = false; },
         [] {
             // Cleared before each load for the same reason as in the earthquake tests: the loop
             // loads several times within a few minutes of fake time.
             EarthquakesLastUpdate = 0;
             EarthquakesNewList = false;
             models::RunEarthquakesLoad();
         }},
        {"MODIS fires", "FireDetections", &Configuration.serviceHosts.FireDetections,
         "/data/active_fire/modis-c6.1/shapes/zips/" + firms + ".zip", zip, core::EncodeDateTime(2025, 3, 25, 20, 10),
         [] { ProductsStatus.fireMODISDetectionsOn = true; }, [] { ProductsStatus.fireMODISDetectionsOn = false; },
         [] {
             FireDetectionsLastUpdate = 0;
             FireDetectionsNewList = false;
             models::RunFireDetectionsLoad();
         }},
        {"Drought monitor", "DroughtMonitor", &Configuration.serviceHosts.DroughtMonitor,
         "/data/shapefiles_m/USDM_current_M.zip",
         gistest::ReadText(fs::path(VIZ4_SOURCE_DIR) / "tests/models/data/usdm_20260421_current_M.zip"),
         core::EncodeDateTime(2026, 4, 23, 13, 30), [] { ProductsStatus.DMOn = true; },
         [] { ProductsStatus.DMOn = false; }, [&drought] { drought.Load(); }},
    };
    // The sequence for each layer is failure before any data, success, failure with data, success,
    // then failure and switching off. The times are set relative to c.served, the stamp of the
    // file.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        net::ResetLoaderStatus();
        // Empties the folders so that no file of an earlier case can count as data already
        // received, which would spoil the "nothing received yet" check.
        for (const char *folder : {"Text", "Long"}) {
            fs::remove_all(data.Data() / folder);
            fs::create_directories(data.Data() / folder);
        }
        testsupport::TLoopbackServer server;
        const std::string saved = c.host->load();
        *c.host = server.URL("");
        // All layers go off before the tested one goes on, so every loader line read below belongs
        // to it.
        ProductsStatus.EarthquakesOn = ProductsStatus.fireMODISDetectionsOn = ProductsStatus.fireVIIRSDetectionsOn =
            ProductsStatus.DMOn = false;
        c.on();
        const std::string named = c.what + ": [ServiceHosts] " + c.key + " (" + server.URL(c.path) + ") ";

        server.ServeStatus(c.path, 503, "busy");
        // Ten minutes before the file's stamp, so the first failure lies earlier than the data
        // that follows.
        clock.SetUTC(c.served - 10.0 / 1440);
        c.load();
        std::string line = testsupport::LoaderLinesText();
        // Before any data the line names the host alone, whereas the later "failing since" line
        // gives the full address with the path.
        EXPECT_EQ(line.rfind(c.what + ": nothing received yet from [ServiceHosts] " + c.key + " (" + server.URL("") +
                                 ") since ",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find("; last error: HTTP 503 "), std::string::npos) << line;

        server.ServeFile(c.path, {.Body = c.body, .LastModified = std::time_t(core::DateTimeToUnix(c.served))});
        clock.SetUTC(c.served + 1.0 / 1440);
        c.load();
        EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the host answers";
        // A failure is noted for another feed under the same host address. The layer's own file
        // arrived, so the failure must not be put down to it.
        testsupport::NoteAnotherFeedFailing(server.URL(""));
        EXPECT_EQ(testsupport::LoaderLinesText(), "") << "another feed of the host fails";

        server.ServeStatus(c.path, 503, "busy");
        // Six minutes after the file's stamp, which is the age the line must give. The successful
        // load ran at one minute past, so an age counted from the load would be 5.
        clock.SetUTC(c.served + 6.0 / 1440);
        c.load();
        line = testsupport::LoaderLinesText();
        EXPECT_EQ(line.rfind(named + "failing since ", 0), 0u) << line;
        EXPECT_NE(line.find(" (HTTP 503 "), std::string::npos) << line;
        // "HH:MM" and its closing zero need 6 characters. The first case gives "12:04".
        char clockText[8];
        const core::TDateTimeParts p = core::DecodeDateTime(c.served);
        std::snprintf(clockText, sizeof clockText, "%02d:%02d", p.Hour, p.Minute);
        EXPECT_NE(line.find("); still showing data of " + std::string(clockText) + " UTC, 6 min old\n"),
                  std::string::npos)
            << line;

        server.ServeFile(c.path, {.Body = c.body, .LastModified = std::time_t(core::DateTimeToUnix(c.served))});
        clock.SetUTC(c.served + 11.0 / 1440);
        c.load();
        EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the host answers again";

        // Fails once more so that there is a line for the switch to remove. The ASSERT below makes
        // sure of it, as the last check would otherwise pass without showing anything.
        server.ServeStatus(c.path, 503, "busy");
        c.load();
        ASSERT_NE(testsupport::LoaderLinesText(), "");
        c.off();
        // The returned text is not used. The call is made for its effect on the loader lines,
        // which must drop those of a layer that is off.
        models::MiscellaneousStatusText();
        EXPECT_EQ(testsupport::LoaderLinesText(), "") << "the layer is off";
        *c.host = saved;
    }
    // The fixture clears only the fire globals, so those of the earthquakes are cleared here.
    EarthquakesWork.clear();
    EarthquakesNewList = false;
    EarthquakesLastUpdate = 0;
    net::ResetLoaderStatus();
}

TEST_F(FireDetections, ASwitchedOffSourceIsNotFetchedButItsZipIsStillRead) {
    testsupport::TLoopbackServer server;
    const std::string savedHost = Configuration.serviceHosts.FireDetections.load();
    Configuration.serviceHosts.FireDetections = server.URL("");
    // Puts a zip at the loader's own path for MODIS, as if it were left from an earlier download.
    // The VIIRS zip is written to the scratch folder and reaches the loader only through the
    // server.
    Zip({{34.5, -118.25, "20260201", "0800", "330", "290", "T", "80"}}, models::FireDetectionZip(false));
    Zip({{40.5, -100.25, "20260201", "0900", "331", "291", "N", "n"}}, (scratch / "viirs.zip").string());
    server.ServeFile(
        "/data/active_fire/suomi-npp-viirs-c2/shapes/zips/SUOMI_VIIRS_C2_USA_contiguous_and_Hawaii_48h.zip",
        {.Body = gistest::ReadText(scratch / "viirs.zip"), .LastModified = 1700000000});
    // The switch decides what is fetched and not what is read, so the result must hold one
    // detection from each source although only VIIRS is on.
    ProductsStatus.fireMODISDetectionsOn = false;
    ProductsStatus.fireVIIRSDetectionsOn = true;
    FireDetectionsLastUpdate = 0;
    models::RunFireDetectionsLoad();
    Configuration.serviceHosts.FireDetections = savedHost;
    // Checked after the load has ended. One request means that neither the MODIS zip nor the VIIRS
    // zip was asked for more than is needed.
    ASSERT_EQ(server.Requests().size(), 1u) << "only the switched-on source is fetched";
    ASSERT_TRUE(FireDetectionsNewList.load());
    ASSERT_EQ(FireDetectionsWork.size(), 2u);
    EXPECT_EQ(FireDetectionsWork[0].source, 1) << "MODIS first, read from the zip already there";
    EXPECT_EQ(FireDetectionsWork[1].source, 0);
}

// With both sources on and only the MODIS file there, the status line says so for each source: the
// one the host did not give is told in the map's form for a waiting loader, with the host's answer.
TEST_F(FireDetections, EachSourceSaysWhatItHolds) {
    net::ResetLoaderStatus();
    testsupport::TLoopbackServer server; // serves neither file
    const std::string savedHost = Configuration.serviceHosts.FireDetections.load();
    Configuration.serviceHosts.FireDetections = server.URL("");
    // The host has no MODIS file either, but the zip on disk gives that source a detection to
    // count. VIIRS has nothing on disk and so must say that it waits.
    Zip({{34.5, -118.25, "20260201", "0800", "330", "290", "T", "80"}}, models::FireDetectionZip(false));
    ProductsStatus.fireMODISDetectionsOn = true;
    ProductsStatus.fireVIIRSDetectionsOn = true;
    ProductsStatus.EarthquakesOn = false;
    ProductsStatus.DMOn = false;
    FireDetectionsLastUpdate = 0;
    models::RunFireDetectionsLoad();
    // Both times read 12:00:00 because the fixture's clock stands still during the load.
    const std::string viirs = "VIIRS fires: nothing received yet from [ServiceHosts] FireDetections (" +
                              server.URL("") + ") since 12:00:00 UTC; last error: HTTP 404 Not Found at 12:00:00 UTC";
    EXPECT_EQ(models::MiscellaneousStatusText(), "MODIS fires: 1 in the last 24 hours\n" + viirs);
    // The same line is among the map's lines of waiting loaders; it goes with the switch.
    const std::vector<std::string> lines = net::LoaderStatusLines();
    // The exact line is looked for, so the map and the status text must use the same words.
    EXPECT_NE(std::find(lines.begin(), lines.end(), viirs), lines.end());
    ProductsStatus.fireVIIRSDetectionsOn = false;
    EXPECT_EQ(models::MiscellaneousStatusText(), "MODIS fires: 1 in the last 24 hours");
    EXPECT_TRUE(net::LoaderStatusLines().empty());
    Configuration.serviceHosts.FireDetections = savedHost;
    net::ResetLoaderStatus();
}

// ---------------------------------------------------------------------------------------------
// Drought monitor

TEST(DroughtMonitorClasses, ByTheDMColumnOrByPosition) {
    // Without the column the given values do not matter: the class is the shape's position, held
    // at 4 from the fifth shape on.
    EXPECT_EQ(DroughtMonitorClasses({0, 0, 0, 0, 0, 0, 0}, false), (std::vector<int>{0, 1, 2, 3, 4, 4, 4}))
        << "without a class column, the shapes after the fifth are D4";
    // With the column the values are taken but held within 0 to 4, so 7 becomes 4 and -1 becomes
    // 0. They can then index the five styles.
    EXPECT_EQ(DroughtMonitorClasses({4, 0, 2, 7, -1}, true), (std::vector<int>{4, 0, 2, 4, 0}));
    TZRK4DroughtMonitorProduct::TStyles styles;
    BuildDroughtMonitorStyles(styles);
    // Samples one colour channel of some classes. Polygons hold the fills and Lines the outlines,
    // both indexed by class, and the interior line of class 3 has the same red, 230, as that
    // class's fill.
    EXPECT_FLOAT_EQ(styles.Polygons[4].Levels.at(0).Color.r, 115 / 255.0f);
    EXPECT_FLOAT_EQ(styles.Polygons[1].Levels.at(0).Color.g, 211 / 255.0f);
    EXPECT_TRUE(styles.Lines[3].Levels.at(0).InteriorLine);
    EXPECT_FLOAT_EQ(styles.Lines[3].Levels.at(0).InteriorLineEffect.Width, 2.7f);
    EXPECT_FLOAT_EQ(styles.Lines[3].Levels.at(0).InteriorLineEffect.Color.r, 230 / 255.0f);
}

// A zip that arrives but holds no shapes must still finish loading. The layer counts as loaded and
// has nothing to draw.
TEST(DroughtMonitorLoad, AZipWithoutAShapefileGivesAnEmptyLoadedLayer) {
    gistest::TempDataFolder data;
    testsupport::TLoopbackServer server;
    const std::string savedHost = Configuration.serviceHosts.DroughtMonitor.load();
    Configuration.serviceHosts.DroughtMonitor = server.URL("");
    const fs::path zip = data.Root() / "served.zip";
    roadtest::MakeZip(zip, {{"readme.txt", "no shapes today"}});
    server.ServeFile("/data/shapefiles_m/USDM_current_M.zip",
                     {.Body = gistest::ReadText(zip), .LastModified = 1700000000});
    TZRK4DroughtMonitorProduct product(1.0 / 24);
    product.Load();
    Configuration.serviceHosts.DroughtMonitor = savedHost;
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(product.Loaded.load());
    EXPECT_TRUE(product.Outlook.IsRenderEmpty());
}

} // namespace

namespace {

// A served drought zip of boxes, with the class column when classes are given.
class DroughtMonitorFiles : public ::testing::Test {
protected:
    // Each test gets its own folder and server. TearDown runs before these members are destroyed,
    // so the host setting is back before the server it pointed to is gone.
    gistest::TempDataFolder data;
    testsupport::TLoopbackServer server;
    std::string savedHost = Configuration.serviceHosts.DroughtMonitor.load();
    TZRK4TimelineProductsStatus savedStatus = ProductsStatus;

    void SetUp() override { Configuration.serviceHosts.DroughtMonitor = server.URL(""); }
    void TearDown() override {
        Configuration.serviceHosts.DroughtMonitor = savedHost;
        ProductsStatus = savedStatus;
    }
    // Writes count boxes and serves them as the current map. When classes are given there must be
    // at least count of them, since they are read by the shape's index; an empty list names the
    // column NAME instead of DM.
    void Serve(size_t count, const std::vector<std::string> &classes) {
        std::vector<gistest::TTestShape> shapes;
        std::vector<std::vector<std::string>> rows;
        for (size_t k = 0; k < count; ++k) {
            // Boxes one degree wide start every two degrees, so they never touch: the third runs
            // from -96 to -95. The ring goes clockwise and ends on its first point, as the
            // shapefile format wants an outer ring.
            const double x = -100 + 2.0 * double(k);
            shapes.push_back({{{{x, 30}, {x, 31}, {x + 1, 31}, {x + 1, 30}, {x, 30}}}});
            rows.push_back({classes.empty() ? "x" : classes[k]});
        }
        const fs::path scratch = data.Root() / "scratch";
        gistest::WriteShapefile((scratch / "USDM_current").string(), SHPT_POLYGON, shapes,
                                {classes.empty() ? "NAME" : "DM"}, rows);
        std::vector<std::pair<std::string, std::string>> members;
        for (const char *ext : {".shp", ".shx", ".dbf"})
            members.emplace_back(std::string("USDM_current") + ext,
                                 gistest::ReadText(scratch / (std::string("USDM_current") + ext)));
        roadtest::MakeZip(scratch / "served.zip", members);
        server.ServeFile("/data/shapefiles_m/USDM_current_M.zip",
                         {.Body = gistest::ReadText(scratch / "served.zip"), .LastModified = 1700000000});
    }
    // The red of each drawn object's fill style, in drawing order.
    static std::vector<int> FillReds(TZRK4DroughtMonitorProduct &product) {
        // To be called after Load, since it walks the objects prepared for drawing and reads the
        // first level of each one's fill style.
        std::vector<int> reds;
        // Colours are held as fractions of 1. Rounding brings back the whole number, where cutting
        // off could turn 115/255 times 255 into 114.
        for (const TVectorObject &o : *product.Outlook.PRenderVecArr)
            reds.push_back(int(std::lround(o.Polygon.PCustomStyle->Levels.at(0).Color.r * 255)));
        return reds;
    }
};

TEST_F(DroughtMonitorFiles, TheClassColumnDecidesColourAndOrder) {
    // In the file's order the reds would be 115, 255, 255. Sorted by class they are 255, 255, 115,
    // so the darkest areas are drawn over the lighter ones.
    Serve(3, {"4", "0", "2"});
    TZRK4DroughtMonitorProduct product(1.0 / 24);
    product.Load();
    EXPECT_TRUE(product.Loaded.load());
    // D0 first, D4 (dark red) last, whatever the file's order.
    const std::vector<int> reds = FillReds(product);
    ASSERT_EQ(reds.size(), 3u);
    EXPECT_EQ(reds.front(), 255);
    EXPECT_EQ(reds.back(), 115);
    // The outline is checked as well as the fill, because each object carries a line style and a
    // polygon style of its own.
    EXPECT_EQ(product.Outlook.PRenderVecArr->back().Line.PCustomStyle->Name, "D4");
}

TEST_F(DroughtMonitorFiles, WithoutTheClassColumnTheShapesAfterTheFifthAreD4) {
    // Seven shapes without a DM column take their class from their position: the first five are D0
    // to D4, and the sixth and seventh repeat D4's red of 115.
    Serve(7, {});
    TZRK4DroughtMonitorProduct product(1.0 / 24);
    product.Load();
    EXPECT_EQ(FillReds(product), (std::vector<int>{255, 252, 255, 230, 115, 115, 115}));
}

} // namespace
