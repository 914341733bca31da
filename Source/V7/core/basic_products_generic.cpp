// Generic pool-task products, the zipped shapefile download they load from, and raster frame slots.
#include "core/basic_products.h"
#include "core/networking.h"

#include "platform/os/mem_ini_file.h"
#include "platform/os/thread_pool.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

using core::ProductClock;

std::array<std::atomic<TZRK4GenericProduct *>, 2> GenericProducts{};

TZRK4GenericProduct::TZRK4GenericProduct(TDateTime updateRate) : UpdateInterval(updateRate) {}

TZRK4GenericProduct::~TZRK4GenericProduct() { WaitForLoad(); }

void TZRK4GenericProduct::Clear() {
    ClearFlag = false;
    LastUpdate = 0;
    LastUpdateCall = 0;
    RepeatUpdate = false;
}

bool TZRK4GenericProduct::UpdateDue() {
    ClearFlag = Loaded && !Enabled();
    if (ClearFlag && !Updating)
        Clear();
    if (!Enabled())
        return false;
    if (Changed())
        return true;
    const TDateTime last = LastUpdate;
    if (!(last > 0))
        return true;
    return ProductClock.NowUTC() - last >= UpdateInterval;
}

void TZRK4GenericProduct::TimeUpdate() {
    const TDateTime call = LastUpdateCall;
    if (Updating || !(call > 0) || !(UpdateInterval > 0))
        return;
    if (ProductClock.NowUTC() - call > UpdateInterval)
        Update(false);
}

void TZRK4GenericProduct::Update(bool ChangedSettings) {
    LastUpdateCall = ProductClock.NowUTC();
    if (ChangedSettings)
        LastUpdate = 0;
    if (!UpdateDue())
        return;
    // Claimed in one step, so two threads asking at once start one load and one repeat.
    if (Updating.exchange(true)) {
        RepeatUpdate = true;
        return;
    }
    // A new task for every load: a task that ended, also with an error, is never started again.
    auto task = platform::os::TTask::Create([this] { LoadLoop(); });
    {
        std::lock_guard guard(taskLock_);
        updateTask_ = task;
    }
    try {
        task->Start();
    } catch (const std::exception &) {
        Updating = false;
    }
}

void TZRK4GenericProduct::LoadLoop() {
    struct Finally {
        TZRK4GenericProduct &self;
        ~Finally() {
            self.LastUpdate = ProductClock.NowUTC();
            self.Updating = false;
        }
    } finally{*this};
    try {
        for (int count = 0;; ++count) {
            if (!Enabled() || (count > 0 && !RepeatUpdate))
                break;
            RepeatUpdate = false;
            Load();
        }
    } catch (const std::exception &e) {
        core::CallHook(core::ProductHooks.LogError, std::string("Product load failed: ") + e.what());
        throw;
    }
}

void TZRK4GenericProduct::WaitForLoad() {
    std::shared_ptr<platform::os::TTask> task = UpdateTask();
    if (task && task->Status() != platform::os::TTaskStatus::Created)
        task->Wait();
}

std::shared_ptr<platform::os::TTask> TZRK4GenericProduct::UpdateTask() const {
    std::lock_guard guard(taskLock_);
    return updateTask_;
}

void UpdateGenericProduct(int index, bool doNotRead) {
    if (index < 0 || index > 1)
        return;
    const core::TGenericProductClass &cls = core::ProductHooks.GenericProductClasses[index];
    TZRK4GenericProduct *product = GenericProducts[index].load();
    if (!product && cls.Create) {
        TZRK4GenericProduct *made = cls.Create(1.0 / 24.0);
        if (GenericProducts[index].compare_exchange_strong(product, made))
            product = made;
        else
            delete made; // another thread made it first
    }
    if (!product)
        return;
    if (!doNotRead && ProductStatusINI && cls.ReadProdStatusINI)
        cls.ReadProdStatusINI(*ProductStatusINI, "ProductStatus");
    product->Update(true);
}

void WriteGenericProductStatus(int index) {
    if (!ProductStatusINI || index < 0 || index > 1)
        return;
    const core::TGenericProductClass &cls = core::ProductHooks.GenericProductClasses[index];
    if (cls.WriteProdStatusINI)
        cls.WriteProdStatusINI(*ProductStatusINI, "ProductStatus");
    ProductStatusINI->UpdateFile();
}

void RenderGenericProduct(int index) {
    if (index < 0 || index > 1)
        return;
    if (TZRK4GenericProduct *product = GenericProducts[index].load())
        product->Render();
}

void core::FreeGenericProducts() {
    for (auto &slot : GenericProducts)
        if (TZRK4GenericProduct *product = slot.exchange(nullptr)) {
            product->WaitForLoad();
            delete product;
        }
}

std::string DownloadShapefileZip(const std::string &downloadFolder, const std::string &extractFolder,
                                 const std::string &URL, const std::string &fileMask, const std::string &zipMask,
                                 std::string *failure) {
    const std::string fileName = URL.substr(URL.find_last_of('/') + 1);
    const std::string localZip = downloadFolder + fileName;
    std::error_code ec;
    auto fail = [failure](const char *why) {
        if (failure)
            *failure = why;
        return std::string();
    };
    fail("");
    if (DownloadFileIfModified(URL, localZip, "ShpZip_" + fileName)) {
        DeleteFolder(extractFolder);
    } else if (!fs::exists(localZip, ec)) {
        DeleteFolder(extractFolder);
    } else if (fs::is_directory(extractFolder, ec) && FolderCreationTime(extractFolder) < FileCreationTime(localZip)) {
        DeleteFolder(extractFolder);
    }
    if (!fs::is_directory(extractFolder, ec)) {
        if (!fs::exists(localZip, ec))
            return "";
        fs::create_directories(extractFolder, ec);
        if (!UnzipFile(localZip, extractFolder)) {
            // Some members may have come out: none of them is taken for the set.
            DeleteFolder(extractFolder);
            return fail("the archive does not unzip");
        }
    }

    std::vector<std::string> found;
    for (fs::directory_iterator it(extractFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && fnmatch(fileMask.c_str(), name.c_str(), 0) == 0)
            found.push_back(it->path().string());
    }
    if (ec)
        return "";
    std::sort(found.begin(), found.end()); // the listing's order: by name
    if (found.empty()) {
        fs::remove(extractFolder, ec); // only when empty
        return fail("the archive holds no shapefile");
    }
    if (found.size() == 1)
        return found[0];
    return found[0].size() < found[1].size() ? found[0] : found[1];
}

// ---------------------------------------------------------------------------------------------
// Raster product frames

namespace core {

TFrameTexture &TFrameTexture::operator=(TFrameTexture &&other) noexcept {
    if (this != &other) {
        if (texture_)
            CallHook(ProductHooks.DestroyFrameTexture, texture_);
        texture_ = other.texture_;
        other.texture_ = nullptr;
    }
    return *this;
}

TFrameTexture::~TFrameTexture() {
    if (texture_)
        CallHook(ProductHooks.DestroyFrameTexture, texture_);
}

TDirect3DManagedTexture *TFrameTexture::Get() {
    if (!texture_)
        texture_ = AskHook<TDirect3DManagedTexture *>(ProductHooks.CreateFrameTexture, nullptr);
    return texture_;
}

void TFrameTexture::Free() {
    if (texture_)
        CallHook(ProductHooks.FreeFrameTexture, texture_);
}

} // namespace core

TRasterProductFrame::TRasterProductFrame(TRasterProductFrame &&other) noexcept
    : Timestamp(other.Timestamp), Loaded(other.Loaded.load()), TextureLock(other.TextureLock.load()),
      ProductIdx(other.ProductIdx), Texture(std::move(other.Texture)) {}

TRasterProductFrame &TRasterProductFrame::operator=(TRasterProductFrame &&other) noexcept {
    Timestamp = other.Timestamp;
    Loaded = other.Loaded.load();
    TextureLock = other.TextureLock.load();
    ProductIdx = other.ProductIdx;
    Texture = std::move(other.Texture);
    return *this;
}

void ResetRasterProductFrame(int index, TRasterProductFrameArray &frames) {
    if (index < 0 || static_cast<size_t>(index) >= frames.size())
        return;
    frames[index].Loaded = false;
    frames[index].TextureLock = false;
}

namespace {

// Whether the slot belongs to the product that is being worked on, by every rule that applies to its
// array.
bool KeepSlot(const TRasterProductFrame &slot, const TRasterProductFrameArray &frames) {
    const auto &h = core::ProductHooks;
    if (&frames == core::AskHook<TRasterProductFrameArray *>(h.MesoanalysisFrames, nullptr)) {
        const std::optional<int> work = core::AskHook<std::optional<int>>(h.MesoanalysisWorkProductIdx, std::nullopt);
        return !work || slot.ProductIdx == *work;
    }
    // The MRMS frames follow their own product alone: the difference manager's product says nothing
    // about them.
    if (&frames == core::AskHook<TRasterProductFrameArray *>(h.MRMSFrames, nullptr))
        return !core::AskHook(h.MRMSLoaderExists, false) || slot.ProductIdx == ProductsStatus.mrmsProduct;
    const std::optional<int> work = core::AskHook<std::optional<int>>(h.DifferenceWorkProductIdx, std::nullopt);
    return !work || slot.ProductIdx == *work;
}

} // namespace

void InvalidateRasterProductFrames(bool waitForLock, TRasterProductFrameArray &frames, bool all) {
    constexpr uint32_t LockPollMs = 10;
    constexpr uint32_t LockWaitMs = 300;
    for (size_t i = frames.size(); i-- > 0;) {
        TRasterProductFrame &slot = frames[i];
        if (slot.Timestamp == 0)
            break;
        if (!all && KeepSlot(slot, frames))
            continue;
        slot.Loaded = false;
        if (waitForLock)
            for (uint32_t waited = 0; slot.TextureLock && waited < LockWaitMs; waited += LockPollMs)
                ProductClock.Sleep(LockPollMs);
        if (slot.TextureLock.exchange(true))
            continue; // the other side works on the texture: the time stamp stays
        try {
            if (waitForLock)
                slot.Texture.Free();
        } catch (const std::exception &e) {
            core::CallHook(core::ProductHooks.LogError, std::string("Frame texture not freed: ") + e.what());
        }
        slot.Timestamp = 0;
        slot.TextureLock = false;
    }
}
