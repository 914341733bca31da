// Filling of the precipitation-type shader templates from the typing settings.
#include "render/render_dx11.h"

#include "core/globals_files.h"
#include "core/settings.h"

#include <algorithm>
#include <cstdio>

namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match at every position and the loop
// would not end.
void ReplaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

} // namespace

std::string PreprocessPrecipTypeShader(const std::string &source, bool probabilityOff) {
    std::string text = source;
    ReplaceAll(text, "$ALPHA", "1.000");
    const bool probability = !probabilityOff && Settings.generalPrecipTypingProbabilityRendering;
    // An empty replacement leaves the code behind the marker active, while "//" turns the rest of
    // that template line into a comment. The caller's probabilityOff wins over the setting.
    ReplaceAll(text, "$PTYPEPROBDISABLE", probability ? "" : "//");
    // the marked line switches sleet on
    if (Settings.generalPrecipTypingSleetEnabled)
        ReplaceAll(text, "//$DISABLESLEET", "");
    // the gradient width of the rain/snow line stays within 40 in the setting too
    Settings.generalPrecipTypingRainSnowLineGradientWidth =
        std::min<uint8_t>(Settings.generalPrecipTypingRainSnowLineGradientWidth, 40);
    // Two digits at least: a width of 5 is written as "05", and the cap of 40 above keeps the text
    // well within the buffer.
    char width[8];
    std::snprintf(width, sizeof width, "%02u", unsigned(Settings.generalPrecipTypingRainSnowLineGradientWidth));
    ReplaceAll(text, "$PTYPERSFADE", width);
    return text;
}

// The old shader is dropped first, so each failing return leaves the reference empty and a caller
// cannot go on drawing with a stale one.
bool LoadPrecipTypeTemplate(const std::string &path, gpu::Ref<gpu::PixelShader> &shader) {
    shader.reset();
    std::string source;
    try {
        source = ReadAllTextAnsi(dx11::ResolveShaderPath(path));
    } catch (const std::exception &) {
        AddStartupError("Shader load error: Non-existent shader " + path);
        return false;
    }
    std::vector<uint8_t> blob;
    try {
        CompileShaderSource(PreprocessPrecipTypeShader(source, false), "PS_main", "ps_5_0", blob);
    } catch (EShaderCompileError &e) {
        // The compiler was given only text, so the path is added here for the report.
        e.Path = path;
        dx11::ReportShaderCompileError(e);
        return false;
    }
    if (!D3DDevice || blob.empty())
        return false;
    if (gpu::Failed(D3DDevice->CreatePixelShader(blob.data(), blob.size(), &shader))) {
        AddStartupError("PS shader create failed for " + path + ": " + D3DDevice->LastErrorText());
        shader.reset();
        return false;
    }
    return true;
}
