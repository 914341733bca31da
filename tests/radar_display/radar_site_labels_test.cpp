// The radar site label settings: showing the form writes nothing, the trackbar previews the scale
// and writes it when released, the scaling label previews 1.0 unwritten; and the colour a site's
// label takes with monitoring on and off.
#include "radar_display/radar_site_labels_form.h"

#include "radar/nexrad_engine.h"

#include "core/settings.h"
#include "render/render_map_icons.h"
#include "support/widget_grab.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <unistd.h>

using namespace radar_display;
namespace fs = std::filesystem;

namespace {

bool operator==(const TRGBTriple &a, const TRGBTriple &b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
}

class RadarSiteLabelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::EnsureApplication();
        folder_ = fs::temp_directory_path() /
                  ("viz4_sitelabels_" + std::to_string(::getpid()) + "_" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
        core::FreeSettingsObjects();
        ReadConfigurationSettingsINI(folder_.string() + "/");
        file_ = folder_ / "VIZ4ConfigurationSettings.ini";
        ASSERT_TRUE(fs::exists(file_));
    }
    void TearDown() override {
        core::FreeSettingsObjects();
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::string FileText() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The value of a key of section RadarSiteLabels in the file.
    std::string Key(const std::string &key) const {
        const std::string text = FileText();
        const size_t section = text.find("[RadarSiteLabels]");
        const size_t at = text.find("\n" + key + "=", section);
        if (section == std::string::npos || at == std::string::npos)
            return {};
        const size_t start = at + key.size() + 2;
        return text.substr(start, text.find_first_of("\r\n", start) - start);
    }

    fs::path folder_, file_;
};

TEST_F(RadarSiteLabelsTest, ShowingWritesNothingAndTheTrackbarWritesOnRelease) {
    const std::string before = FileText();
    TFrmRadarSiteLabels form;
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(FileText(), before);
    EXPECT_EQ(form.sTrackBar1->value(), 100);
    EXPECT_EQ(form.sSpinEdit1->value(), 30);

    // Dragged to 50: the map previews half scale; the key is written when the drag ends.
    form.sTrackBar1->setSliderDown(true);
    form.sTrackBar1->setValue(50);
    EXPECT_FLOAT_EQ(Configuration.radarSites.Scale.load(), 0.5f);
    EXPECT_EQ(FileText(), before);
    form.sTrackBar1->setSliderDown(false);
    EXPECT_EQ(Key("Scale"), "0.5");

    // The scaling label previews 1.0 without writing it.
    QTest::mouseClick(form.sLabel5, Qt::LeftButton);
    EXPECT_EQ(form.sTrackBar1->value(), 100);
    EXPECT_FLOAT_EQ(Configuration.radarSites.Scale.load(), 1.0f);
    EXPECT_EQ(Key("Scale"), "0.5");

    // Reopening shows what was last written and writes nothing.
    const std::string written = FileText();
    Configuration.radarSites.Scale = 0.5f;
    form.hide();
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.sTrackBar1->value(), 50);
    EXPECT_EQ(FileText(), written);
    testsupport::GrabWidget(form, "radar_site_labels");
}

TEST_F(RadarSiteLabelsTest, OfflineColourComesBeforeTheCurrentSiteColour) {
    TZRK4ConfigurationRadarSites &rs = Configuration.radarSites;
    const TRGBTriple other{255, 255, 100}, current{0, 255, 0}, offline{0, 0, 255};
    rs.SitesColor = other;
    rs.CurrentSiteColor = current;
    rs.OfflineSiteColor = offline;
    rs.OfflineSiteVolumeAgeMins = 30;
    const int64_t t0 = 1627562328;
    std::string bytes(NEXRADSiteStatusFileSize, '\0');
    for (int i = 0; i < NEXRADRadarSiteCount; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[size_t(i * 4 + b)] = static_cast<char>((t0 >> (8 * b)) & 0xFF);
    ASSERT_TRUE(nexrad_engine::ApplySiteStatusBytes(bytes));
    struct {
        bool monitor;
        int site;
        int64_t age;
        TRGBTriple colour;
    } cases[] = {
        {true, 5, 1800, current}, {true, 5, 1801, offline},  {true, 6, 1801, offline},
        {true, 6, 1800, other},   {false, 5, 9999, current}, {false, 6, 9999, other},
    };
    for (const auto &c : cases) {
        rs.ShowOfflineSites = c.monitor;
        EXPECT_TRUE(RadarSiteLabelColor(c.site, 5, t0 + c.age) == c.colour)
            << c.monitor << " " << c.site << " " << c.age;
    }
}

// The map's site labels come from one sheet with a row per site of the table: the sheet's font is
// found as asked and holds a glyph for every character of every identifier, and every row carries
// its identifier's ink.
TEST(RadarSiteLabelSheet, EverySiteOfTheTableDrawsWithoutAMissingGlyph) {
    testsupport::EnsureApplication();
    const QFont font = render::SiteLabelSheetFont();
    ASSERT_TRUE(QFontInfo(font).exactMatch()) << QFontInfo(font).family().toStdString();
    const QFontMetrics metrics(font);
    std::vector<std::string> ids;
    for (const TNEXRADRadarSite &site : NEXRADRadarSites) {
        ids.emplace_back(site.id);
        for (const QChar c : QString::fromStdString(site.id))
            EXPECT_TRUE(metrics.inFont(c)) << site.id << " '" << QString(c).toStdString() << "'";
    }
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(render::DrawSiteLabelSheetWithQt(ids, render::SiteLabelSheetWidth, rgba));
    const int w = render::SiteLabelSheetWidth, h = render::SiteLabelRowHeight;
    ASSERT_EQ(rgba.size(), size_t(w) * h * ids.size() * 4);
    for (size_t row = 0; row < ids.size(); ++row) {
        // the columns with white ink span about the identifier's drawn width
        int first = w, last = -1;
        for (int y = int(row) * h; y < int(row + 1) * h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t *p = &rgba[(size_t(y) * w + x) * 4];
                if (p[0] > 200 && p[1] > 200 && p[2] > 200 && p[3] > 200) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
            }
        const int advance = metrics.horizontalAdvance(QString::fromStdString(ids[row]));
        EXPECT_NEAR(last - first + 1, advance, 8) << ids[row];
    }
}

} // namespace
