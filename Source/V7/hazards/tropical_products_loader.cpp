// The tropical products loader: reads the cached b-decks and a-decks into per-storm line lists and
// builds what the tropical drawing shows from them (best tracks, official forecast tracks, the model
// tracks of the forecast aids, the current and forecast wind fields), then the shapefile products
// and the reconnaissance bulletin.
#include "hazards/tropical_products.h"

#include "core/basic_products.h"
#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/settings.h"
#include "render/render.h"

#include <cfenv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

hazards::TSwappedArray<TATCFDeck> TropicalBDeckLines;
hazards::TSwappedArray<TATCFDeck> TropicalADeckLines;
std::atomic<bool> TropicalBDeckBusy{false};
std::atomic<bool> TropicalADeckBusy{false};

TThreadSafeVectorObjects TropicalBestTrackObjects;
TThreadSafeVectorObjects TropicalForecastTrackObjects;
TThreadSafeVectorObjects TropicalWindRadiiObjects;
TThreadSafeVectorObjects TropicalForecastRadiiObjects;
TVectorObjectSettings TropicalBestTrackSettings;
TVectorObjectSettings TropicalForecastTrackSettings;
std::array<TVectorObjectSettings, 3> TropicalWindRadiiSettings;
const std::array<const char *, 3> TropicalWindRadiiNames = {"34Kt", "50Kt", "64Kt"};

std::atomic<int32_t> TropicalModelTrackBytes{0};
std::atomic<bool> TropicalModelTrackReady{false};

namespace {

namespace fs = std::filesystem;

constexpr size_t BDeckMinLine = 131;
// An a-deck of a long-lived storm inflates to a few megabytes; far more is not a deck.
constexpr uint64_t ADeckInflateCap = 256ull << 20;
constexpr double NauticalMileKm = 1.852;
constexpr uint8_t ForecastRadiiMinWindKt = 30;
constexpr uint32_t ModelTrackFirstColor = 0xFF00FF00u;
constexpr uint32_t EnsembleTrackColor = 0xFFFF00FFu;

std::mutex ModelTrackLock; // guards PendingModelTracks
TTropicalModelTrackBlock PendingModelTracks;

// One loader at a time: the lock covers the check and the start.
std::mutex LoaderStartLock;

class TActiveTropicalProductsLoader : public TZRK4ProductLoaderThread {
public:
    TActiveTropicalProductsLoader() = default;

protected:
    void Execute() override {
        RunPasses("ActiveTropicalProductsLoaderThread", [] { TropicalProductsLoaderPass(); }, {});
    }

public:
    static void TropicalProductsLoaderPass();
};

TActiveTropicalProductsLoader *TropicalProductsLoader = nullptr; // under LoaderStartLock

bool AnyLoaderLayerOn() {
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    return p.tropicalBestTrackOn || p.tropicalOfficialForecastOn || p.tropicalNHCForecastConeOn ||
           p.tropicalForecastModelsOn || p.tropicalWindRadiiOn || p.tropicalForecastRadiiOn || p.tropicalReconDataOn ||
           p.tropicalWatchesWarningsOn || p.tropicalFormationProbsOn;
}

std::vector<std::string> SplitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

TATCFDeckRead ReadBestTrackDeck(std::string_view text) {
    TATCFDeckRead read;
    // A deck holds the storm's first fix from the day it is opened: an empty text is a transfer that
    // brought nothing. A last line without its line end was cut short in transfer: its last field may
    // read shorter.
    read.complete = !text.empty() && text.back() == '\n';
    for (const std::string &line :
         SplitLines(std::string(read.complete ? text : text.substr(0, text.rfind('\n') + 1)))) {
        if (line.size() < BDeckMinLine)
            continue;
        TATCFDataLine record;
        if (ParseATCFLine(line, record))
            read.lines.push_back(std::move(record));
    }
    return read;
}

TATCFDeckRead ReadAidDeck(std::string_view packed) {
    TATCFDeckRead read;
    std::string text;
    if (!core::InflateBytes(packed, text, ADeckInflateCap)) {
        read.complete = false;
        return read;
    }
    // The gzip stream checked its own length: a whole stream that holds no text is what was packed.
    read.complete = text.empty() || text.back() == '\n';
    const std::vector<std::string> kept = TropicalLastTwoCycles(SplitLines(text));
    read.lines.reserve(kept.size());
    // A line whose parse fails keeps what it filled.
    for (const std::string &line : kept)
        ParseATCFLine(line, read.lines.emplace_back());
    return read;
}

namespace {

// The systems, their SData and the deck lists change together under this lock: a deck or SData is
// written only to the storm it was read for, wherever that storm is listed at the time of writing.
std::mutex StormListLock;
// Counts the changes of the storms listed; a build made from an older list is not kept.
std::atomic<uint64_t> StormListGeneration{0};

// The systems and their decks as one consistent reading.
struct TStormLists {
    hazards::TSwappedArray<TTropicalSystem>::TSnapshot systems;
    hazards::TSwappedArray<TATCFDeck>::TSnapshot bestTracks, aids;
    uint64_t generation = 0;
};

TStormLists StormListsNow() {
    std::lock_guard guard(StormListLock);
    return {TropicalSystems.Snapshot(), TropicalBDeckLines.Snapshot(), TropicalADeckLines.Snapshot(),
            StormListGeneration.load()};
}

// A storm's deck of that list, or none.
const TATCFDeck *DeckOf(const hazards::TSwappedArray<TATCFDeck>::TSnapshot &decks, size_t i) {
    return i < decks->size() && !(*decks)[i].empty() ? &(*decks)[i] : nullptr;
}

// The place of the storm in the list now; -1 when it is not listed.
ptrdiff_t StormPlace(const std::vector<TTropicalSystem> &systems, const std::string &key) {
    for (size_t i = 0; i < systems.size(); ++i)
        if (TropicalStormKey(systems[i]) == key)
            return static_cast<ptrdiff_t>(i);
    return -1;
}

void ReplaceStormDeck(hazards::TSwappedArray<TATCFDeck> &decks, const std::string &key, TATCFDeck deck) {
    std::lock_guard guard(StormListLock);
    const auto systems = TropicalSystems.Snapshot();
    const ptrdiff_t place = StormPlace(*systems, key);
    if (place < 0)
        return;
    decks.Modify([&](std::vector<TATCFDeck> &d) {
        d.resize(systems->size());
        d[size_t(place)] = std::move(deck);
    });
}

// A copy of the storm's deck where the storm is listed now; none when it left the list.
TATCFDeck StormDeck(const hazards::TSwappedArray<TATCFDeck> &decks, const std::string &key) {
    std::lock_guard guard(StormListLock);
    const ptrdiff_t place = StormPlace(*TropicalSystems.Snapshot(), key);
    const auto d = decks.Snapshot();
    return place >= 0 && size_t(place) < d->size() ? (*d)[size_t(place)] : TATCFDeck{};
}

// The decks of the old list in the order of the new one: each storm's own, none for a new storm.
void FollowStorms(hazards::TSwappedArray<TATCFDeck> &decks, const std::vector<std::string> &oldKeys,
                  const std::vector<std::string> &newKeys) {
    const auto old = decks.Snapshot();
    std::vector<TATCFDeck> moved(newKeys.size());
    for (size_t i = 0; i < newKeys.size(); ++i) {
        const auto at = std::find(oldKeys.begin(), oldKeys.end(), newKeys[i]);
        const size_t j = static_cast<size_t>(at - oldKeys.begin());
        if (at != oldKeys.end() && j < old->size())
            moved[i] = (*old)[j];
    }
    decks.Publish(std::move(moved));
}

// Empties every set built from the storms' files and asks for the model tracks again.
void ForgetStormProducts() {
    for (TThreadSafeVectorObjects *set :
         {&TropicalBestTrackObjects, &TropicalForecastTrackObjects, &TropicalForecastRadiiObjects,
          &TropicalWindRadiiObjects, &NHCConeObjects, &NHCWatchWarningObjects})
        set->FreeRenderObjects();
    TropicalModelTrackBytes = 0;
}

void ChangeSData(const TTropicalSystem &system, const std::function<void(TTropicalSystemSupplementalData &)> &change) {
    ChangeTropicalSystemSData(TropicalStormKey(system), change);
}

} // namespace

void ChangeTropicalSystemSData(const std::string &stormKey,
                               const std::function<void(TTropicalSystemSupplementalData &)> &change) {
    std::lock_guard guard(StormListLock);
    TropicalSystems.Modify([&](std::vector<TTropicalSystem> &systems) {
        if (const ptrdiff_t place = StormPlace(systems, stormKey); place >= 0)
            change(systems[size_t(place)].SData);
    });
}

void PublishStormIndex(TTropicalSystemList systems) {
    std::vector<std::string> oldKeys, newKeys;
    for (const TTropicalSystem &s : systems)
        newKeys.push_back(TropicalStormKey(s));
    {
        std::lock_guard guard(StormListLock);
        const auto old = TropicalSystems.Snapshot();
        for (const TTropicalSystem &s : *old)
            oldKeys.push_back(TropicalStormKey(s));
        // A list that grew starts every SData empty (every deck is read again); otherwise each storm
        // keeps its own.
        if (old->size() >= systems.size())
            for (size_t i = 0; i < systems.size(); ++i)
                if (const ptrdiff_t j = StormPlace(*old, newKeys[i]); j >= 0)
                    systems[i].SData = (*old)[size_t(j)].SData;
        TropicalSystems.Publish(std::move(systems));
        FollowStorms(TropicalBDeckLines, oldKeys, newKeys);
        FollowStorms(TropicalADeckLines, oldKeys, newKeys);
    }
    if (oldKeys == newKeys)
        return;
    ++StormListGeneration;
    // What was built for the storms listed before is built again for those listed now (the filter
    // keeps a place in the list, which may now be another storm's).
    ForgetStormProducts();
}

namespace {

// A deck file worth reading: a deck of the hurricane centre's storm, present, grown since the last
// read and not held by a writer.
bool DeckFileChanged(const TTropicalSystem &system, const std::string &file, int32_t lastSize, int64_t &size) {
    if (!TropicalSystemHasNHCProducts(system))
        return false;
    size = GetFileSizeOrZero(file);
    return size > lastSize && IsFileUnlocked(file);
}

void LoadBestTrackDecks(const std::vector<TTropicalSystem> &systems) {
    for (const TTropicalSystem &system : systems) {
        const std::string file = TropicalBDeckFile(system);
        int64_t size = 0;
        if (!DeckFileChanged(system, file, system.SData.ATCF_B_DECK_SIZE, size))
            continue;
        ChangeSData(system,
                    [size](TTropicalSystemSupplementalData &d) { d.ATCF_B_DECK_SIZE = static_cast<int32_t>(size); });
        TropicalBestTrackObjects.FreeRenderObjects();
        TropicalBDeckBusy = true;
        std::string text;
        core::ReadFileBytes(file, text);
        ReplaceStormDeck(TropicalBDeckLines, TropicalStormKey(system), ReadBestTrackDeck(text).lines);
        TropicalBDeckBusy = false;
    }
}

// Empties the sets built from a-decks and asks for the model tracks again.
void ForgetADeckProducts() {
    TropicalForecastTrackObjects.FreeRenderObjects();
    TropicalForecastRadiiObjects.FreeRenderObjects();
    TropicalModelTrackBytes = 0;
}

void LoadAidDecks(const std::vector<TTropicalSystem> &systems) {
    for (const TTropicalSystem &system : systems) {
        const std::string key = TropicalStormKey(system);
        const std::string file = TropicalADeckFile(system);
        int64_t size = 0;
        if (!DeckFileChanged(system, file, system.SData.ATCF_A_DECK_SIZE, size))
            continue;
        ChangeSData(system,
                    [size](TTropicalSystemSupplementalData &d) { d.ATCF_A_DECK_SIZE = static_cast<int32_t>(size); });
        ForgetADeckProducts();
        std::string packed;
        core::ReadFileBytes(file, packed);
        TATCFDeckRead read = ReadAidDeck(packed);
        if (!read.complete) {
            // A damaged deck: fetch it again, and the index with it.
            ChangeSData(system, [](TTropicalSystemSupplementalData &d) { d.ATCF_A_DECK_SIZE = 0; });
            std::error_code ec;
            fs::remove(TropicalStormIndexFile(), ec);
            fs::remove(file, ec);
            ReplaceStormDeck(TropicalADeckLines, key, {});
            continue;
        }
        TropicalADeckBusy = true;
        TATCFDeck deck = std::move(read.lines);
        if (!deck.empty()) {
            const TDateTime latest = deck.back().Timestamp;
            const bool official = std::any_of(
                deck.begin(), deck.end(), [latest](const TATCFDataLine &l) { return l.Timestamp == latest && l.OFCL; });
            // Without an official forecast in the latest cycle the interpolated one of the previous
            // advisory stands in.
            if (!official)
                for (TATCFDataLine &l : deck)
                    if (l.Technique.compare(0, 3, "OFC") == 0)
                        l.OFCL = true;
            if (const TATCFDeck bestTrack = StormDeck(TropicalBDeckLines, key); !bestTrack.empty()) {
                const TATCFDataLine &fix = bestTrack.back();
                for (TATCFDataLine &l : deck)
                    if (l.OFCL && l.Period == 0 && l.Timestamp == fix.Timestamp) {
                        l.Position = fix.Position;
                        l.ProjPosition = fix.ProjPosition;
                    }
            }
        }
        ReplaceStormDeck(TropicalADeckLines, key, std::move(deck));
        TropicalADeckBusy = false;
    }
}

TVectorObjectVertexArray TrackVertices(const TATCFDeck &deck) {
    TVectorObjectVertexArray v;
    v.reserve(deck.size());
    for (const TATCFDataLine &l : deck)
        v.emplace_back(l.Position.X, l.Position.Y);
    return v;
}

void AddObject(TThreadSafeVectorObjects &set, const TVectorObjectVertexArray &vertices, uint32_t shapeType,
               TVectorObjectSettings *settings, const std::string &settingsName, const std::string &lineStyle,
               const std::string &polygonStyle) {
    TVectorObject &object = set.PWorkVecArr->emplace_back();
    object.CreateVectorObject(vertices.data(), static_cast<int32_t>(vertices.size()), shapeType, false, false);
    object.ConnectSettings(settings, settingsName, static_cast<int32_t>(shapeType), lineStyle, polygonStyle);
}

void AddWindField(TThreadSafeVectorObjects &set, int32_t threshold, const TVectorObjectVertexArray &ring) {
    if (ring.empty() || threshold < 0 || threshold > 2)
        return;
    const std::string name = std::string("WindRadii") + TropicalWindRadiiNames[static_cast<size_t>(threshold)];
    AddObject(set, ring, VectorShapeOutlinedPolygon, &TropicalWindRadiiSettings[static_cast<size_t>(threshold)], name,
              name, name);
}

bool Passes(size_t i) {
    return TropicalSystemPassesFilter(static_cast<int32_t>(i));
}

void BuildBestTracks(const TStormLists &lists) {
    TropicalBestTrackObjects.Initialize();
    for (size_t i = 0; i < lists.systems->size(); ++i)
        if (const TATCFDeck *deck = DeckOf(lists.bestTracks, i); deck && Passes(i))
            AddObject(TropicalBestTrackObjects, TrackVertices(*deck), VectorShapeLines, &TropicalBestTrackSettings,
                      "BestTrackSettings", "TropBestTrack", "");
    TropicalBestTrackObjects.FlushNewArrays();
}

void BuildForecastTracks(const TStormLists &lists) {
    const std::vector<TTropicalSystem> &systems = *lists.systems;
    TropicalForecastTrackObjects.Initialize();
    for (size_t i = 0; i < systems.size(); ++i) {
        if (!Passes(i))
            continue;
        TTropicalSystemSupplementalData first;
        first.FPT = false;
        TVectorObjectVertexArray track;
        if (const TATCFDeck *aids = DeckOf(lists.aids, i)) {
            const TATCFDeck &deck = *aids;
            const TDateTime latest = deck.back().Timestamp;
            for (const TATCFDataLine &l : deck) {
                if (l.Timestamp < latest || !l.OFCL)
                    continue;
                track.emplace_back(l.Position.X, l.Position.Y);
                if (!first.FPT && l.Timestamp >= systems[i].ReportTime && l.Period > 0 && l.Period <= 12) {
                    first.FPT = true;
                    first.cFPT = l.Position;
                    first.FPTTime = l.Timestamp + l.Period / 24.0;
                }
            }
        }
        ChangeSData(systems[i], [&first](TTropicalSystemSupplementalData &d) {
            d.FPT = first.FPT;
            d.cFPT = first.cFPT;
            d.FPTTime = first.FPTTime;
        });
        if (!track.empty())
            AddObject(TropicalForecastTrackObjects, track, VectorShapeLines, &TropicalForecastTrackSettings,
                      "ForecastTrackSettings", "TropForecastTrack", "");
    }
    TropicalForecastTrackObjects.FlushNewArrays();
}

bool ModelLineOfKind(const TATCFDataLine &l, TDateTime latest, int kind) {
    switch (kind) {
    case 0:
        return l.Timestamp == latest && !l.GFSEnsemble;
    case 1:
        return l.Timestamp < latest && !l.GFSEnsemble;
    default:
        return l.GFSEnsemble;
    }
}

void BuildModelTracks(const TStormLists &lists) {
    const int kind = Settings.tropicalForecastModelTypeIdx.load();
    TTropicalModelTrackBlock block;
    std::string technique;
    uint32_t color = ModelTrackFirstColor;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<uint32_t> channel(0, 254);
    auto startStrip = [&block] {
        const uint32_t start = static_cast<uint32_t>(block.Vertices.size());
        if (block.Segments.empty() || block.Segments.back() != start)
            block.Segments.push_back(start);
    };
    for (size_t i = 0; i < lists.systems->size(); ++i) {
        const TATCFDeck *aids = DeckOf(lists.aids, i);
        if (!aids || !Passes(i))
            continue;
        const TATCFDeck &deck = *aids;
        const TDateTime latest = deck.back().Timestamp;
        bool newStrip = true; // a storm's first vertex starts a strip of its own
        for (const TATCFDataLine &l : deck) {
            if ((l.Position.X == 0 && l.Position.Y == 0) || l.OFCL || !ModelLineOfKind(l, latest, kind))
                continue;
            if (l.Technique != technique) {
                technique = l.Technique;
                color = 0xFF000000u | channel(random) << 16 | channel(random) << 8 | channel(random);
                newStrip = true;
            }
            if (newStrip)
                startStrip();
            newStrip = false;
            TCustomVertex v;
            glm::vec3 p;
            LatLonToGlobe(p, l.Position.X, l.Position.Y);
            v.x = p.x;
            v.y = p.y;
            v.z = p.z;
            v.color = kind == 2 ? EnsembleTrackColor : color;
            block.Vertices.push_back(v);
        }
    }
    block.Segments.push_back(static_cast<uint32_t>(block.Vertices.size()));
    const int32_t bytes = static_cast<int32_t>(block.Vertices.size() * sizeof(TCustomVertex));
    {
        std::lock_guard guard(ModelTrackLock);
        PendingModelTracks = std::move(block);
    }
    TropicalModelTrackBytes = bytes;
    TropicalModelTrackReady = true;
}

void BuildCurrentWindRadii(const std::vector<TTropicalSystem> &systems) {
    TropicalWindRadiiObjects.Initialize();
    const TDateTime now = core::ProductClock.NowUTC();
    for (size_t i = 0; i < systems.size(); ++i) {
        if (!Passes(i))
            continue;
        const T2DFloatPointSingle centre = EstimateTropicalSystemPosition(systems[i], now);
        for (int32_t k = 0; k < 3; ++k) {
            const auto &r = systems[i].WRadii[static_cast<size_t>(k)];
            if (std::any_of(r.begin(), r.end(), [](int16_t v) { return v > 0; }))
                AddWindField(TropicalWindRadiiObjects, k, BuildWindRadiiRing(centre.X, centre.Y, r));
        }
    }
    TropicalWindRadiiObjects.FlushNewArrays();
}

void BuildForecastRadii(const TStormLists &lists) {
    const std::vector<TTropicalSystem> &systems = *lists.systems;
    TropicalForecastRadiiObjects.Initialize();
    for (size_t i = 0; i < systems.size(); ++i) {
        const TATCFDeck *aids = DeckOf(lists.aids, i);
        if (!aids || !Passes(i))
            continue;
        for (const TATCFDataLine &l : *aids) {
            if (l.Period <= 6 || l.Timestamp < systems[i].ReportTime || l.RadiusIdx == 0 || !l.OFCL ||
                l.MaxWind < ForecastRadiiMinWindKt)
                continue;
            const std::array<uint16_t, 4> nm = ATCFQuadrantRadii(l);
            std::array<int16_t, 4> km{};
            // Halves go to the even neighbour (the default rounding mode).
            for (size_t q = 0; q < 4; ++q)
                km[q] = static_cast<int16_t>(std::nearbyint(nm[q] * NauticalMileKm));
            if (std::any_of(km.begin(), km.end(), [](int16_t v) { return v > 0; }))
                AddWindField(TropicalForecastRadiiObjects, l.RadiusIdx - 1,
                             BuildWindRadiiRing(l.Position.X, l.Position.Y, km));
        }
    }
    TropicalForecastRadiiObjects.FlushNewArrays();
}

} // namespace

void TActiveTropicalProductsLoader::TropicalProductsLoaderPass() {
    const TZRK4TimelineProductsStatus &p = ProductsStatus;
    if (p.tropicalBestTrackOn)
        LoadBestTrackDecks(*TropicalSystems.Snapshot());
    if (p.tropicalOfficialForecastOn || p.tropicalForecastModelsOn || p.tropicalForecastRadiiOn)
        LoadAidDecks(*TropicalSystems.Snapshot());
    const TStormLists lists = StormListsNow();
    if (!lists.systems->empty()) {
        if (p.tropicalBestTrackOn && TropicalBestTrackObjects.IsRenderEmpty())
            BuildBestTracks(lists);
        if (p.tropicalOfficialForecastOn && TropicalForecastTrackObjects.IsRenderEmpty())
            BuildForecastTracks(lists);
        if (p.tropicalWindRadiiOn && TropicalWindRadiiObjects.IsRenderEmpty())
            BuildCurrentWindRadii(*TropicalSystems.Snapshot()); // with the first forecast points just found
        if (p.tropicalForecastRadiiOn && TropicalForecastRadiiObjects.IsRenderEmpty())
            BuildForecastRadii(lists);
    }
    // Also with no storm listed: the empty block takes the last storm's tracks off the map.
    if (p.tropicalForecastModelsOn && TropicalModelTrackBytes == 0)
        BuildModelTracks(lists);
    LoadNHCShapefileProducts();
    // Built from a list of storms that changed meanwhile: built again by the pass the change asks for.
    if (StormListGeneration.load() != lists.generation)
        ForgetStormProducts();
    if (p.tropicalReconDataOn && HDOBRecords.Empty())
        ParseHDOBFile(DataFolder + "Tropical/HDOB");
}

std::string TropicalBDeckFile(const TTropicalSystem &system) {
    return DataFolder + "Tropical/b" + ATCFStormID(system);
}

std::string TropicalADeckFile(const TTropicalSystem &system) {
    return DataFolder + "Tropical/a" + ATCFStormID(system);
}

TTropicalModelTrackBlock TakeTropicalModelTrackBlock() {
    std::lock_guard guard(ModelTrackLock);
    return std::exchange(PendingModelTracks, {});
}

void StartTropicalProductsLoader() {
    NoteActiveSystemsShown();
    if (!AnyLoaderLayerOn() || ApplicationClosing)
        return;
    std::lock_guard guard(LoaderStartLock);
    // A loader past its last pass (working flag down) may not see a repeat request any more.
    if (TropicalProductsLoader && TropicalProductsLoader->workingFlag) {
        TropicalProductsLoader->repeatFlag = true;
        return;
    }
    if (TropicalProductsLoader) {
        TropicalProductsLoader->WaitFor();
        delete TropicalProductsLoader;
    }
    TropicalProductsLoader = new TActiveTropicalProductsLoader;
    TropicalProductsLoader->workingFlag = true;
    TropicalProductsLoader->Start();
}

void SetTropicalSystemFilter(int32_t index) {
    if (TropicalSelectedSystemFilter.exchange(index) == index)
        return;
    // Every set built per storm is built again for the storms the filter now keeps (the coastal
    // watches and warnings are built for every storm and stay).
    for (TThreadSafeVectorObjects *set : {&TropicalBestTrackObjects, &TropicalForecastTrackObjects,
                                          &TropicalWindRadiiObjects, &TropicalForecastRadiiObjects, &NHCConeObjects})
        set->FreeRenderObjects();
    TropicalModelTrackBytes = 0;
    StartTropicalProductsLoader();
}

void RefreshCurrentWindRadii() {
    TropicalWindRadiiObjects.FreeRenderObjects();
    TropicalForecastRadiiObjects.FreeRenderObjects();
    StartTropicalProductsLoader();
}

TVectorObjectVertexArray BuildWindRadiiRing(float lon, float lat, const std::array<int16_t, 4> &r) {
    TVectorObjectVertexArray ring;
    const T2DFloatPointSingle centre{lon, lat};
    auto at = [&centre](double bearing, double km) {
        T2DFloatPointSingle p;
        GreatCircleDestination(centre, p, static_cast<float>(km), static_cast<float>(bearing));
        return TD3DXVECTOR2(p.X, p.Y);
    };
    auto append = [&ring](TD3DXVECTOR2 p) { ring.push_back(p); };
    TD3DXVECTOR2 previous = at(0, r[0]);
    int32_t previousRadius = r[0];
    const bool interpolate = Settings.tropicalInterpolateWindRadii.load();
    for (int i = 0; i < 72; ++i) {
        const double bearing = (i + 1) * 5.0;
        if (interpolate) {
            const double c = std::fmod((i + 64) / 18.0, 4.0);
            const int k = static_cast<int>(std::floor(c));
            const double f = c - k;
            append(at(bearing, r[size_t(k)] + (r[size_t((k + 1) % 4)] - r[size_t(k)]) * f));
            continue;
        }
        const int32_t radius = r[size_t(((i + 1) / 18) % 4)];
        if (ring.empty() || ring.back() != previous)
            append(previous);
        if (radius != previousRadius)
            append(at(i * 5.0, radius));
        previous = at(bearing, radius);
        previousRadius = radius;
    }
    if (!ring.empty() && r[0] >= 1)
        append(ring.front());
    return ring;
}

std::vector<std::string> TropicalLastTwoCycles(const std::vector<std::string> &lines) {
    const size_t n = lines.size();
    if (n <= 1)
        return {};
    auto key = [&lines](size_t i) { return std::string(hazards::ColumnText(lines[i], 9, 18)); };
    const std::string last = key(n - 1);
    ptrdiff_t j = static_cast<ptrdiff_t>(n) - 2;
    while (j >= 0 && key(size_t(j)) == last)
        --j;
    size_t start = 0;
    if (j == 0) {
        start = 1;
    } else if (j > 0) {
        const std::string previous = key(size_t(j));
        ptrdiff_t k = j - 1;
        while (k >= 0 && key(size_t(k)) == previous)
            --k;
        start = static_cast<size_t>(k + 1);
    }
    return {lines.begin() + static_cast<ptrdiff_t>(start), lines.end()};
}

void WaitForTropicalProductsLoader() {
    std::lock_guard guard(LoaderStartLock);
    if (TropicalProductsLoader)
        TropicalProductsLoader->WaitFor();
}
