// Filling the precipitation-type shader templates from the typing settings.
#include "core/settings.h"
#include "render/render_dx11.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class PrecipTypeTemplate : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = {Settings.generalPrecipTypingProbabilityRendering, Settings.generalPrecipTypingSleetEnabled,
                  Settings.generalPrecipTypingRainSnowLineGradientWidth};
        Settings.generalPrecipTypingProbabilityRendering = true;
        Settings.generalPrecipTypingSleetEnabled = false;
        Settings.generalPrecipTypingRainSnowLineGradientWidth = 15;
    }
    void TearDown() override {
        Settings.generalPrecipTypingProbabilityRendering = saved_.probability;
        Settings.generalPrecipTypingSleetEnabled = saved_.sleet;
        Settings.generalPrecipTypingRainSnowLineGradientWidth = saved_.width;
    }

private:
    struct {
        bool probability, sleet;
        uint8_t width;
    } saved_{};
};

TEST_F(PrecipTypeTemplate, TheRainSnowGradientWidthIsClampedTo40InTheSettingAndWrittenWithTwoDigits) {
    const struct {
        uint8_t setting;
        const char *text;
        uint8_t after;
    } cases[] = {{55, "40", 40}, {5, "05", 5}, {0, "00", 0}, {8, "08", 8}, {40, "40", 40}, {255, "40", 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.setting));
        Settings.generalPrecipTypingRainSnowLineGradientWidth = c.setting;
        EXPECT_EQ(PreprocessPrecipTypeShader("w = $PTYPERSFADE.0; v = $PTYPERSFADE;", false),
                  std::string("w = ") + c.text + ".0; v = " + c.text + ";");
        EXPECT_EQ(Settings.generalPrecipTypingRainSnowLineGradientWidth, c.after);
    }
}

TEST_F(PrecipTypeTemplate, ProbabilityLinesAreCommentedOutByTheArgumentOrTheSetting) {
    const std::string source = "$PTYPEPROBDISABLE a();\n$PTYPEPROBDISABLE b();\n";
    const struct {
        bool setting, probabilityOff;
        const char *expected;
    } cases[] = {{true, false, " a();\n b();\n"},
                 {false, false, "// a();\n// b();\n"},
                 {true, true, "// a();\n// b();\n"},
                 {false, true, "// a();\n// b();\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << ", off " << c.probabilityOff);
        Settings.generalPrecipTypingProbabilityRendering = c.setting;
        EXPECT_EQ(PreprocessPrecipTypeShader(source, c.probabilityOff), c.expected);
    }
}

TEST_F(PrecipTypeTemplate, SleetOnActivatesEveryMarkedLine) {
    const std::string source = "//$DISABLESLEET s = w.a;\nx();\n//$DISABLESLEET t = 1;\n";
    EXPECT_EQ(PreprocessPrecipTypeShader(source, false), source);
    Settings.generalPrecipTypingSleetEnabled = true;
    EXPECT_EQ(PreprocessPrecipTypeShader(source, false), " s = w.a;\nx();\n t = 1;\n");
}

TEST_F(PrecipTypeTemplate, AlphaIsOneInEveryPlaceAndNamesMatchWithCase) {
    EXPECT_EQ(PreprocessPrecipTypeShader("a = $ALPHA * $ALPHA; b = $alpha; $ptyperSFADE", false),
              "a = 1.000 * 1.000; b = $alpha; $ptyperSFADE");
}

} // namespace
