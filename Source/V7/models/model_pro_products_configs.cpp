// Model definition files: reading, validation with line-numbered errors, current cycles and
// download URLs.
#include "models/model_pro_products.h"

#include "core/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

std::vector<TModelConfiguration> ModelConfigurations;
std::shared_mutex ModelConfigurationsLock;
std::string ModelConfigErrors;
std::atomic<bool> ModelConfigurationsLoaded{false};

namespace models {

std::array<std::string, 3> ModelDataMirrorPrefixes = {
    "https://ftp.ncep.noaa.gov/data/nccf/",
    "https://ftpprd.ncep.noaa.gov/data/nccf/",
    "https://nomads.ncep.noaa.gov/pub/data/nccf/",
};

namespace {
std::function<void()> LoadedHook;
std::mutex ErrorLock;
} // namespace

void SetModelConfigurationsLoadedHook(std::function<void()> Hook) {
    LoadedHook = std::move(Hook);
}

std::vector<std::string> ReadTextLines(const std::string &Path, bool *Ok) {
    std::vector<std::string> lines;
    std::ifstream in(Path, std::ios::binary);
    if (Ok)
        *Ok = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

} // namespace models

namespace {

using core::TrimBlanks;

enum Section {
    Caption,
    ForecastTiming,
    CycleTiming,
    ProjectionFile,
    Dimensions,
    DownloadURL,
    InventoryExt,
    Parameters
};
constexpr std::array<const char *, 8> SectionNames = {"Caption",    "ForecastTiming", "CycleTiming",  "ProjectionFile",
                                                      "Dimensions", "DownloadURL",    "InventoryExt", "Parameters"};

// The section whose errors mark it invalid, while a file is read on this thread.
struct TSectionState {
    std::array<bool, 8> Valid{};
    int Current = -1;
};
thread_local TSectionState *CurrentFile = nullptr;

bool ParseInteger(const std::string &text, int32_t &value) {
    const std::string t = TrimBlanks(text);
    if (t.empty())
        return false;
    try {
        value = AnsiStrToInt(t);
        return true;
    } catch (const core::EConvertError &) {
        return false;
    }
}

std::string ReplaceAll(std::string text, const std::string &from, const std::string &to) {
    if (from.empty())
        return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string RemoveAll(std::string text, const std::string &what) {
    return ReplaceAll(std::move(text), what, "");
}

// One product line. Returns false (with Error set when there is something to say) when the line
// makes no product; lines without a comma, empty lines and comments say nothing.
bool ParseProductLine(std::string line, TModelProductRecord &record, std::string &error) {
    error.clear();
    line = TrimBlanks(RemoveAll(line, "\xC3\x82")); // "Â" of a file saved in another code page
    if (line.empty() || line[0] == ';' || line.find(',') == std::string::npos)
        return false;
    const TExplodeArray items = Explode(",", line);
    if (items.size() < 6) {
        error = "Insufficient comma-separated values provided for parameter ";
        return false;
    }
    record = {};
    for (int k = 0; k < 3; ++k)
        record.Enabled[k] = TrimBlanks(items[k]) != "0";
    record.GRIBUnit = TrimBlanks(items[3]);
    record.Caption = TrimBlanks(items[4]);
    std::string ids;
    if (items.size() >= 7) {
        record.ColorPal = TrimBlanks(items[5]);
        ids = TrimBlanks(items[6]);
    } else {
        ids = TrimBlanks(items[5]);
    }
    record.GRIBIdx = ReplaceAll(ids, "@", ",");
    // Contours exist for sea-level pressure and isobaric heights only.
    const std::string &g = record.GRIBIdx;
    if (!(g.find("MSL") != std::string::npos ||
          (g.find("HGT:") != std::string::npos && g.find("mb") != std::string::npos)))
        record.Enabled[2] = false;
    return true;
}

std::string FileNamePart(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class TConfigReader {
public:
    TConfigReader(const std::string &path) : Path(path) {}

    // Reads the file; true when every section is valid (Config then holds the model).
    bool Read() {
        Config.Clear();
        Config.FileName = Path;
        bool ok = false;
        const std::vector<std::string> lines = models::ReadTextLines(Path, &ok);
        if (!ok) {
            AddModelConfigError("cannot read the file", Path, -1, false);
            return false;
        }
        CurrentFile = &State;
        bool parameters = false;
        for (size_t n = 0; n < lines.size(); ++n) {
            LineNumber = static_cast<int>(n) + 1;
            try {
                if (parameters)
                    ParameterLine(lines[n]);
                else
                    parameters = SectionLine(TrimBlanks(lines[n]));
            } catch (const std::exception &e) {
                AddModelConfigError(e.what(), Path, LineNumber, false);
            }
        }
        LineNumber = -1;
        State.Current = -1;
        FileChecks();
        CurrentFile = nullptr;
        return std::all_of(State.Valid.begin(), State.Valid.end(), [](bool v) { return v; });
    }

    TModelConfiguration Config;

private:
    void Error(const std::string &message) { AddModelConfigError(message, Path, LineNumber, true); }
    void Accept() { State.Valid[State.Current] = true; }

    // A line before the parameters; true when it starts them.
    bool SectionLine(const std::string &line) {
        if (line.size() < 4 || line[0] == ';')
            return false;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return false;
        const std::string value = TrimBlanks(line.substr(colon + 1));
        bool startsParameters = false;
        for (int s = 0; s < 8; ++s) {
            if (line.find(std::string(SectionNames[s]) + ":") == std::string::npos)
                continue;
            State.Current = s;
            switch (s) {
            case Caption:
                CaptionValue(value);
                break;
            case ForecastTiming:
                ForecastTimingValue(value);
                break;
            case CycleTiming:
                CycleTimingValue(value);
                break;
            case ProjectionFile:
                ProjectionFileValue(value);
                break;
            case Dimensions:
                DimensionsValue(value);
                break;
            case DownloadURL:
                DownloadURLValue(value);
                break;
            case InventoryExt:
                InventoryExtValue(value);
                break;
            case Parameters:
                startsParameters = true;
                if (!value.empty())
                    AddModelConfigError("Parameters section starting identifier \"Parameters:\" must be immediately "
                                        "followed by newline (parameter liistings start on the line after "
                                        "\"Parameters:\")",
                                        Path, LineNumber, false);
                break;
            }
        }
        return startsParameters;
    }

    void CaptionValue(const std::string &value) {
        if (value.empty())
            return Error("Caption not specified");
        Config.Caption = value;
        Config.FileName = RemoveAll(value, " ");
        Accept();
    }

    void ForecastTimingValue(const std::string &value) {
        if (value.find(',') == std::string::npos)
            return Error("No comma-separated forecast hours provided in ForecastTiming section");
        std::vector<uint16_t> hours;
        for (const std::string &item : Explode(",", value)) {
            int32_t hour = 0;
            if (!ParseInteger(item, hour) || hour < 0 || hour > 65535) {
                Config.Hours.clear();
                return Error("Non-numeric value encountered in ForecastTiming section");
            }
            hours.push_back(static_cast<uint16_t>(hour));
        }
        std::sort(hours.begin(), hours.end());
        Config.Hours = std::move(hours);
        Accept();
    }

    void CycleTimingValue(const std::string &value) {
        if (value.find(',') == std::string::npos)
            return Error("No comma-separated integers provided in CycleTiming section");
        const TExplodeArray items = Explode(",", value);
        if (items.size() < 3)
            return Error("Insufficient comma-separated integers provided in CycleTiming section");
        int32_t start = 0, interval = 0, minutes = 0;
        // A start hour of 24 is no hour of the day; it is refused like any other bad start hour.
        if (!ParseInteger(items[0], start) || start < 0 || start > 23)
            return Error("Invalid or non-numeric start hour integer provided in CycleTiming section");
        if (!ParseInteger(items[1], interval) || interval < 1 || interval > 24)
            return Error("Invalid or non-numeric cycle interval (hours) integer provided in CycleTiming section");
        if (!ParseInteger(items[2], minutes) || minutes < 0 || minutes > 65535)
            return Error("Invalid or non-numeric mins-until-cycle-available integer provided in CycleTiming section");
        Config.StartHour = static_cast<uint16_t>(start);
        Config.CycleInterval = static_cast<uint16_t>(interval);
        Config.MinsToNewCycle = static_cast<uint16_t>(minutes);
        Accept();
    }

    void ProjectionFileValue(const std::string &value) {
        const std::string upper = core::UpperCaseAscii(value);
        Config.CullMode = upper.find(",TRUE") != std::string::npos    ? ModelCullTrue
                          : upper.find(",FALSE") != std::string::npos ? ModelCullFalse
                                                                      : ModelCullNone;
        // Only the file-name part counts, so the value can never point outside the data folder.
        const std::string name = FileNamePart(TrimBlanks(value.substr(0, value.find(','))));
        if (name.empty() || name == "." || name == "..")
            return Error("Projection file name not specified");
        Config.ProjFile = name;
        Config.ProjFilePath.clear();
        if (name == "GFS")
            return Accept();
        for (const std::string &candidate : {DataFolder + name, DataFolder + "ModelConfigs/" + name}) {
            if (std::filesystem::is_regular_file(candidate)) {
                Config.ProjFilePath = candidate;
                break;
            }
        }
        if (Config.ProjFilePath.empty())
            return Error("Specified projection file " + name +
                         " does not exist in either %APPDATA%/VIZ4 or the ModelConfigs subdirectory");
        if (GetFileSizeOrZero(Config.ProjFilePath) != static_cast<int64_t>(ModelProjectionFileSize))
            return Error("The provided projection file is not a valid VIZ4 model projection file. These can be "
                         "generated from Menu->Advanced->Model Tab");
        Accept();
    }

    void DimensionsValue(const std::string &value) {
        if (value.find(',') == std::string::npos)
            return Error("No comma-separated forecast hours provided in Dimensions section");
        const TExplodeArray items = Explode(",", value);
        int32_t nx = 0, ny = 0;
        // Grids without points would size every frame buffer to nothing; they count as bad numbers.
        if (!ParseInteger(items[0], nx) || !ParseInteger(items[1], ny) || nx <= 0 || ny <= 0)
            return Error("Non-numeric value encountered in Dimensions section");
        Config.Dims = {nx, ny};
        Accept();
    }

    void DownloadURLValue(const std::string &value) {
        if (value.empty())
            return Error("Download URL not specified");
        if (value.rfind("http://", 0) != 0 && value.rfind("https://", 0) != 0)
            return Error("Download URL must begin with either http:// or https://");
        Config.URLFormat = value;
        Accept();
    }

    void InventoryExtValue(const std::string &value) {
        if (value.empty())
            return Error("Inventory Extension not specified");
        Config.InvExt = value;
        Accept();
    }

    void ParameterLine(const std::string &line) {
        State.Current = Parameters;
        TModelProductRecord record;
        std::string error;
        if (ParseProductLine(line, record, error)) {
            Config.Products.push_back(std::move(record));
            Accept();
        } else if (!error.empty()) {
            AddModelConfigError(error, Path, LineNumber, false);
        }
    }

    void FileChecks() {
        State.Current = -1;
        if (State.Valid[ForecastTiming] && State.Valid[DownloadURL] && Config.Hours.size() > 1 &&
            Config.URLFormat.find('F') == std::string::npos) {
            AddModelConfigError("Multiple forecast hours provided, but no corresponding capital F or FF or FFF string "
                                "provided in DownloadURL section to differentiate GRIB2 hourly files",
                                Path, -1, false);
            State.Valid[DownloadURL] = false;
        }
        for (int s = 0; s < 8; ++s)
            if (!State.Valid[s])
                AddModelConfigError("No valid " + std::string(SectionNames[s]) + " section provided", Path, -1, false);
    }

    std::string Path;
    TSectionState State;
    int LineNumber = -1;
};

std::string TwoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string ZeroPadded(int value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

} // namespace

void AddModelConfigError(const std::string &Message, const std::string &FilePath, int LineNumber,
                         bool MarkSectionInvalid) {
    std::string line = "Error: " + Message;
    if (LineNumber >= 0)
        line += " in Line " + std::to_string(LineNumber) + ", " + FilePath;
    else if (!FilePath.empty())
        line += " in " + FilePath;
    {
        std::lock_guard lock(models::ErrorLock);
        ModelConfigErrors += line + "\r\n";
    }
    if (MarkSectionInvalid && CurrentFile && CurrentFile->Current >= 0)
        CurrentFile->Valid[CurrentFile->Current] = false;
}

void LoadCustomGribProducts(const std::string &FilePath, std::vector<TModelProductRecord> &Products) {
    Products.clear();
    bool ok = false;
    for (const std::string &line : models::ReadTextLines(FilePath, &ok)) {
        TModelProductRecord record;
        std::string error;
        if (ParseProductLine(line, record, error))
            Products.push_back(std::move(record));
    }
}

void TModelConfiguration::Clear() {
    *this = TModelConfiguration{};
}

TDateTime TModelConfiguration::GetCurrentCycle() {
    return GetCurrentCycleAt(NowUTC());
}

TDateTime TModelConfiguration::GetCurrentCycleAt(TDateTime Now) {
    if (CycleInterval == 0)
        return Now;
    // Whole seconds since the date-time origin keep the cycle arithmetic exact.
    const int64_t now = std::llround(Now * core::SecondsPerDay);
    const int64_t reference = now - int64_t(MinsToNewCycle) * 60;
    const int64_t day = now >= 0 ? now / 86400 : -((-now + 86399) / 86400);
    int64_t candidate = (day - 1) * 86400 + int64_t(StartHour) * 3600;
    const int64_t step = int64_t(CycleInterval) * 3600;
    while (candidate + step <= reference)
        candidate += step;
    CurrentCycle = static_cast<double>(candidate) / core::SecondsPerDay;
    return CurrentCycle;
}

std::string TModelConfiguration::GetDownloadURL(int ForecastHour) const {
    std::string url = URLFormat;
    const core::TDateTimeParts t = core::DecodeDateTime(CurrentCycle);
    url = ReplaceAll(url, "YYYY", ZeroPadded(t.Year, 4));
    url = ReplaceAll(url, "MM", TwoDigits(t.Month));
    url = ReplaceAll(url, "DD", TwoDigits(t.Day));
    url = ReplaceAll(url, "HH", TwoDigits(t.Hour));
    url = ReplaceAll(url, "NN", TwoDigits(t.Minute));
    url = ReplaceAll(url, "SS", TwoDigits(t.Second));
    // Forecast-hour tokens only in the last path segment (the file name).
    const std::array<std::pair<const char *, int>, 3> tokens = {{{"FFF", 3}, {"FF", 2}, {"F", 1}}};
    for (const auto &[token, width] : tokens) {
        const size_t slash = url.rfind('/');
        const size_t from = slash == std::string::npos ? 0 : slash + 1;
        url = url.substr(0, from) + ReplaceAll(url.substr(from), token, ZeroPadded(ForecastHour, width));
    }
    // Mirror switch: whichever known prefix the URL has becomes the selected mirror on the configured host.
    const int selected = Settings.modelDataSource;
    if (selected >= 0 && selected <= 2) {
        const std::string target = models::ModelDataMirrorTarget(selected);
        for (const std::string &prefix : models::ModelDataMirrorPrefixes) {
            if (!prefix.empty() && url.find(prefix) != std::string::npos) {
                url = ReplaceAll(url, prefix, target);
                break;
            }
        }
    }
    return url;
}

void LoadModelConfigurations(bool Reload) {
    if (ModelConfigurationsLoaded && !Reload)
        return;
    ModelConfigurationsLoaded = false;
    {
        std::lock_guard lock(models::ErrorLock);
        ModelConfigErrors.clear();
    }
    // The new table is built aside and swapped in whole.
    std::vector<TModelConfiguration> table;
    const std::string folder = DataFolder + "ModelConfigs/";
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".config")
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    for (const std::string &file : files) {
        TConfigReader reader(file);
        if (reader.Read())
            table.push_back(std::move(reader.Config));
    }
    TModelConfiguration custom;
    custom.Caption = "Custom GRIB";
    LoadCustomGribProducts(folder + "CUSTOMGRIB.dat", custom.Products);
    custom.Hours = {0};
    table.push_back(std::move(custom));
    for (TModelConfiguration &config : table)
        config.GetCurrentCycle();
    {
        std::unique_lock lock(ModelConfigurationsLock);
        ModelConfigurations = std::move(table);
    }
    if (models::LoadedHook)
        models::LoadedHook();
    ModelConfigurationsLoaded = true;
}
