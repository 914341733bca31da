// Font construction and appearance sections of the configuration file, the nine map fonts with
// their defaults, the hand-over of the font windows' edits, and the label drawing.
#include "core/globals_files.h"
#include "core/settings.h"
#include "core/startup_timeline.h"
#include "platform/os/crash_report.h"
#include "platform/os/mem_ini_file.h"
#include "platform/os/thread_pool.h"
#include "render/render.h"
#include "render/render_font.h"
#include "render/render_layers.h"

#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

TDirect3DFont *RoadSignFont = nullptr, *GeneralSmallFont = nullptr, *CityFont = nullptr, *TimestampFont = nullptr,
              *DragLabelFont = nullptr, *ProbeFont = nullptr, *BoxFont = nullptr, *MapAnnotationFont = nullptr,
              *TextAnnotationFont = nullptr;
TDirect3DFontTextAppearance RoadSignFontAppearance, GeneralSmallFontAppearance, CityFontAppearance,
    TimestampFontAppearance, DragLabelFontAppearance, ProbeFontAppearance, BoxFontAppearance,
    MapAnnotationFontAppearance, TextAnnotationFontAppearance;

namespace {

TRGBQuad ToQuad(uint32_t argb) {
    TRGBQuad q;
    q.Blue = static_cast<uint8_t>(argb);
    q.Green = static_cast<uint8_t>(argb >> 8);
    q.Red = static_cast<uint8_t>(argb >> 16);
    q.Alpha = static_cast<uint8_t>(argb >> 24);
    return q;
}

uint32_t ToARGB(TRGBQuad q) {
    return uint32_t(q.Alpha) << 24 | uint32_t(q.Red) << 16 | uint32_t(q.Green) << 8 | q.Blue;
}

constexpr uint32_t C(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return a << 24 | r << 16 | g << 8 | b;
}

TRGBQuad Faded(TRGBQuad q, float alpha) {
    if (alpha < 1)
        q.Alpha = static_cast<uint8_t>(std::lround(std::max(0.0f, alpha) * q.Alpha));
    return q;
}

void ApplyColors(const TDirect3DFontTextAppearance &a, TDirect3DFont &font, float alpha) {
    font.SetColors(Faded(a.Color1, alpha), Faded(a.DoGradient ? a.Color2 : a.Color1, alpha),
                   Faded(a.StrokeColor, alpha), Faded(a.GlowColor, alpha));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sections

void ReadTextAppearance(TDirect3DFontTextAppearance &a, const TMemIniFile &ini, const std::string &s,
                        uint32_t PrimaryColor, uint32_t GradientColor, uint32_t StrokeColor, uint32_t GlowColor,
                        bool DoGradient, bool DoOuterEffect, bool OuterEffectFlash, float Kerning, float GradientWidth,
                        float GradientPos, float ShadowEffectVsGlow, float OuterEffectExponent, float OuterEffectSize,
                        int32_t OuterEffectDisplacementX, int32_t OuterEffectDisplacementY, bool DoBox,
                        bool DoBoxGradient, int32_t BoxSizeX, int32_t BoxSizeY, uint32_t BoxColor,
                        uint32_t BoxGradientColor) {
    auto color = [&](const char *key, uint32_t def) {
        return ToQuad(ini.ValueExists(s, key) ? ParseARGBText(ini.ReadString(s, key, "")) : def);
    };
    auto real = [&](const char *key, float def) { return static_cast<float>(ini.ReadFloat(s, key, def)); };
    a.Color1 = color("PrimaryColor", PrimaryColor);
    a.Color2 = color("GradientColor", GradientColor);
    a.StrokeColor = color("StrokeColor", StrokeColor);
    a.GlowColor = color("GlowColor", GlowColor);
    a.DoGradient = ini.ReadBool(s, "DoGradient", DoGradient);
    a.DoOuterEffect = ini.ReadBool(s, "DoOuterEffect", DoOuterEffect);
    a.OuterEffectFlash = ini.ReadBool(s, "OuterEffectFlash", OuterEffectFlash);
    a.OuterEffectSize = real("OuterEffectSize", OuterEffectSize);
    a.Kerning = real("Kerning", Kerning);
    a.GradientWidth = real("GradientWidth", GradientWidth);
    a.GradientPos = real("GradientPos", GradientPos);
    a.OuterEffectShadowVsGlow = real("ShadowEffectVsGlow", ShadowEffectVsGlow);
    a.OuterEffectExp = real("OuterEffectExponent", OuterEffectExponent);
    a.OuterEffectDisp.X = ini.ReadInteger(s, "OuterEffectDisplacementX", OuterEffectDisplacementX);
    a.OuterEffectDisp.Y = ini.ReadInteger(s, "OuterEffectDisplacementY", OuterEffectDisplacementY);
    a.DoBox = ini.ReadBool(s, "DoBox", DoBox);
    a.DoBoxGradient = ini.ReadBool(s, "DoBoxGradient", DoBoxGradient);
    a.BoxPaddingX = static_cast<float>(ini.ReadInteger(s, "BoxSizeX", BoxSizeX));
    a.BoxPaddingY = static_cast<float>(ini.ReadInteger(s, "BoxSizeY", BoxSizeY));
    a.BoxColor1 = color("BoxColor", BoxColor);
    a.BoxColor2 = color("BoxGradientColor", BoxGradientColor);
    a.ReapplyFlag = true;
}

bool WriteTextAppearance(const TDirect3DFontTextAppearance &a, TMemIniFile &ini, const std::string &s) {
    ini.WriteString(s, "PrimaryColor", ColorToRGBAText(ToARGB(a.Color1)));
    ini.WriteString(s, "GradientColor", ColorToRGBAText(ToARGB(a.Color2)));
    ini.WriteString(s, "StrokeColor", ColorToRGBAText(ToARGB(a.StrokeColor)));
    ini.WriteString(s, "GlowColor", ColorToRGBAText(ToARGB(a.GlowColor)));
    ini.WriteBool(s, "DoGradient", a.DoGradient);
    ini.WriteBool(s, "DoOuterEffect", a.DoOuterEffect);
    ini.WriteBool(s, "OuterEffectFlash", a.OuterEffectFlash);
    ini.WriteSingle(s, "OuterEffectSize", a.OuterEffectSize);
    ini.WriteSingle(s, "Kerning", a.Kerning);
    ini.WriteSingle(s, "GradientWidth", a.GradientWidth);
    ini.WriteSingle(s, "GradientPos", a.GradientPos);
    ini.WriteSingle(s, "ShadowEffectVsGlow", a.OuterEffectShadowVsGlow);
    ini.WriteSingle(s, "OuterEffectExponent", a.OuterEffectExp);
    ini.WriteInteger(s, "OuterEffectDisplacementX", a.OuterEffectDisp.X);
    ini.WriteInteger(s, "OuterEffectDisplacementY", a.OuterEffectDisp.Y);
    ini.WriteBool(s, "DoBox", a.DoBox);
    ini.WriteBool(s, "DoBoxGradient", a.DoBoxGradient);
    ini.WriteInteger(s, "BoxSizeX", std::lround(a.BoxPaddingX));
    ini.WriteInteger(s, "BoxSizeY", std::lround(a.BoxPaddingY));
    ini.WriteString(s, "BoxColor", ColorToRGBAText(ToARGB(a.BoxColor1)));
    ini.WriteString(s, "BoxGradientColor", ColorToRGBAText(ToARGB(a.BoxColor2)));
    return ini.UpdateFile();
}

void ReadFontDefinition(TDirect3DFont &font, const TMemIniFile &ini, const std::string &s, const std::string &Name,
                        float Size, float StrokeWidth, uint8_t CornerStyle, uint8_t GlowPasses, bool Bold,
                        bool Italic) {
    TDirect3DFontDefinition &d = font.Definition;
    d.name = ini.ReadString(s, "Name", Name);
    d.size = static_cast<float>(ini.ReadFloat(s, "Size", Size));
    d.strokeWidth = static_cast<float>(ini.ReadFloat(s, "StrokeWidth", StrokeWidth));
    d.cornerStyle = static_cast<uint8_t>(ini.ReadInteger(s, "CornerStyle", CornerStyle));
    d.glowPasses = static_cast<uint8_t>(ini.ReadInteger(s, "GlowPasses", GlowPasses));
    d.bold = ini.ReadBool(s, "Bold", Bold);
    d.italic = ini.ReadBool(s, "Italic", Italic);
}

bool WriteFontDefinition(const TDirect3DFont &font, TMemIniFile &ini, const std::string &s) {
    return WriteFontDefinition(font.Definition, ini, s);
}

bool WriteFontDefinition(const TDirect3DFontDefinition &d, TMemIniFile &ini, const std::string &s) {
    ini.WriteString(s, "Name", d.name);
    ini.WriteSingle(s, "Size", d.size);
    ini.WriteSingle(s, "StrokeWidth", d.strokeWidth);
    ini.WriteInteger(s, "CornerStyle", d.cornerStyle);
    ini.WriteInteger(s, "GlowPasses", d.glowPasses);
    ini.WriteBool(s, "Bold", d.bold);
    ini.WriteBool(s, "Italic", d.italic);
    return ini.UpdateFile();
}

void ApplyTextAppearance(TDirect3DFontTextAppearance *appearance, TDirect3DFont *font) {
    if (!appearance || !font || !appearance->ReapplyFlag)
        return;
    appearance->ReapplyFlag = false;
    const TDirect3DFontTextAppearance &a = *appearance;
    font->SetBoxEffect(a.DoBox, a.DoBoxGradient, a.BoxPaddingX, a.BoxPaddingY);
    if (a.DoBox)
        font->SetBoxColors(a.BoxColor1, a.BoxColor2);
    ApplyColors(a, *font, 1);
    font->SetGradientMode(a.GradientPos, a.GradientWidth);
    font->SetEffects(static_cast<float>(a.OuterEffectDisp.X), static_cast<float>(a.OuterEffectDisp.Y),
                     a.OuterEffectShadowVsGlow, -font->Definition.size * a.OuterEffectSize / 100, a.Kerning,
                     a.OuterEffectFlash ? -2.0f : a.OuterEffectExp, a.DoOuterEffect);
}

void ApplyTextAppearanceFaded(const TDirect3DFontTextAppearance *appearance, TDirect3DFont *font, float alpha) {
    if (!appearance || !font)
        return;
    ApplyColors(*appearance, *font, alpha);
    if (appearance->DoBox)
        font->SetBoxColors(Faded(appearance->BoxColor1, alpha), Faded(appearance->BoxColor2, alpha));
}

// ---------------------------------------------------------------------------------------------
// The map fonts

namespace render {

const std::array<TMapFontEntry, 9> &MapFonts() {
    constexpr uint32_t white = C(255, 255, 255, 255), black = C(0, 0, 0, 255), faint = C(255, 255, 255, 50);
    // clang-format off
    static const std::array<TMapFontEntry, 9> table = {{
        // label, font, appearance, sections, family, size, stroke, corner, glow passes, bold,
        // colours (primary, gradient, stroke, glow), gradient, outer effect, flash, kerning, gradient
        // width and position, shadow vs glow, exponent, outer size, displacement, box, box gradient,
        // box padding, box colours
        {"RoadSignFont", &RoadSignFont, &RoadSignFontAppearance, nullptr, "RoadSignFontTextAppearance",
         "Roboto Condensed", 21.5f, 2.5f, 0, 0, true,
         white, black, black, C(0, 0, 0, 225), false, false, false, -3, 0.2f, 0.4f, 0, 1, 5, 0, 0,
         false, false, 0, 0, faint, faint},
        {"GeneralSmallFont", &GeneralSmallFont, &GeneralSmallFontAppearance, "GeneralSmallFontConstruction",
         "GeneralSmallFontTextAppearance", "Roboto Condensed", 19.5f, 0.01f, 0, 0, true,
         white, white, black, C(255, 255, 255, 115), false, false, false, 0, 0.2f, 0.4f, 0, 1, 5, 0, 0,
         false, false, 0, 0, faint, faint},
        {"CityFont", &CityFont, &CityFontAppearance, "CityFontConstruction", "CityFontTextAppearance",
         "Roboto", 34, 2.4f, 0, 1, true,
         C(255, 255, 255, 195), C(192, 192, 192, 155), black, C(0, 0, 0, 155), true, true, true, -1.23f, 0.2f, 0.4f,
         0.18f, 1, -5, 3, 2, false, false, 0, 0, faint, faint},
        {"TimestampFont", &TimestampFont, &TimestampFontAppearance, "TimestampFontConstruction",
         "TimestampFontTextAppearance", "Roboto Condensed", 32, 1.8f, 0, 1, true,
         white, C(100, 100, 125, 255), black, C(0, 0, 70, 255), true, true, true, -2.6f, 0.1f, 0.57f, 0, 1, 7, 0, 0,
         false, false, 0, 0, faint, faint},
        {"DragLabelFont", &DragLabelFont, &DragLabelFontAppearance, "DragLabelFontConstruction",
         "DragLabelFontAppearance", "Oswald Regular", 75, 1.8f, 0, 1, true,
         white, C(100, 100, 125, 255), black, C(0, 0, 70, 255), true, true, true, -2.6f, 0.1f, 0.57f, 0, 1, 7, 0, 0,
         false, false, 0, 0, faint, faint},
        {"ProbeFont", &ProbeFont, &ProbeFontAppearance, "ProbeFontConstruction", "ProbeFontAppearance",
         "Roboto", 50, 3.5f, 0, 1, false,
         white, C(150, 150, 150, 255), black, black, true, true, false, 0, 0.19f, 0.46f, 0.3f, 1, -3, 5, 5,
         false, false, 0, 0, faint, faint},
        {"BoxFont", &BoxFont, &BoxFontAppearance, "BoxFontConstruction", "BoxFontAppearance",
         "Roboto", 36, 2.4f, 0, 1, true,
         white, C(150, 150, 150, 255), black, black, true, true, false, -11, 0.19f, 0.46f, 0.3f, 1, 2, 2, -3,
         true, true, 3, 2, C(15, 34, 125, 160), C(10, 24, 94, 80)},
        {"MapAnnotationFont", &MapAnnotationFont, &MapAnnotationFontAppearance, "MapAnnotationFontConstruction",
         "MapAnnotationFontAppearance", "Roboto Condensed", 36, 3.9f, 1, 1, true,
         white, C(190, 190, 190, 255), black, C(0, 0, 0, 190), true, true, true, 0, 0.45f, 0.5f, 0, 1, 7, 0, 0,
         false, false, 0, -5, C(0, 0, 50, 240), C(0, 0, 50, 50)},
        {"TextAnnotationFont", &TextAnnotationFont, &TextAnnotationFontAppearance, "TextAnnotationFontConstruction",
         "TextAnnotationFontAppearance", "Roboto Black", 35, 3, 0, 1, false,
         white, C(150, 150, 150, 255), black, black, true, true, false, 0, 0.2f, 0.5f, 0, 1, 0, 0, 0,
         false, false, 0, 0, faint, faint},
    }};
    // clang-format on
    return table;
}

const TMapFontEntry *FindMapFont(const TDirect3DFont *font) {
    if (!font)
        return nullptr;
    for (const TMapFontEntry &e : MapFonts())
        if (*e.font == font)
            return &e;
    return nullptr;
}

const TMapFontEntry *FindMapFontAppearance(const TDirect3DFontTextAppearance *appearance) {
    for (const TMapFontEntry &e : MapFonts())
        if (e.appearance == appearance)
            return &e;
    return nullptr;
}

void ReadMapFontAppearance(const TMapFontEntry &e, const TMemIniFile &ini) {
    ReadTextAppearance(*e.appearance, ini, e.appearanceSection, e.primary, e.gradient, e.stroke, e.glow, e.doGradient,
                       e.doOuterEffect, e.flash, e.kerning, e.gradientWidth, e.gradientPos, e.shadowVsGlow, e.exponent,
                       e.outerSize, e.dispX, e.dispY, e.doBox, e.doBoxGradient, e.boxX, e.boxY, e.boxColor,
                       e.boxGradientColor);
}

namespace {

TDirect3DFont *NewMapFont(const TMapFontEntry &e, const TMemIniFile *ini) {
    if (!e.constructionSection)
        return new TDirect3DFont(e.family, e.size, e.strokeWidth, e.bold ? 1 : 0, e.glowPasses, e.cornerStyle);
    return new TDirect3DFont(ini, e.constructionSection, e.family, e.size, e.strokeWidth, e.cornerStyle, e.glowPasses,
                             e.bold, false);
}

// The atlas's texture (when it was only rasterised, unless it is left for later) and the font's
// appearance, on the rendering thread.
void FinishMapFont(const TMapFontEntry &e, const TMemIniFile *ini, bool atlas = true) {
    if (atlas)
        (*e.font)->FinishCharMap();
    if (ini)
        ReadMapFontAppearance(e, *ini);
    ApplyTextAppearance(e.appearance, *e.font);
}

// The fonts the first frames of a start draw with: the city labels, the map's time stamp and the
// status lines, the legends and site names. The others (road signs, drag labels, the probe's readouts,
// the captions of warnings) get their atlases once the start is over, or at their first text.
bool DrawnByFirstFrames(const TMapFontEntry &e) {
    return e.font == &CityFont || e.font == &TimestampFont || e.font == &BoxFont || e.font == &GeneralSmallFont;
}

} // namespace

void CreateMapFont(const TMapFontEntry &e, const TMemIniFile *ini) {
    delete *e.font;
    *e.font = nullptr;
    *e.font = NewMapFont(e, ini);
    FinishMapFont(e, ini);
}

namespace {

// The glyphs drawn ahead of the device, one font of the table each (nil: not drawn), and the pool task
// that draws them.
std::mutex gEarlyFontsLock;
std::shared_ptr<platform::os::TTask> gEarlyFontsTask;
std::vector<TDirect3DFont *> gEarlyFonts;

// The overlay fonts: the table without the text annotation font, whose atlas is made only once there
// are annotations.
int OverlayFontCount() {
    return static_cast<int>(MapFonts().size()) - 1;
}

// The overlay fonts' glyphs, drawn side by side (rasterised only: no texture yet). They are drawn on
// Qt's own thread pool: Qt's painter splits a large fill over that pool's threads unless it already
// runs on one of them, and from other threads the fonts' fills would wait on each other's pieces
// there (a quarter of the drawing's processor time went to that hand-over, more on a busy machine).
std::vector<TDirect3DFont *> RasteriseOverlayFonts(const TMemIniFile *ini) {
    const int count = OverlayFontCount();
    // The list and the count of fonts still being drawn, shared with the tasks: the last task may
    // still be signalling when this function returns.
    struct TDrawing {
        std::vector<TDirect3DFont *> made;
        int left = 0;
        std::mutex lock;
        std::condition_variable finished;
    };
    const auto drawing = std::make_shared<TDrawing>();
    drawing->made.assign(size_t(std::max(count, 0)), nullptr);
    drawing->left = std::max(count, 0);
    for (int i = 0; i < count; ++i)
        QThreadPool::globalInstance()->start([drawing, ini, i] {
            // A font that could not be drawn here stays nil and is made on the rendering thread.
            TDirect3DFont *font = nullptr;
            try {
                TRasteriseOnlyScope rasteriseOnly;
                font = NewMapFont(MapFonts()[size_t(i)], ini);
            } catch (...) {
            }
            std::lock_guard lock(drawing->lock);
            drawing->made[size_t(i)] = font;
            if (--drawing->left == 0)
                drawing->finished.notify_all();
        });
    std::unique_lock lock(drawing->lock);
    drawing->finished.wait(lock, [&] { return drawing->left == 0; });
    return drawing->made;
}

// The fonts of the early task once it has run (nil entries for any it did not draw); none when no
// task was started.
std::vector<TDirect3DFont *> TakeEarlyFonts() {
    std::lock_guard lock(gEarlyFontsLock);
    if (!gEarlyFontsTask)
        return {};
    gEarlyFontsTask->Wait();
    gEarlyFontsTask.reset();
    return std::exchange(gEarlyFonts, {});
}

} // namespace

// The glyphs of the fonts are drawn side by side on the shared pool's threads (the largest takes a
// good part of a second on a busy machine), from the start of the renderer on, while the device and
// its shaders are made; their textures and glow passes follow on the rendering thread, in order.
void BeginOverlayFontRasterising() {
    std::lock_guard lock(gEarlyFontsLock);
    if (gEarlyFontsTask)
        return;
    const TMemIniFile *ini = ConfigurationINI.get();
    // Only this task touches the list until it has run.
    gEarlyFontsTask = platform::os::TTask::Create([ini] { gEarlyFonts = RasteriseOverlayFonts(ini); });
    gEarlyFontsTask->Start();
}

void CreateOverlayFonts() {
    const auto &fonts = MapFonts();
    const TMemIniFile *ini = ConfigurationINI.get();
    const int count = OverlayFontCount();
    for (int i = 0; i < count; ++i) {
        delete *fonts[size_t(i)].font;
        *fonts[size_t(i)].font = nullptr;
    }
    std::vector<TDirect3DFont *> made = TakeEarlyFonts();
    core::MarkStartupMoment("device: font glyphs drawn");
    if (made.size() != size_t(std::max(count, 0)))
        made = RasteriseOverlayFonts(ini);
    TGlowTargetsScope glowTargets;
    for (int i = 0; i < count; ++i) {
        // A font the early task did not draw (it failed) is made here, glyphs and texture at once.
        *fonts[size_t(i)].font = made[size_t(i)] ? made[size_t(i)] : NewMapFont(fonts[size_t(i)], ini);
        FinishMapFont(fonts[size_t(i)], ini, DrawnByFirstFrames(fonts[size_t(i)]));
    }
    // The frames find alpha blending set, as the atlases' glow passes used to leave it.
    if (D3DDeviceContext)
        D3DDeviceContext->OMSetBlendState(BlendStateAlpha, BlendFactor, 0xFFFFFFFFu);
}

void CreateTextAnnotationFont() {
    CreateMapFont(MapFonts().back(), ConfigurationINI.get());
}

void FreeOverlayFonts() {
    // Glyphs drawn ahead for a device that never came.
    for (TDirect3DFont *font : TakeEarlyFonts())
        delete font;
    ClearManagedTexts();
    for (const TMapFontEntry &e : MapFonts()) {
        delete *e.font;
        *e.font = nullptr;
    }
}

namespace {

// The layer of the map's lines: once a frame has drawn it, the start's frames are out.
constexpr int32_t GeographicLinesLayerId = 29;
// Without map lines the start counts as over this long after the first frame.
constexpr uint32_t StartFramesMs = 3000;

// What the start left of the overlay fonts for later: the atlases of the fonts its first frames do
// not draw with, and every font's Latin-1 glyphs. Once the start's frames are drawn, each frame makes
// one font's atlas, then each frame draws one font's Latin-1 glyphs (rasterised on the pool meanwhile)
// into its atlas; a text that needs any of it sooner makes it itself. Rendering thread.
void FinishStartFontWork() {
    static bool begun = false;
    static uint32_t firstFrame = 0;
    const auto &fonts = MapFonts();
    const auto pending = [&](const TMapFontEntry &e) {
        return *e.font && ((*e.font)->CharMapPending() || (*e.font)->Latin1Pending());
    };
    if (std::none_of(fonts.begin(), fonts.end(), pending))
        return;
    if (!begun) {
        const uint32_t now = platform::os::TickCount();
        if (firstFrame == 0)
            firstFrame = now;
        if (!LayerDrewInLastWalk(GeographicLinesLayerId) && now - firstFrame < StartFramesMs)
            return;
        begun = true;
    }
    for (const TMapFontEntry &e : fonts)
        if (*e.font && (*e.font)->CharMapPending()) {
            (*e.font)->FinishCharMap();
            return;
        }
    bool finished = false;
    for (const TMapFontEntry &e : fonts)
        if (pending(e) && (*e.font)->PrepareLatin1Glyphs() && !finished) {
            (*e.font)->FinishLatin1Glyphs();
            finished = true;
        }
}

} // namespace

void ApplyOverlayFontAppearances() {
    FinishStartFontWork();
    TakePendingTextAppearance();
    for (const TMapFontEntry &e : MapFonts())
        ApplyTextAppearance(e.appearance, *e.font);
}

// ---------------------------------------------------------------------------------------------
// Hand-over from the font windows

std::atomic<bool> FontUpdateFlag{false};

namespace {
std::mutex gHandOverLock;
TDirect3DFont *gPendingFont = nullptr;
TDirect3DFontDefinition gPendingDefinition;
TDirect3DFontTextAppearance *gPendingAppearanceTarget = nullptr;
TDirect3DFontTextAppearance gPendingAppearance;
std::atomic<bool> gAppearancePending{false};
} // namespace

void HandOverFontDefinition(TDirect3DFont *font, const TDirect3DFontDefinition &definition) {
    std::lock_guard lock(gHandOverLock);
    gPendingFont = font;
    gPendingDefinition = definition;
    FontUpdateFlag = true;
}

void HandOverTextAppearance(TDirect3DFontTextAppearance *appearance, const TDirect3DFontTextAppearance &edited) {
    std::lock_guard lock(gHandOverLock);
    gPendingAppearanceTarget = appearance;
    gPendingAppearance = edited;
    gAppearancePending = true;
}

void ServiceFontUpdate() {
    if (!FontUpdateFlag)
        return;
    TDirect3DFont *font = nullptr;
    {
        std::lock_guard lock(gHandOverLock);
        FontUpdateFlag = false;
        font = gPendingFont;
        if (font)
            font->Definition = gPendingDefinition;
    }
    if (!font)
        return;
    font->UpdateFontFromDefinition();
    // The outer effect's size follows the font size.
    if (const TMapFontEntry *e = FindMapFont(font))
        e->appearance->ReapplyFlag = true;
}

void TakePendingTextAppearance() {
    if (!gAppearancePending)
        return;
    std::lock_guard lock(gHandOverLock);
    gAppearancePending = false;
    if (!gPendingAppearanceTarget)
        return;
    *gPendingAppearanceTarget = gPendingAppearance;
    gPendingAppearanceTarget->ReapplyFlag = true;
}

TDirect3DFontDefinition SnapshotFontDefinition(const TDirect3DFont *font) {
    std::lock_guard lock(gHandOverLock);
    if (font == gPendingFont && FontUpdateFlag)
        return gPendingDefinition;
    return font ? font->Definition : TDirect3DFontDefinition{};
}

TDirect3DFontTextAppearance SnapshotTextAppearance(const TDirect3DFontTextAppearance *appearance) {
    std::lock_guard lock(gHandOverLock);
    if (appearance == gPendingAppearanceTarget && gAppearancePending)
        return gPendingAppearance;
    return appearance ? *appearance : TDirect3DFontTextAppearance{};
}

void ForgetFontHandOver(const TDirect3DFont *font) {
    std::lock_guard lock(gHandOverLock);
    if (gPendingFont == font)
        gPendingFont = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Labels

void DrawFontLabelText(const std::string &text, TDirect3DFont *font, int32_t alignment, float x, float y, float alpha) {
    if (!font) {
        font = BoxFont;
        ApplyTextAppearanceFaded(&BoxFontAppearance, font, alpha);
    }
    if (!font)
        return;
    const auto a = static_cast<TAlignment>(alignment);
    font->RenderText(text, x, y, 1, true, a);
    font->RenderText(text, x, y, 1, false, a);
}

void InstallFontHooks() {
    dx11::Hooks.CreateFontShaders = CreateFontShaders;
    Hooks.ServiceFontUpdate = ServiceFontUpdate;
    Hooks.ApplyOverlayFontAppearances = ApplyOverlayFontAppearances;
}

} // namespace render
