// The road sign form: it shows the settings, and any change writes all ten keys of the section.
#include "gis/roads/road_signs_form.h"

#include "core/settings.h"
#include "gis_test_support.h"
#include "platform/os/mem_ini_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QSlider>

namespace {

TEST(RoadSignsForm, ShowsTheSettingsAndRewritesAllTenKeys) {
    static int argc = 1;
    static char name[] = "viz4_gis_tests";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    gistest::TempDataFolder data;
    const std::string path = (data.Data() / "VIZ4Configuration.ini").string();
    auto saved = std::move(ConfigurationINI);
    ConfigurationINI = std::make_unique<TMemIniFile>(path);
    Configuration.geoUSRouteLabelsAlpha = 0.8f;
    Configuration.geoStateRouteLabelsDensity = 2;
    Configuration.geoInterstateLabelsEffect = true;
    Configuration.geoInterstateLabelsDensity = 1;
    {
        TFrmRoadSigns form;
        // Wide enough for its title beside the title bar's buttons.
        EXPECT_GE(form.minimumWidth(), form.fontMetrics().horizontalAdvance(form.windowTitle()) + 120);
        form.FormShow();
        EXPECT_EQ(form.AlphaTrack(1)->value(), 204);
        EXPECT_EQ(form.DensityCombo(2)->currentText().toStdString(), "Heavy");
        EXPECT_TRUE(form.FlashCheck()->isChecked());
        EXPECT_TRUE(TMemIniFile(path).ReadSection("GISLayers").empty()) << "showing writes nothing";
        form.DensityCombo(0)->setCurrentIndex(0);
    }
    const TMemIniFile written(path);
    EXPECT_EQ(written.ReadSection("GISLayers").size(), 10u);
    EXPECT_EQ(written.ReadInteger("GISLayers", "RoadsInterstateLabelsDensity", -1), 0);
    EXPECT_EQ(written.ReadInteger("GISLayers", "RoadsStateRouteLabelsDensity", -1), 2);
    EXPECT_NEAR(written.ReadFloat("GISLayers", "RoadsUSRouteLabelsAlpha", -1), 0.8, 1e-6);
    EXPECT_TRUE(written.ReadBool("GISLayers", "RoadsInterstateLabelsFlashOnEffect", false));
    EXPECT_EQ(Configuration.geoInterstateLabelsDensity.load(), 0);
    ConfigurationINI = std::move(saved);
}

} // namespace
