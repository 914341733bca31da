// The model data download manager: load commands per forecast hour and product slot, their fields
// fetched by inventory byte ranges (or copied out of the user's own GRIB file), and the product
// loaders started for them.
#include "models/model_pro_products.h"

#include "core/globals_files.h"
#include "core/globals_process.h"
#include "core/globals_time.h"
#include "core/loader_status.h"
#include "core/networking.h"
#include "core/settings.h"
#include "platform/os/thread_pool.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <list>
#include <optional>

namespace fs = std::filesystem;

std::array<TModelDataLoadCommand, ModelSlotCount> ModelLastCommands;
std::mutex ModelLastCommandsLock;
net::TRetryBackoff ModelHostRetry{std::chrono::minutes(1), std::chrono::minutes(5)};
core::TSharedText CustomGribFile;
TModelLoopState ModelLoop;

namespace {

// The manager, its lock, and the product loaders still alive (finished ones are freed on the next start).
std::mutex ManagerLock;
std::shared_ptr<TModelDataDownloadManager> Manager;
std::mutex LoadersLock;
std::list<std::unique_ptr<TModelDataProductLoader>> Loaders;

std::string Digits(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

// "yyyymmddhh" of a cycle.
std::string CycleText(TDateTime t) {
    const core::TDateTimeParts p = core::DecodeDateTime(t + 1.0 / core::MillisecondsPerDay);
    return Digits(p.Year, 4) + Digits(p.Month, 2) + Digits(p.Day, 2) + Digits(p.Hour, 2);
}

// Position of the hour in the model's hours; 0 when absent.
int HourPosition(const std::vector<uint16_t> &hours, int hour) {
    const auto it = std::find(hours.begin(), hours.end(), hour);
    return it == hours.end() ? 0 : static_cast<int>(it - hours.begin());
}

// The model's entry with its cycle brought up to date (as every download pass does before it reads
// the cycle); false when there is no such model.
bool CurrentModel(int index, TModelConfiguration &model, bool &custom) {
    std::unique_lock lock(ModelConfigurationsLock);
    if (index < 0 || static_cast<size_t>(index) >= ModelConfigurations.size())
        return false;
    TModelConfiguration &m = ModelConfigurations[size_t(index)];
    if (m.CycleInterval != 0)
        m.GetCurrentCycleAt(core::ProductClock.NowUTC());
    model = m;
    custom = static_cast<size_t>(index) + 1 == ModelConfigurations.size();
    return true;
}

void Sleep(uint32_t ms) {
    core::ProductClock.Sleep(ms);
}

// The field each slot last drew (model, product and run), until "Clear" frees the frames.
std::mutex ShownLock;
std::array<std::optional<TModelDataLoadCommand>, ModelSlotCount> ShownFields;
const char *const ModelShownId = "ModelShown";
// The line of the model fields selected whose hours draw nothing while the model host fails.
const char *const ModelWaitId = "ModelWait";

// The [ServiceHosts] key of the mirror the model's downloads go to; empty for an address of no mirror.
std::string MirrorHostKey(const TModelConfiguration &model) {
    static const std::array<const char *, 3> keys = {"NCEPFTP", "NCEPFTPPRD", "NOMADS"};
    const int source = Settings.modelDataSource;
    if (source < 0 || source > 2)
        return {};
    for (const std::string &prefix : models::ModelDataMirrorPrefixes)
        if (!prefix.empty() && model.URLFormat.find(prefix) != std::string::npos)
            return keys[size_t(source)];
    return {};
}

// Whether an hour of the loop (the hours the layers draw from) holds the product in the slot.
bool HeldByShownHours(size_t model, int slot, int product) {
    std::shared_lock lock(ModelDataFramesLock);
    if (model >= ModelDataFrames.size() || slot < 0 || slot >= ModelSlotCount)
        return false;
    const auto &indices = ModelDataFrames[model].ProductIndices[size_t(slot)];
    const int first = std::max(0, ModelLoop.StartIndex.load()), last = ModelLoop.EndIndex.load();
    for (int h = first; h <= last && static_cast<size_t>(h) < indices.size(); ++h)
        if (indices[size_t(h)].load() == product)
            return true;
    return false;
}

// "hr 3", or "hr 3 to 12" for a loop: the forecast hours the loop shows.
std::string LoopHoursText(const TModelConfiguration &model) {
    const auto hour = [&model](int index) {
        return index >= 0 && static_cast<size_t>(index) < model.Hours.size()
                   ? std::to_string(model.Hours[size_t(index)])
                   : std::string("?");
    };
    const int first = ModelLoop.StartIndex.load(), last = ModelLoop.EndIndex.load();
    return "hr " + hour(first) + (last > first ? " to " + hour(last) : std::string());
}

// The model line worked out again; under ShownLock.
void RefreshShownLineLocked() {
    const int m = ProductsStatus.modelProIdx;
    TModelConfiguration model;
    {
        std::shared_lock lock(ModelConfigurationsLock);
        // The user's own file (the last entry) comes from no host.
        if (m >= 0 && static_cast<size_t>(m) + 1 < ModelConfigurations.size())
            model = ModelConfigurations[size_t(m)];
    }
    // The fields the layers draw (an hour of the loop holds them), and those selected that no hour of
    // the loop holds: nothing of them is drawn.
    std::string fields, missing;
    TDateTime run = 0;
    const auto add = [](std::string &list, const std::string &caption) {
        if ((", " + list + ", ").find(", " + caption + ", ") == std::string::npos)
            list += (list.empty() ? "" : ", ") + caption;
    };
    for (int slot = 0; slot < ModelSlotCount; ++slot) {
        const int product = ProductsStatus.modelProProdIndices[size_t(slot)];
        if (m < 0 || product < 0 || static_cast<size_t>(product) >= model.Products.size())
            continue;
        const std::string &caption = model.Products[size_t(product)].Caption;
        if (!HeldByShownHours(size_t(m), slot, product)) {
            add(missing, caption);
            continue;
        }
        const auto &shown = ShownFields[size_t(slot)];
        if (!shown || shown->ModelIdx != m || shown->ModelProduct != product)
            continue;
        add(fields, caption);
        run = std::max(run, shown->RunHour);
    }
    const std::string key = MirrorHostKey(model);
    // The run's files (and their inventories) lie in one folder of the host.
    const std::string address = key.empty() ? std::string() : net::URLFolder(model.GetDownloadURL(0));
    // The run is what ages: a failing host keeps the fields of the last run it gave on the map.
    net::SetLoaderShown(ModelShownId,
                        fields.empty() || key.empty()
                            ? std::nullopt
                            : std::optional(net::TLoaderShown{model.Caption + " " + fields, key, address, run}));
    // Fields of hours the host has not given, while it fails: the map says nothing of them is drawn.
    TDateTime since = 0;
    std::string error;
    const bool failing = !address.empty() && net::HostFailing(address, since, error);
    net::SetLoaderWait(ModelWaitId,
                       missing.empty() || !failing
                           ? std::nullopt
                           : std::optional(net::TLoaderWait{model.Caption + " " + missing + " " + LoopHoursText(model),
                                                            key, address}));
}

} // namespace

void NoteModelFieldShown(const TModelDataLoadCommand &Command) {
    if (Command.TypeIdx >= ModelSlotCount)
        return;
    std::lock_guard lock(ShownLock);
    ShownFields[Command.TypeIdx] = Command;
    RefreshShownLineLocked();
}

void RefreshModelShownLine() {
    std::lock_guard lock(ShownLock);
    RefreshShownLineLocked();
}

void ForgetModelShownFields() {
    std::lock_guard lock(ShownLock);
    ShownFields = {};
    net::SetLoaderShown(ModelShownId, std::nullopt);
    net::SetLoaderWait(ModelWaitId, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Load commands

std::string ModelSlotText(uint8_t TypeIdx) {
    switch (TypeIdx) {
    case ModelSlotVector:
        return "VEC";
    case ModelSlotContour:
        return "CON";
    default:
        return "FILL";
    }
}

namespace models {

std::vector<std::string> SplitGRIBFields(const std::string &GRIBFields) {
    if (GRIBFields.empty())
        return {};
    return Explode(";", GRIBFields);
}

std::string SlotHourText(const TModelDataLoadCommand &Command) {
    return ModelSlotText(Command.TypeIdx) + " hr " + std::to_string(Command.ModelHour);
}

} // namespace models

void TModelDataLoadCommand::Clear() {
    *this = TModelDataLoadCommand{};
}

bool TModelDataLoadCommand::CompareEquals(const TModelDataLoadCommand &Other) const {
    return ModelIdx == Other.ModelIdx && TypeIdx == Other.TypeIdx && ModelHour == Other.ModelHour &&
           ModelProduct == Other.ModelProduct && RunHour == Other.RunHour;
}

std::string TModelDataLoadCommand::GetFileName(int FieldNumber, bool WithType, bool WithFolder) const {
    std::string name = WithFolder ? DataFolder + "Model/" : std::string();
    name += std::to_string(ModelIdx);
    if (WithType && TypeIdx != 0)
        name += "_" + ModelSlotText(TypeIdx);
    name += "_" + Digits(ModelHour, 3) + "_" + std::to_string(ModelProduct) + "_" + std::to_string(FieldNumber) + "_" +
            CycleText(RunHour) + ".grib2";
    return name;
}

void ForgetModelLastCommand(int Slot, const TModelDataLoadCommand &Command) {
    if (Slot < 0 || Slot >= ModelSlotCount)
        return;
    std::lock_guard lock(ModelLastCommandsLock);
    if (ModelLastCommands[size_t(Slot)].CompareEquals(Command))
        ModelLastCommands[size_t(Slot)].Clear();
}

void InitModelLoop(int32_t StartIndex, int32_t EndIndex, TDateTime StartTime, TDateTime EndTime) {
    ModelLoop.StartIndex = StartIndex;
    ModelLoop.EndIndex = EndIndex;
    ModelLoop.StartTime = StartTime;
    ModelLoop.EndTime = EndTime;
    ModelLoop.ClockOffset = 0;
}

// ---------------------------------------------------------------------------------------------
// The manager

void RequestModelDataDownload() {
    if (!core::AskHook(core::ProductHooks.DeviceExists, false))
        return;
    std::lock_guard lock(ManagerLock);
    if (!Manager || Manager->Finished()) {
        Manager.reset();
        Manager = std::make_shared<TModelDataDownloadManager>();
        Manager->Start();
    } else {
        Manager->repeatFlag = true;
    }
}

void AbortModelDataDownload() {
    std::lock_guard lock(ManagerLock);
    if (Manager && !Manager->Finished())
        Manager->LoadAbortFlag = true;
}

void WaitForModelDataThreads() {
    // Waited for outside the lock: the manager's own work may ask for it (a request, the abort button).
    std::shared_ptr<TModelDataDownloadManager> manager;
    {
        std::lock_guard lock(ManagerLock);
        manager = Manager;
    }
    if (manager)
        manager->WaitFor();
    // Loaders are started by the manager only, which has ended.
    std::lock_guard lock(LoadersLock);
    for (auto &loader : Loaders)
        loader->WaitFor();
    Loaders.clear();
}

void TModelDataDownloadManager::Execute() {
    platform::os::SetCurrentThreadName("ModelDataLoaderThread");
    workingFlag = true;
    LoadModelConfigurations(false);
    do {
        repeatFlag = false;
        Sleep(20);
        SetFPUDoublePrecision();
        LoadAbortFlag = false;
        Pass();
        // Settle: a request that comes now is served by one more pass of this thread.
        for (uint32_t waited = 0; !repeatFlag && !ApplicationClosing && waited <= 4000; waited += 30)
            Sleep(30);
    } while (repeatFlag && !ApplicationClosing);
    workingFlag = false;
}

void TModelDataDownloadManager::Pass() {
    // A slot set to None, another product or another model: its field no longer stands for the host.
    RefreshModelShownLine();
    // And once the pass has asked the host for the hours now shown.
    struct TRefreshAtEnd {
        ~TRefreshAtEnd() { RefreshModelShownLine(); }
    } refresh;
    const int m = ProductsStatus.modelProIdx;
    TModelConfiguration model;
    bool custom = false;
    if (!CurrentModel(m, model, custom) || model.Hours.empty())
        return;
    const int first = ProductsStatus.modelProHour;
    const TDateTime start = model.CurrentCycle + first / 24.0;
    const int startIdx = HourPosition(model.Hours, first);
    InitModelLoop(startIdx, startIdx, start, start);
    const int last = ProductsStatus.modelProHour2;
    if (last < 1) {
        DownloadModelHour(startIdx);
        return;
    }
    models::RunOnUIThread([] { core::CallHook(models::Hooks.EnableAbortDownload, true); });
    const int endIdx = HourPosition(model.Hours, last);
    for (int k = startIdx; k <= endIdx && !ApplicationClosing; ++k) {
        DownloadModelHour(k);
        if (LoadAbortFlag) {
            repeatFlag = false;
            break;
        }
    }
    models::RunOnUIThread([] { core::CallHook(models::Hooks.EnableAbortDownload, false); });
}

void DownloadModelHour(int HourIdx) {
    TModelConfiguration model;
    const int m = ProductsStatus.modelProIdx;
    {
        std::shared_lock lock(ModelConfigurationsLock);
        if (m < 0 || static_cast<size_t>(m) >= ModelConfigurations.size())
            return;
        model = ModelConfigurations[size_t(m)];
    }
    if (HourIdx < 0 || static_cast<size_t>(HourIdx) >= model.Hours.size())
        return;
    TModelDataLoadCommand command;
    command.ModelIdx = static_cast<uint8_t>(m);
    command.ModelHour = model.Hours[size_t(HourIdx)];
    command.ModelHourIdx = static_cast<uint16_t>(HourIdx);
    command.RunHour = model.CurrentCycle;
    for (int slot = 0; slot < ModelSlotCount; ++slot) {
        const int p = ProductsStatus.modelProProdIndices[size_t(slot)];
        if (p < 0 || static_cast<size_t>(p) >= model.Products.size())
            continue;
        command.TypeIdx = static_cast<uint8_t>(slot);
        command.ModelProduct = static_cast<uint16_t>(p);
        command.GRIBFields = model.Products[size_t(p)].GRIBIdx;
        TModelDataLoadCommand stored;
        {
            std::lock_guard lock(ModelLastCommandsLock);
            if (command.CompareEquals(ModelLastCommands[size_t(slot)]))
                continue;
            ModelLastCommands[size_t(slot)] = command;
            stored = command;
        }
        FetchModelHourSlot(slot, stored);
    }
    ModelLoop.EndIndex = HourIdx;
    ModelLoop.EndTime = model.CurrentCycle + command.ModelHour / 24.0;
}

void FetchModelHourSlot(int Slot, const TModelDataLoadCommand &Command) {
    TModelConfiguration model;
    bool custom = false;
    {
        std::shared_lock lock(ModelConfigurationsLock);
        if (Command.ModelIdx >= ModelConfigurations.size())
            return;
        model = ModelConfigurations[Command.ModelIdx];
        custom = size_t(Command.ModelIdx) + 1 == ModelConfigurations.size();
    }
    const std::string source = custom ? CustomGribFile.load() : model.GetDownloadURL(Command.ModelHour) + model.InvExt;
    if (source.empty()) {
        AddModelStatusText("No input file specified");
        return;
    }
    const std::vector<std::string> fields = models::SplitGRIBFields(Command.GRIBFields);
    if (fields.empty())
        return;
    const std::string modelFolder = DataFolder + "Model/";
    std::error_code ec;
    fs::create_directories(modelFolder, ec);
    const std::string inventoryName = std::to_string(Command.ModelIdx) + "_" + Digits(Command.ModelHour, 3) + "_" +
                                      CycleText(Command.RunHour) + ".idx";
    std::string hostFailure; // why the model host gave no inventory or no field bytes
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string name = Command.GetFileName(static_cast<int>(i), false, false);
        const std::string file = modelFolder + name;
        if (!fs::exists(file, ec)) {
            AddModelStatusText("Downloading product (" + models::SlotHourText(Command) + ")...");
            if (!custom) {
                // An inventory the host answered empty is an hour not finished (below), not a failure.
                if (!DownloadGRIBFieldsByIndex(0, {source}, {name}, ":", "", inventoryName, fields[i]) &&
                    hostFailure.empty())
                    hostFailure = net::LastExchangeFailure();
            } else {
                const fs::path inventory(CustomGribInventoryPath(source));
                if (!fs::exists(inventory, ec))
                    GenerateCustomGribInventory(source);
                const std::string folder =
                    inventory.has_parent_path() ? inventory.parent_path().string() + "/" : std::string();
                DownloadGRIBFieldsByIndex(0, {source}, {name}, ", ", folder, inventory.filename().string(), fields[i]);
                std::string projection;
                LoadGribMetaAndProjection(file, CustomGribMeta, projection);
            }
        }
        // Every slot but the fill decodes its own copy.
        if (Slot != ModelSlotFill && fs::exists(file, ec)) {
            const std::string typed = Command.GetFileName(static_cast<int>(i), true, true);
            core::CopyFileAtomically(file, typed);
        }
    }
    if (!hostFailure.empty()) {
        // The host failed, not the field: said as such, and the hour is asked for again at a model
        // check after a growing wait (1, 2, 4, then every 5 minutes), instead of at the hourly one.
        int minutes = 1;
        {
            std::lock_guard lock(ModelLastCommandsLock);
            minutes = int(std::chrono::duration_cast<std::chrono::minutes>(ModelHostRetry.Failed()).count());
        }
        AddModelStatusText("Error: model host " + net::URLOrigin(source) + " failed: " + hostFailure + " (" +
                           models::SlotHourText(Command) + "); asked again in " + std::to_string(minutes) + " min.");
        ForgetModelLastCommand(Slot, Command);
        // The scheduler asks for the model data once more than 60 minutes have passed since this stamp.
        ModelDataLastUpdate = core::ProductClock.NowLocal() - (60.0 - minutes) / 1440.0;
        return;
    }
    {
        std::lock_guard lock(ModelLastCommandsLock);
        ModelHostRetry.Succeeded();
    }
    const std::string inventory = modelFolder + inventoryName;
    if (fs::exists(inventory, ec) && GetFileSizeOrZero(inventory) == 0) {
        AddModelStatusText("Error: Model hour " + std::to_string(Command.ModelHour) + " not finished.");
        fs::remove(inventory, ec);
        return;
    }
    if (custom) {
        std::string projection;
        LoadGribMetaAndProjection(Command.GetFileName(static_cast<int>(fields.size()) - 1, false, true), CustomGribMeta,
                                  projection);
    }
    StartModelProductLoader(Slot, Command);
}

std::string CustomGribInventoryPath(const std::string &GribFile) {
    return GribFile + ".idx";
}

bool GenerateCustomGribInventory(const std::string &GribFile) {
    const std::string inventory = CustomGribInventoryPath(GribFile);
    std::string output;
    RunProcessCaptureOutput(DegribCommandLine({GribFile, "-I"}), "", output);
    try {
        core::WriteFileAtomically(inventory, output);
        return true;
    } catch (const core::EFileError &) {
        AddModelStatusText("Error: cannot write the inventory " + inventory);
        return false;
    }
}

void StartModelProductLoader(int Slot, const TModelDataLoadCommand &Command) {
    auto loader = std::make_unique<TModelDataProductLoader>();
    loader->IngestCommand = Command;
    loader->IngestPrIdx = Slot;
    std::lock_guard lock(LoadersLock);
    // Loaders free nothing themselves; the ended ones go here, with their threads joined.
    Loaders.remove_if([](const std::unique_ptr<TModelDataProductLoader> &l) { return l->Finished(); });
    loader->Start();
    Loaders.push_back(std::move(loader));
}
