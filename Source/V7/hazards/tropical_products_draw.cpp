// Drawing of the tropical products on the rendering thread: the turning storm swirls with their
// category icons, the best and forecast tracks with their intensity icons, the model tracks, the
// wind fields, the cone, the coastal watches and warnings and the formation outlook, and the
// rollover texts of the storms and track points under the mouse.
#include "hazards/tropical_products.h"

#include "core/basic_products.h"
#include "core/settings.h"
#include "render/render.h"
#include "render/render_interaction.h"
#include "render/render_layers.h"
#include "render/render_map_icons.h"
#include "render/render_overlay.h"
#include "render/render_sprite.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

// Draws the tropical products frame by frame, reading their state from shared snapshots and
// display switches. InstallTropicalLayers hooks the routines of Slots into the map's layer table,
// each running after whatever already held its slot. A layer that shows icons takes a snapshot,
// projects each point to the screen, fills the shared sprite batches and drains them before it
// returns, because another layer may reuse a batch with another texture. The same loops append
// rollover text for points under the cursor while the map is in interact mode. TropicalDrawCounts
// records what was drawn.
TTropicalDrawCounts TropicalDrawCounts;

namespace {

// The icon sheet holds the northern swirl at x 0 to 60 and the southern one at 60 to 120. The
// category icons form a row that starts at y 42, right below the swirls.
constexpr int32_t SwirlWidth = 60, SwirlHeight = 42, SouthernSwirlX = 60;
constexpr int32_t CategoryIconTop = 42, CategoryIconSize = 16;
constexpr int32_t OutlookIconSize = 32;
// Units differ by source: the active systems carry wind in m/s and motion in tenths of m/s, the
// deck lines carry knots. A motion speed of 51 is 5.1 m/s and shows as 11 mph.
constexpr double MsToMph = 2.23694, TenthsMsToMph = 0.223694, KnotsToMph = 1.15078, KnotsToMs = 0.51444;
// Systems numbered from here up get the invest icon in place of a swirl, and are drawn only while
// the invest setting is on.
constexpr uint8_t InvestFirstID = 90;
// On a best track a fix below 5 kt is left out, 5 to 29 kt gives a dot and 30 kt or more a
// category icon. Forecast points below 30 kt are not drawn at all.
constexpr uint8_t BestTrackMinWindKt = 5, IconMinWindKt = 30;
const TFloatRect SystemHoverBox{0, 0, 20, 20};
const TFloatRect TrackHoverBox{0, 0, 10, 10};
constexpr char MapDegreeSign = 127; // the map fonts draw this code as the degree sign
constexpr const char *RolloverSeparator = "\r\n------------------------\r\n";

// Rendering thread only.
TDirect3DManagedTexture TropicalIconSheet, InvestIconTexture, OutlookIconSheet;
TDirect3DSprite SwirlSprites, CategorySprites, IconSprites, DotSprites;
TDirect3DManagedVertexBuffer TropicalModelTrackBuffer;
// Vertex offsets that bound the strips: strip k runs from entry k up to, but not including, entry
// k + 1. So n entries describe n - 1 strips, and the last entry is the end of the last strip.
std::vector<uint32_t> TropicalModelTrackSegments;

uint64_t ArtDevice = 0; // the device the art was loaded on (its serial)

void LoadArt(TDirect3DManagedTexture &texture, const char *file) {
    // Textures of an earlier device are dead: load the art again on a new one (told by its serial: a
    // new device may sit where the released one was).
    if (dx11::DeviceChanged(ArtDevice)) {
        // One serial stands for all three textures, so they are freed together whichever one was
        // asked for. Each is loaded again by its own next LoadArt call.
        for (TDirect3DManagedTexture *t : {&TropicalIconSheet, &InvestIconTexture, &OutlookIconSheet})
            t->Free();
    }
    // Called every frame by the layers that need art; the file is read only while the texture is
    // not ready.
    if (!texture.Ready())
        texture.LoadFromFile(dx11::ResolveShaderPath(std::string("Art/") + file), false, -3);
}

// The clamp keeps an alpha outside 0 to 255 from wrapping in the cast to a byte: 256 would
// otherwise become 0 and make the sprite vanish.
uint32_t White(long alpha) {
    return PackColorARGB(static_cast<uint8_t>(std::clamp(alpha, 0L, 255L)), 255, 255, 255);
}

// The screen point of a globe point and its depth fade as an alpha.
long Project(const glm::vec3 &globe, glm::vec3 &screen) {
    // The fade is taken from the projected depth, so the projection must come first. A result of 0
    // means fully faded, which the track and outlook loops use to skip a point.
    ProjectToScreen(MapCamera, screen, globe);
    return std::lround(DepthFadeFactor(screen.z) * 255);
}

long ProjectLonLat(float lon, float lat, glm::vec3 &screen) {
    glm::vec3 globe;
    LatLonToGlobe(globe, lon, lat);
    return Project(globe, screen);
}

// The mode is atomic; layers read it once before their loop, so all points of one pass follow the
// same mode.
bool Interacting() {
    return render::MapInteractionMode.load() == render::mimInteract;
}

// Call before appending a block. The first block gets no separator, so several hits under the
// cursor read as a list with lines only between them.
void BeginBlock(std::string &text) {
    if (!text.empty())
        text += RolloverSeparator;
}

// nearbyint follows the current rounding mode, by default halves to even, so 2.5 gives "2". A wind
// of 33 m/s is 73.8 mph and shows as "74".
std::string Rounded(double v) {
    return std::to_string(static_cast<long>(std::nearbyint(v)));
}

std::string TwoDigits(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

std::string DisplayTime(TDateTime t) {
    std::string text;
    FormatDisplayTime(false, nullptr, text, t);
    return text;
}

// Gives for example "05AL (Hurricane)". A level code that is not in the name table leaves the
// brackets empty.
std::string LineHeading(const TATCFDataLine &l) {
    return TwoDigits(l.StormID) + l.StormBasin + " (" + DevelopmentLevelName(l.DevelopmentLevel) + ")";
}

gpu::Rect CategoryRect(int32_t x) {
    return {x, CategoryIconTop, x + CategoryIconSize, CategoryIconTop + CategoryIconSize};
}

// The batch is emptied even when the texture is not ready; otherwise its sprites would pile up
// over the frames and mix with those of the next layer that uses the batch.
void DrawScreenBatch(TDirect3DSprite &batch, const TDirect3DManagedTexture &texture) {
    if (batch.SpriteCount > 0 && texture.Ready())
        RenderSpriteBatch(batch, &texture, true, false);
    batch.Free();
}

// A turn of the sprite about its centre: the screen-space sprite pass applies the transform to the
// corners' offsets from the sprite's centre, so a pure rotation keeps the centre where it is.
glm::mat4 TurnAboutCentre(float degrees) {
    return glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0.0f, 0.0f, 1.0f));
}

// Each layer id's routine, after the one already in the slot.
struct TSlot {
    int32_t Id;
    void (*Draw)();
    void (*Previous)(int32_t) = nullptr;
};

// The pass with false adds the icons and rollovers, so it comes last and the icons lie over the
// lines.
void ForecastTracksLayer() {
    RenderTropicalForecastTracks(true);
    RenderTropicalForecastTracks(false);
}
void BestTracksLayer() {
    RenderTropicalBestTracks(true);
    RenderTropicalBestTracks(false);
}
// Each of the two tests its own display switch, so either can show alone. The current wind radii
// are drawn after the forecast ones and so lie over them.
void WindFieldsLayer() {
    RenderTropicalForecastRadii();
    RenderTropicalWindRadii();
}

// The wind fields and the cone each serve two layer ids. Every row keeps its own Previous, so the
// two slots chain to different earlier routines without disturbing each other.
TSlot Slots[] = {{4, ForecastTracksLayer},
                 {5, BestTracksLayer},
                 {6, RenderActiveTropicalSystems},
                 {7, RenderTropicalWatchesWarnings},
                 {18, WindFieldsLayer},
                 {20, RenderTropicalModelTracks},
                 {22, RenderTropicalForecastCone},
                 {49, RenderTropicalFormationOutlook},
                 {50, WindFieldsLayer},
                 {51, RenderTropicalForecastCone}};

// A layer slot holds a plain function pointer, which cannot carry a row number. One instantiation
// per row builds the index into the function itself.
template <size_t I> void SlotRoutine(int32_t probeTarget) {
    if (Slots[I].Previous)
        Slots[I].Previous(probeTarget);
    // The earlier routine has already run, so this drawing goes on top of it. The probe target is
    // passed only to that routine; the tropical layers take no argument.
    Slots[I].Draw();
}

template <size_t... I> constexpr std::array<void (*)(int32_t), sizeof...(I)> SlotRoutines(std::index_sequence<I...>) {
    return {&SlotRoutine<I>...};
}

// Entry i serves row i of Slots. The size comes from Slots, so a new row gets its routine without
// a change here.
constexpr auto SlotRoutineTable = SlotRoutines(std::make_index_sequence<std::size(Slots)>());

} // namespace

// Milliseconds are not assumed here: the period is in units of the tick passed to
// TropicalSwirlAngle. It falls from 2000 at no wind through 1250 at 40 m/s to 500 at 80 m/s. Being
// at least 1, it can also serve as the divisor there.
int32_t TropicalSwirlPeriod(uint8_t maxWind) {
    // A bad index line with 107 m/s or more would give no period at all.
    return std::max(1L, std::lround((80.0 - maxWind) / 80.0 * 1500.0 + 500.0));
}

// The angle depends on the tick alone, so no state is kept between frames. At 40 m/s the period is
// 1250; tick 1500 is 250 into its turn, a fifth, giving 288 degrees in the north and 72 in the
// south, so the hemispheres turn opposite ways.
float TropicalSwirlAngle(uint8_t maxWind, bool northern, uint32_t tick) {
    const uint32_t period = static_cast<uint32_t>(TropicalSwirlPeriod(maxWind));
    const float f = static_cast<float>(tick % period) / static_cast<float>(period);
    return northern ? 360.0f - f * 360.0f : f * 360.0f;
}

// The upper bound matters for the decks too: their pressure is cast to an unsigned 16-bit number,
// where a negative value wraps to a large one and so still reads "n/a".
std::string TropicalPressureText(int32_t hPa) {
    // The index writes -999 and the decks 0 or blank for a pressure not known.
    return hPa > 0 && hPa < 2000 ? std::to_string(hPa) + "mb" : "n/a";
}

std::string TropicalSystemCaption(const TTropicalSystem &system) {
    // The index pads the name to its nine columns; the caption shows the name alone.
    std::string caption = core::TrimBlanks(system.StormName) + " (" + TwoDigits(system.StormID) + system.Basin + ")";
    // The whole caption is put in capitals, basin included. The lambda takes unsigned char because
    // toupper is undefined for negative char values.
    std::transform(caption.begin(), caption.end(), caption.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return caption;
}

void AppendActiveSystemRollover(const TTropicalSystem &s, std::string &text) {
    BeginBlock(text);
    // Wind is converted from m/s and motion from tenths of m/s; the direction is shown both as a
    // compass point and in degrees.
    text += "Active System\r\n" + TropicalSystemCaption(s) + "\r\nTime: " + DisplayTime(s.ReportTime) +
            "\r\nCentral Pressure: " + TropicalPressureText(s.CentralPressure) +
            "\r\nMaximum Wind: " + Rounded(s.MaxWind * MsToMph) +
            "mph\r\nMotion Speed: " + Rounded(s.MotionSpeed * TenthsMsToMph) +
            "mph\r\nMotion Direction: " + DirectionToCompassText(s.MotionDir, false) + " (" +
            std::to_string(s.MotionDir) + MapDegreeSign + ")";
}

void AppendBestTrackRollover(const TATCFDataLine &l, std::string &text) {
    BeginBlock(text);
    text += "Tropical Best Track\r\n" + LineHeading(l) + "\r\nTime: " + DisplayTime(l.Timestamp) +
            "\r\nCentral Pressure: " + TropicalPressureText(l.MSLP) +
            "\r\nMaximum Wind: " + Rounded(l.MaxWind * KnotsToMph) + "mph";
    // A gust of 0 means a blank field or a line too short to carry it, so the row is left out
    // instead of showing 0 mph.
    if (l.MaxWindGust != 0)
        text += "\r\nMaximum Wind Gust: " + Rounded(l.MaxWindGust * KnotsToMph) + "mph";
}

void AppendForecastTrackRollover(const TATCFDataLine &l, std::string &text) {
    BeginBlock(text);
    // The line's timestamp is the start of the forecast and Period its lead in hours. Dates count
    // in days, so a 36-hour point adds 1.5; dividing by 24.0 keeps the fraction that integer
    // division would drop.
    text += "Tropical Forecast Track\r\n" + LineHeading(l) + "\r\nTime: " + DisplayTime(l.Timestamp + l.Period / 24.0) +
            "\r\nMaximum Wind: " + Rounded(l.MaxWind * KnotsToMph) + "mph";
    if (l.MaxWindGust != 0)
        text += "\r\nMaximum Wind Gust: " + Rounded(l.MaxWindGust * KnotsToMph) + "mph";
}

void RenderActiveTropicalSystems() {
    const auto systems = TropicalSystems.Snapshot();
    // Cleared before the early return, so a layer that is switched off or has no systems reports
    // zero.
    TropicalDrawCounts.Swirls = TropicalDrawCounts.CategoryIcons = TropicalDrawCounts.InvestIcons = 0;
    if (!ProductsStatus.tropicalSystemsOn || systems->empty())
        return;
    // One clock reading serves the whole frame, so all systems are moved on to the same moment.
    const TDateTime now = core::ProductClock.NowUTC();
    TropicalFrameTime = now;
    LoadArt(TropicalIconSheet, "TropicalIcons.png");
    LoadArt(InvestIconTexture, "InvestIcon.png");
    const bool interact = Interacting();
    const bool invests = Settings.tropicalShowInvestSystems.load();
    const uint32_t tick = FrameTick.load();
    for (size_t i = 0; i < systems->size(); ++i) {
        const TTropicalSystem &s = (*systems)[i];
        const bool invest = s.StormID >= InvestFirstID;
        // The filter goes by the position in the snapshot, so i must stay the index in the full
        // list even when systems are skipped.
        if (!TropicalSystemPassesFilter(static_cast<int32_t>(i)) || (invest && !invests))
            continue;
        const T2DFloatPointSingle at = EstimateTropicalSystemPosition(s, now);
        glm::vec3 screen;
        // The call also fills screen, which the batching and the hover test below rely on.
        const uint32_t color = White(ProjectLonLat(at.X, at.Y, screen));
        if (invest) {
            IconSprites.BatchSprite(&InvestIconTexture, nullptr, screen.x, screen.y, color, nullptr, 1.0f);
            ++TropicalDrawCounts.InvestIcons;
        } else {
            // The hemisphere comes from the reported position, not the estimated one; a latitude
            // of exactly 0 counts as southern.
            const bool northern = s.Position.Y > 0;
            TropicalDrawCounts.SouthernSwirl = !northern;
            const gpu::Rect swirl{northern ? 0 : SouthernSwirlX, 0, (northern ? 0 : SouthernSwirlX) + SwirlWidth,
                                  SwirlHeight};
            const glm::mat4 turn = TurnAboutCentre(TropicalSwirlAngle(s.MaxWind, northern, tick));
            SwirlSprites.BatchSprite(&TropicalIconSheet, &swirl, screen.x, screen.y, color, &turn, 1.0f);
            const gpu::Rect icon = CategoryRect(TropicalCategoryIconOffset(s.MaxWind));
            CategorySprites.BatchSprite(&TropicalIconSheet, &icon, screen.x, screen.y, color, nullptr, 1.0f);
            ++TropicalDrawCounts.Swirls;
            ++TropicalDrawCounts.CategoryIcons;
        }
        if (interact && CursorInScreenRect(SystemHoverBox, {screen.x, screen.y}, false))
            AppendActiveSystemRollover(s, render::RolloverText);
    }
    DrawScreenBatch(IconSprites, InvestIconTexture);
    // Every swirl under its category icon.
    DrawScreenBatch(SwirlSprites, TropicalIconSheet);
    DrawScreenBatch(CategorySprites, TropicalIconSheet);
}

void RenderTropicalBestTracks(bool linesOnly) {
    if (!ProductsStatus.tropicalBestTrackOn)
        return;
    TropicalBestTrackObjects.Render();
    if (linesOnly) {
        TropicalBestTrackObjects.Render();
        return;
    }
    TropicalDrawCounts.BestTrackIcons = TropicalDrawCounts.BestTrackDots = 0;
    LoadArt(TropicalIconSheet, "TropicalIcons.png");
    const bool interact = Interacting();
    // Holding the snapshot keeps the lines in place for the whole loop, which the pointer to the
    // previous line needs.
    const auto decks = TropicalBDeckLines.Snapshot();
    for (size_t i = 0; i < decks->size(); ++i) {
        if (!TropicalSystemPassesFilter(static_cast<int32_t>(i)))
            continue;
        const TATCFDataLine *previous = nullptr;
        for (const TATCFDataLine &l : (*decks)[i]) {
            // A fix is given on one line per wind threshold (34, 50, 64 kt), one after another: it is
            // one point of the track, drawn and told once.
            const bool sameFix = previous && previous->Timestamp == l.Timestamp &&
                                 previous->Position.X == l.Position.X && previous->Position.Y == l.Position.Y;
            // Set before any skip, so each line is compared with its direct neighbour. With lines
            // for 34, 50 and 64 kt, the second matches the first and the third the second, and
            // only the first is drawn.
            previous = &l;
            if (sameFix || l.MaxWind < BestTrackMinWindKt)
                continue;
            glm::vec3 screen;
            const long alpha = Project(l.ProjPosition, screen);
            // A fully faded point is neither drawn nor counted, and it gives no rollover text.
            if (alpha <= 0)
                continue;
            if (l.MaxWind >= IconMinWindKt) {
                // The icon offset is looked up in m/s, as for the active systems, so knots are
                // converted first: 35 kt becomes about 18 m/s.
                const gpu::Rect icon =
                    CategoryRect(TropicalCategoryIconOffset(static_cast<float>(l.MaxWind * KnotsToMs)));
                IconSprites.BatchSprite(&TropicalIconSheet, &icon, screen.x, screen.y, White(alpha), nullptr, 1.0f);
                ++TropicalDrawCounts.BestTrackIcons;
            } else {
                DotSprites.BatchSprite(&CityPointTexture, nullptr, screen.x, screen.y, White(alpha), nullptr, 1.0f);
                ++TropicalDrawCounts.BestTrackDots;
            }
            if (interact && CursorInScreenRect(TrackHoverBox, {screen.x, screen.y}, false))
                AppendBestTrackRollover(l, render::RolloverText);
        }
    }
    // Dots go first, so where points crowd together the category icons stay on top.
    DrawScreenBatch(DotSprites, CityPointTexture);
    DrawScreenBatch(IconSprites, TropicalIconSheet);
}

void RenderTropicalForecastTracks(bool linesOnly) {
    if (!ProductsStatus.tropicalOfficialForecastOn)
        return;
    TropicalForecastTrackObjects.Render();
    if (linesOnly) {
        TropicalForecastTrackObjects.Render();
        return;
    }
    TropicalDrawCounts.ForecastIcons = 0;
    LoadArt(TropicalIconSheet, "TropicalIcons.png");
    const bool interact = Interacting();
    const auto decks = TropicalADeckLines.Snapshot();
    for (size_t i = 0; i < decks->size(); ++i) {
        const TATCFDeck &deck = (*decks)[i];
        // The empty test also guards the call of back() below, which is undefined on an empty
        // deck.
        if (!TropicalSystemPassesFilter(static_cast<int32_t>(i)) || deck.empty())
            continue;
        // Relies on the deck being in time order: the last line then carries the newest forecast
        // start, and lines of earlier forecasts are skipped.
        const TDateTime latest = deck.back().Timestamp;
        for (const TATCFDataLine &l : deck) {
            // Of the newest forecast only the official aid's points with a lead time above 0
            // remain; the point at the start time itself gets no forecast icon.
            if (l.Timestamp < latest || !l.OFCL || l.MaxWind < IconMinWindKt || l.Period <= 0)
                continue;
            glm::vec3 screen;
            const long alpha = ProjectLonLat(l.Position.X, l.Position.Y, screen);
            if (alpha <= 0)
                continue;
            const gpu::Rect icon = CategoryRect(TropicalCategoryIconOffset(static_cast<float>(l.MaxWind * KnotsToMs)));
            IconSprites.BatchSprite(&TropicalIconSheet, &icon, screen.x, screen.y, White(alpha), nullptr, 1.0f);
            ++TropicalDrawCounts.ForecastIcons;
            if (interact && CursorInScreenRect(TrackHoverBox, {screen.x, screen.y}, false))
                AppendForecastTrackRollover(l, render::RolloverText);
        }
    }
    DrawScreenBatch(IconSprites, TropicalIconSheet);
}

void RenderTropicalModelTracks() {
    TropicalDrawCounts.ModelStrips = 0;
    if (!ProductsStatus.tropicalForecastModelsOn)
        return;
    // A new block replaces the drawn tracks, an empty one too: a rebuild that found no tracks (the
    // filter kept a storm without aids) leaves none of the previous ones drawn.
    if (TropicalModelTrackReady.exchange(false)) {
        // The flag is cleared before the block is taken, so a block announced in between sets it
        // again and is picked up on a later frame instead of being lost.
        TTropicalModelTrackBlock block = TakeTropicalModelTrackBlock();
        TropicalModelTrackBuffer.Uninitialize();
        // Offsets and vertices come from the same block and must be replaced together, since the
        // offsets index into that buffer.
        TropicalModelTrackSegments = std::move(block.Segments);
        if (!block.Vertices.empty())
            TropicalModelTrackBuffer.Initialize(block.Vertices.data(),
                                                static_cast<uint32_t>(block.Vertices.size() * sizeof(TCustomVertex)),
                                                sizeof(TCustomVertex), 1, false, false);
    }
    // A single offset bounds no strip, so at least two are needed.
    if (!TropicalModelTrackBuffer.Ready() || TropicalModelTrackSegments.size() < 2)
        return;
    UseColorShaders();
    for (size_t k = 0; k + 1 < TropicalModelTrackSegments.size(); ++k) {
        const uint32_t s = TropicalModelTrackSegments[k], e = TropicalModelTrackSegments[k + 1];
        // Equal neighbours bound an empty strip and are skipped. Offsets 0, 5, 5, 9 draw vertices
        // 0 to 4 and 5 to 8, which counts as two strips.
        if (e > s) {
            TropicalModelTrackBuffer.RenderCustom(gpu::PrimitiveTopology::LINESTRIP, e - s, s);
            ++TropicalDrawCounts.ModelStrips;
        }
    }
}

// The switch only hides the objects and does not free them, so the product can be shown again
// without a rebuild here. The next three layers test their switches the same way.
void RenderTropicalWindRadii() {
    if (ProductsStatus.tropicalWindRadiiOn)
        TropicalWindRadiiObjects.Render();
}

void RenderTropicalForecastRadii() {
    if (ProductsStatus.tropicalForecastRadiiOn)
        TropicalForecastRadiiObjects.Render();
}

void RenderTropicalForecastCone() {
    if (ProductsStatus.tropicalNHCForecastConeOn)
        NHCConeObjects.Render();
}

void RenderTropicalWatchesWarnings() {
    if (ProductsStatus.tropicalWatchesWarningsOn)
        NHCWatchWarningObjects.Render();
}

void RenderTropicalFormationOutlook() {
    // Zeroed before the switch is tested, so a hidden outlook leaves no old counts.
    std::fill(std::begin(TropicalDrawCounts.OutlookIcons), std::end(TropicalDrawCounts.OutlookIcons), 0);
    if (!ProductsStatus.tropicalFormationProbsOn)
        return;
    GTWOObjects.Render();
    LoadArt(OutlookIconSheet, "NHCTropicalOutlookIcons.png");
    for (const TFloatPoint &p : *GTWOPoints.Snapshot()) {
        glm::vec3 screen;
        const long alpha = ProjectLonLat(static_cast<float>(p.X), static_cast<float>(p.Y), screen);
        if (alpha <= 0)
            continue;
        // High, medium and low chance from the left; 40 and 60 % are both medium.
        const int32_t chanceClass = p.Z < 40 ? 0 : p.Z <= 60 ? 1 : 2;
        // The sheet runs opposite to the class numbers: 70 % is class 2 at x 0, 50 % class 1 at x
        // 32 and 20 % class 0 at x 64. The counts below are indexed by class, low chance first.
        const int32_t x = (2 - chanceClass) * OutlookIconSize;
        const gpu::Rect icon{x, 0, x + OutlookIconSize, OutlookIconSize};
        IconSprites.BatchSprite(&OutlookIconSheet, &icon, screen.x, screen.y, White(alpha), nullptr, 1.0f);
        ++TropicalDrawCounts.OutlookIcons[chanceClass];
    }
    DrawScreenBatch(IconSprites, OutlookIconSheet);
}

// Belongs on the rendering thread, like the buffers it releases. Model tracks then stay undrawn
// until a new block is flagged ready.
void ClearTropicalTrackBuffers() {
    TropicalModelTrackBuffer.Uninitialize();
    TropicalModelTrackSegments.clear();
    TropicalBestTrackObjects.FreeRenderObjects();
}

namespace hazards {

void InstallTropicalLayers() {
    for (size_t i = 0; i < std::size(Slots); ++i) {
        auto &slot = render::LayerRoutines.Draw[static_cast<size_t>(Slots[i].Id)];
        // Makes a repeated call harmless: without it a slot would be saved as its own Previous and
        // SlotRoutine would call itself without end.
        if (slot == SlotRoutineTable[i])
            continue;
        // The earlier routine is saved before the slot is overwritten, so it keeps being called.
        Slots[i].Previous = slot;
        slot = SlotRoutineTable[i];
    }
}

} // namespace hazards
