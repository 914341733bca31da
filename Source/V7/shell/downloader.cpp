#include "shell/downloader.h"

#include "core/globals_files.h"
#include "core/networking.h"
#include "core/settings.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>
#include <filesystem>

namespace fs = std::filesystem;

namespace shell {

TDownloaderGISHooks &DownloaderGISHooks() {
    static TDownloaderGISHooks hooks;
    return hooks;
}

} // namespace shell

namespace {

// How a known archive is installed once downloaded.
enum class TInstallKind {
    GISComplement, // into the folder named after the archive, then the roads step
    ForecastZones, // into the folder named after the archive, then the complement step
    OwnFolder,     // into the folder the archive lies in
};

struct TInstallRow {
    bool NaturalEarthHost; // else the static data host
    const char *URLPath;
    const char *LocalFile; // below the data folder
    TInstallKind Kind;
};

// Video libraries are linked with the program: no archive of code is ever installed from a download.
const TInstallRow InstallTable[] = {
    {false, "/GISComplement.zip", "geodata/GISComplement.zip", TInstallKind::GISComplement},
    {false, "/PFZones2022.zip", "geodata/PFZones2022.zip", TInstallKind::ForecastZones},
    {true, "/naturalearth/10m/physical/ne_10m_coastline.zip", "geodata/10m/ne_10m_coastline.zip",
     TInstallKind::OwnFolder},
    {true, "/naturalearth/10m/cultural/ne_10m_admin_1_states_provinces_lakes.zip",
     "geodata/10m/ne_10m_admin_1_states_provinces_lakes.zip", TInstallKind::OwnFolder},
    {true, "/naturalearth/10m/cultural/ne_10m_admin_0_boundary_lines_land.zip",
     "geodata/10m/ne_10m_admin_0_boundary_lines_land.zip", TInstallKind::OwnFolder},
    {true, "/naturalearth/10m/physical/ne_10m_lakes.zip", "geodata/10m/ne_10m_lakes.zip", TInstallKind::OwnFolder},
    {true, "/naturalearth/10m/physical/ne_10m_rivers_north_america.zip", "geodata/10m/ne_10m_rivers_north_america.zip",
     TInstallKind::OwnFolder},
    {true, "/naturalearth/10m/cultural/ne_10m_roads.zip", "geodata/10m/ne_10m_roads.zip", TInstallKind::OwnFolder},
};

std::string HostBase(const std::string &host) {
    std::string base = host;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string LastSegment(const std::string &url) {
    const size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

void CallHook(const std::function<void()> &hook) {
    if (hook)
        hook();
}

// The GIS download window re-checks its complement, when it exists.
void CheckGISComplementIfShown() {
    const shell::TDownloaderGISHooks &gis = shell::DownloaderGISHooks();
    if (gis.GISDownloadWindowExists && gis.GISDownloadWindowExists())
        CallHook(gis.CheckGISComplement);
}

} // namespace

TFrmDownloader::THTTPResourceDownload::THTTPResourceDownload(TFrmDownloader &Form) : form_(Form) {}

TFrmDownloader::THTTPResourceDownload::~THTTPResourceDownload() {
    WaitFor();
}

void TFrmDownloader::THTTPResourceDownload::Start() {
    thread_ = std::thread([this] { Execute(); });
}

void TFrmDownloader::THTTPResourceDownload::WaitFor() {
    if (thread_.joinable())
        thread_.join();
}

void TFrmDownloader::THTTPResourceDownload::UpdateCaption() {
    const std::string text = "Currently downloading " + LastSegment(form_.CurrentURL()) + "...";
    form_.RunOnUI([form = &form_, text] { form->sLabelFX1->setText(QString::fromStdString(text)); });
}

void TFrmDownloader::THTTPResourceDownload::Execute() {
    AbortDownload = false;
    size_t i = 0;
    while (true) {
        THTTPResourceDownloadDatum request;
        {
            // Taking the next request and deciding to end happen under the lock DownloadURL appends
            // under, so a request added now either is taken here or starts a new thread.
            std::lock_guard guard(form_.lock_);
            while (i < form_.cRequests.size() && form_.cRequests[i].URL.empty())
                ++i;
            if (AbortDownload || i >= form_.cRequests.size()) {
                finishing_ = true;
                form_.cRequests.clear();
                break;
            }
            request = form_.cRequests[i];
            form_.currentURL_ = request.URL;
        }
        UpdateCaption();

        std::optional<net::THTTPResponse> head;
        HTTPHead(request.URL, "", {}, "", nullptr, head);
        const int64_t expected =
            head && head->StatusCode == 200 && head->ContentLength > 0 ? head->ContentLength : int64_t(-1);
        form_.currentURLContentLength_ = expected;

        bool success = false;
        std::error_code ec;
        if (expected > 0) {
            // No local copy, so the conditional download brings the whole file.
            fs::remove(request.Path, ec);
            fs::create_directories(fs::path(request.Path).parent_path(), ec);
            const std::string tracker = "DWN_" + LastSegment(request.URL);
            {
                std::lock_guard guard(form_.lock_);
                form_.currentDownloadTracker_ = tracker;
                if (i < form_.cRequests.size())
                    form_.cRequests[i].ReqTrackerID = tracker;
            }
            DownloadFileIfModified(request.URL, request.Path, tracker, {}, "");
            const int64_t size = GetFileSizeOrZero(request.Path);
            if (size == expected) {
                if (!AbortDownload) {
                    success = true;
                    form_.ProcessDownloadedFile();
                }
                form_.RunOnUI(CheckGISComplementIfShown);
            } else {
                const std::string text = "Error downloading " + request.URL +
                                         "\r\nExpected size: " + std::to_string(expected) +
                                         " bytes\r\nDownloaded: " + std::to_string(size) + " bytes";
                form_.RunOnUI([text] { core::ShowMessage(text); });
            }
        } else {
            const std::string text =
                "HTTP HEAD failed for " + request.URL + "\r\nCheck internet connection and try again.";
            form_.RunOnUI([text] { core::ShowMessage(text); });
        }
        if (!success) {
            fs::remove(request.Path, ec);
            // The GIS download window ends its "Downloading Item" state: the check removes what is
            // incomplete and offers the download again.
            form_.RunOnUI(CheckGISComplementIfShown);
        }

        {
            std::lock_guard guard(form_.lock_);
            form_.currentDownloadTracker_.clear();
            form_.currentURL_.clear();
            if (i < form_.cRequests.size())
                form_.cRequests[i].URL.clear();
        }
        ++i;
    }
    form_.RunOnUI([form = &form_, self = this] { form->QueueFinished(self); });
    finished_ = true;
}

TFrmDownloader::TFrmDownloader(QWidget *parent) : QDialog(parent) {
    setObjectName("FrmDownloader");
    setWindowTitle("Downloading resource");
    // Single border, no border icons, above the other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    auto *layout = new QVBoxLayout(this);
    sLabelFX1 = new QLabel("Currently downloading...", this);
    sLabelFX1->setObjectName("sLabelFX1");
    QFont bold = sLabelFX1->font();
    bold.setBold(true);
    sLabelFX1->setFont(bold);
    dlBar = new QProgressBar(this);
    dlBar->setObjectName("dlBar");
    dlBar->setRange(0, 100);
    dlBar->setValue(0);
    sButton1 = new QPushButton("Cancel download(s) and exit", this);
    sButton1->setObjectName("sButton1");
    layout->addWidget(sLabelFX1);
    layout->addWidget(dlBar);
    layout->addWidget(sButton1, 0, Qt::AlignRight);
    connect(sButton1, &QPushButton::clicked, this, [this] { sButton1Click(); });
    barUpdate = new QTimer(this);
    barUpdate->setObjectName("barUpdate");
    barUpdate->setInterval(300);
    connect(barUpdate, &QTimer::timeout, this, [this] { barUpdateTimer(); });
    resize(420, sizeHint().height());
}

TFrmDownloader::~TFrmDownloader() {
    if (reqThread_) {
        reqThread_->AbortDownload = true;
        // The running transfer is cut short rather than waited for.
        const std::string tracker = CurrentDownloadTracker();
        if (!tracker.empty())
            AbortDownloadsByPrefix(tracker, true);
        reqThread_->WaitFor();
    }
}

void TFrmDownloader::DownloadURL(const std::string &FURL, const std::string &FPath, const std::string &FCaption) {
    barUpdate->start();
    {
        std::lock_guard guard(lock_);
        cRequests.push_back({FURL, FPath, FCaption, ""});
        if (reqThread_ && !reqThread_->Finishing())
            return; // the running thread takes it
    }
    if (reqThread_)
        reqThread_->WaitFor();
    reqThread_ = std::make_unique<THTTPResourceDownload>(*this);
    reqThread_->Start();
    show();
}

void TFrmDownloader::AbortCurrentDownload() {
    if (reqThread_)
        reqThread_->AbortDownload = true;
}

void TFrmDownloader::closeEvent(QCloseEvent *event) {
    barUpdate->stop();
    QDialog::closeEvent(event);
}

void TFrmDownloader::barUpdateTimer() {
    const std::string tracker = CurrentDownloadTracker();
    if (tracker.empty())
        return;
    int64_t read = -1, length = -1;
    GetTrackedRequestProgress(tracker, read, length);
    if (read < 0)
        return;
    const int64_t max = std::max(currentURLContentLength_.load(), length);
    // The bar counts in int: large sizes are shown in coarser steps.
    const int64_t step = max / INT_MAX + 1;
    dlBar->setMaximum(static_cast<int>(max / step));
    dlBar->setValue(static_cast<int>(std::min(read, max) / step));
}

void TFrmDownloader::ProcessDownloadedFile() {
    const std::string url = CurrentURL();
    const TInstallRow *row = nullptr;
    for (const TInstallRow &candidate : InstallTable) {
        const std::string host = HostBase(candidate.NaturalEarthHost ? Configuration.serviceHosts.NaturalEarth.load()
                                                                     : Configuration.serviceHosts.StaticData.load());
        if (!host.empty() && host + candidate.URLPath == url) {
            row = &candidate;
            break;
        }
    }
    if (!row)
        return; // kept as downloaded
    const std::string archive = DataFolder + row->LocalFile;
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec))
        return;
    const bool gis = row->Kind != TInstallKind::OwnFolder;
    // Extraction confines every member to the target folder and caps the inflated size.
    const bool unpacked =
        gis ? UnzipToSubfolder(archive, {}) : UnzipFile(archive, fs::path(archive).parent_path().string(), {});
    if (!unpacked) {
        if (gis)
            RunOnUI(CheckGISComplementIfShown);
        RunOnUI([] { core::ShowMessage("Error unzipping file"); });
        return;
    }
    fs::remove(archive, ec);
    if (row->Kind == TInstallKind::GISComplement)
        RunOnUI([] { CallHook(shell::DownloaderGISHooks().SetGISDownloadStepRoads); });
    else if (row->Kind == TInstallKind::ForecastZones)
        RunOnUI([] { CallHook(shell::DownloaderGISHooks().SetGISDownloadStepComplement); });
}

std::string TFrmDownloader::CurrentURL() const {
    std::lock_guard guard(lock_);
    return currentURL_;
}

std::string TFrmDownloader::CurrentDownloadTracker() const {
    std::lock_guard guard(lock_);
    return currentDownloadTracker_;
}

std::vector<TFrmDownloader::THTTPResourceDownloadDatum> TFrmDownloader::QueuedRequests() const {
    std::lock_guard guard(lock_);
    std::vector<THTTPResourceDownloadDatum> queued;
    for (const auto &request : cRequests)
        if (!request.URL.empty())
            queued.push_back(request);
    return queued;
}

void TFrmDownloader::RunOnUI(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void TFrmDownloader::QueueFinished(THTTPResourceDownload *thread) {
    // A newer queue may already run (a request came while this thread was ending): it keeps the window.
    if (reqThread_.get() != thread)
        return;
    close();
}
