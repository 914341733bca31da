// Filling of the precipitation-type shader templates from the typing settings.
#include "render/render_dx11.h"

#include "core/settings.h"

#include <algorithm>
#include <cstdio>

namespace {

void ReplaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

} // namespace

std::string PreprocessPrecipTypeShader(const std::string &source, bool probabilityOff) {
    std::string text = source;
    ReplaceAll(text, "$ALPHA", "1.000");
    const bool probability = !probabilityOff && Settings.generalPrecipTypingProbabilityRendering;
    ReplaceAll(text, "$PTYPEPROBDISABLE", probability ? "" : "//");
    // the marked line switches sleet on
    if (Settings.generalPrecipTypingSleetEnabled)
        ReplaceAll(text, "//$DISABLESLEET", "");
    // the gradient width of the rain/snow line stays within 40 in the setting too
    Settings.generalPrecipTypingRainSnowLineGradientWidth =
        std::min<uint8_t>(Settings.generalPrecipTypingRainSnowLineGradientWidth, 40);
    char width[8];
    std::snprintf(width, sizeof width, "%02u", unsigned(Settings.generalPrecipTypingRainSnowLineGradientWidth));
    ReplaceAll(text, "$PTYPERSFADE", width);
    return text;
}
