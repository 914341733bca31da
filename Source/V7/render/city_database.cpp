// Reading, converting and writing the city database.
#include "render/city_database.h"

#include "core/byte_reader.h"
#include "core/globals.h"
#include "core/globals_files.h"
#include "render/render.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

std::array<TCityLabelArray, 2> CityLabelSets;
std::vector<TCityLabel> CityLabels;
std::atomic<bool> CityDatabaseLoading{false};

namespace {
std::mutex gTableLock;
std::shared_ptr<const std::vector<TCityLabel>> gTable = std::make_shared<const std::vector<TCityLabel>>();
} // namespace

std::shared_ptr<const std::vector<TCityLabel>> CityLabelTable() {
    std::lock_guard lock(gTableLock);
    return gTable;
}

namespace {

constexpr size_t kRecordSize = 64;
constexpr size_t kLegacyRecordSize = 56;
constexpr size_t kMaxNameLength = 43;
// Files of the original database carry a five times too small population for this one city; the
// label placement ranks by population, so it is corrected after reading (not in the file).
constexpr int32_t kBostonFactor = 5;

void MultiplyFirstBoston(std::vector<TCityLabel> &labels, size_t searched) {
    const size_t n = std::min(searched, labels.size());
    for (size_t i = 0; i < n; ++i)
        if (labels[i].Name() == "Boston") {
            labels[i].population *= kBostonFactor;
            return;
        }
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

std::string TCityLabel::Name() const {
    const size_t n = std::min<size_t>(name[0], kMaxNameLength);
    return std::string(reinterpret_cast<const char *>(name + 1), n);
}

void TCityLabel::SetName(std::string_view text) {
    const size_t n = std::min(text.size(), kMaxNameLength);
    const uint8_t kind = name[40];
    std::memset(name, 0, sizeof name);
    name[0] = static_cast<uint8_t>(n);
    std::memcpy(name + 1, text.data(), n);
    if (n < 40)
        name[40] = kind;
}

bool TCityLabel::AlwaysOn(double zPos) const {
    if (Kind() != 9 || zoom1 == zoom2)
        return false;
    if (zoom1 < 0 || zoom2 < 0)
        return true;
    if (zoom1 > 0 && zoom2 > 0)
        return zoom1 <= zPos && zPos <= zoom2;
    if (zoom1 > 0)
        return zPos <= zoom1;
    return zPos >= zoom2;
}

bool TCityLabel::AlwaysOn(const TCityLabel &label) {
    return label.AlwaysOn(CurrentCameraPoint.ZPos);
}

namespace render {

std::string GeodataFolder() {
    return DataFolder + "geodata/";
}

std::vector<TCityLabel> ParseCityRecords(std::string_view bytes) {
    std::vector<TCityLabel> out(bytes.size() / kRecordSize);
    TByteReader r(bytes);
    for (TCityLabel &l : out) {
        auto name = r.bytes(sizeof l.name);
        std::memcpy(l.name, name.data(), name.size());
        l.x = r.f32le();
        l.y = r.f32le();
        l.population = r.i32le();
        l.zoom1 = r.f32le();
        l.zoom2 = r.f32le();
    }
    return out;
}

std::vector<TCityLabel> ParseLegacyCityRecords(std::string_view bytes) {
    std::vector<TCityLabel> out(bytes.size() / kLegacyRecordSize);
    TByteReader r(bytes);
    for (TCityLabel &l : out) {
        auto name = r.bytes(44);
        const size_t n = std::min<size_t>({name[0], kMaxNameLength, 40});
        l.SetName(std::string_view(reinterpret_cast<const char *>(name.data() + 1), n));
        l.x = r.f32le();
        l.y = r.f32le();
        l.population = r.i32le();
    }
    return out;
}

} // namespace render

void SaveCityDatabase(const std::vector<TCityLabel> &labels, const std::string &fileName) {
    const std::string path = fileName.empty() ? render::GeodataFolder() + "CityDBV2Edit.dat" : fileName;
    std::string bytes;
    bytes.reserve(labels.size() * kRecordSize);
    auto put32 = [&bytes](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto putF = [&put32](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        put32(v);
    };
    for (const TCityLabel &l : labels) {
        bytes.append(reinterpret_cast<const char *>(l.name), sizeof l.name);
        putF(l.x);
        putF(l.y);
        put32(static_cast<uint32_t>(l.population));
        putF(l.zoom1);
        putF(l.zoom2);
    }
    core::WriteFileAtomically(path, bytes);
}

void LoadCityDatabase() {
    CityDatabaseLoading = true;
    CityLabels.clear();
    SetAppFolderAndDateFormats();
    const std::string folder = render::GeodataFolder();
    const std::string edit = folder + "CityDBV2Edit.dat", current = folder + "CityDBV2.dat";
    try {
        std::string bytes;
        if (FileExists(edit) || FileExists(current)) {
            if (core::ReadFileBytes(FileExists(edit) ? edit : current, bytes)) {
                CityLabels = render::ParseCityRecords(bytes);
                MultiplyFirstBoston(CityLabels, 101);
            }
        } else {
            const std::string legacyEdit = folder + "CityDBEdit.dat";
            if (core::ReadFileBytes(FileExists(legacyEdit) ? legacyEdit : folder + "CityDB.dat", bytes)) {
                CityLabels = render::ParseLegacyCityRecords(bytes);
                // Converted once; the next start reads the current layout. A failed write leaves
                // no file behind, and the conversion runs again next time.
                SaveCityDatabase(CityLabels, current);
                MultiplyFirstBoston(CityLabels, CityLabels.size());
            }
        }
    } catch (const std::exception &) {
        // A failed conversion ends the load with what was read.
    }
    // The label sets keep the table they point into, so the old one lives on until both sets have
    // been rebuilt from the new one; nothing here touches a set the renderer may be drawing.
    auto table = std::make_shared<const std::vector<TCityLabel>>(CityLabels);
    {
        std::lock_guard lock(gTableLock);
        gTable = std::move(table);
    }
    CityDatabaseLoading = false;
}
