// The resource downloader: a small stay-on-top window with a progress bar that fetches large optional
// resources (the GIS complement archives, the Natural Earth base layers) through a queue worked by a
// thread of its own. Each resource is asked for its size with a HEAD request, downloaded into the
// data folder, checked against that size and then unpacked by a fixed table of known addresses.
//
// The queue is appended on the UI thread and read by the download thread under one lock; a request
// added while the thread is finishing either joins its queue or starts a new thread, never neither.
// The thread only downloads, compares and extracts: captions, messages, the progress bar and the GIS
// download window's steps are handed to the UI thread.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace shell {

// The GIS download window's steps (filled by the GIS download when it lands; empty hooks are skipped,
// and without a window the complement is not re-checked). Called on the UI thread.
struct TDownloaderGISHooks {
    std::function<void()> SetGISDownloadStepRoads;      // the complement archive is installed
    std::function<void()> SetGISDownloadStepComplement; // the forecast-zone archive is installed
    std::function<bool()> GISDownloadWindowExists;
    std::function<void()> CheckGISComplement; // removes incomplete parts of the complement
};
TDownloaderGISHooks &DownloaderGISHooks();

} // namespace shell

class TFrmDownloader : public QDialog {
public:
    // One queued request.
    struct THTTPResourceDownloadDatum {
        std::string URL;
        std::string Path;    // the local file to write
        std::string Caption; // kept with the request, not shown
        std::string ReqTrackerID;
    };

    // The queue's download thread; the form owns and frees it.
    class THTTPResourceDownload {
    public:
        explicit THTTPResourceDownload(TFrmDownloader &Form);
        ~THTTPResourceDownload();
        THTTPResourceDownload(const THTTPResourceDownload &) = delete;
        THTTPResourceDownload &operator=(const THTTPResourceDownload &) = delete;

        void Start();
        void WaitFor();
        // The thread has taken its last request and is ending (or has ended).
        bool Finishing() const { return finishing_.load(); }
        bool Finished() const { return finished_.load(); }

        std::atomic<bool> AbortDownload{false};

    private:
        friend class TFrmDownloader;
        void Execute();
        void UpdateCaption();

        TFrmDownloader &form_;
        std::thread thread_;
        std::atomic<bool> finishing_{false};
        std::atomic<bool> finished_{false};
    };

    explicit TFrmDownloader(QWidget *parent = nullptr);
    ~TFrmDownloader() override;

    // Queues a request and makes sure a thread works the queue; shows the window. UI thread.
    void DownloadURL(const std::string &FURL, const std::string &FPath, const std::string &FCaption);
    // The running transfer finishes, is not installed and is deleted; the rest of the queue is dropped.
    void AbortCurrentDownload();
    void sButton1Click() { AbortCurrentDownload(); }
    void barUpdateTimer();
    // Installs the file of CurrentURL by the table of known addresses (download thread).
    void ProcessDownloadedFile();

    std::string CurrentURL() const;
    std::string CurrentDownloadTracker() const;
    int64_t CurrentURLContentLength() const { return currentURLContentLength_.load(); }
    // Requests still waiting (with an address), for the window's callers and tests.
    std::vector<THTTPResourceDownloadDatum> QueuedRequests() const;
    THTTPResourceDownload *ReqThread() const { return reqThread_.get(); }

    QLabel *sLabelFX1 = nullptr;
    QProgressBar *dlBar = nullptr;
    QPushButton *sButton1 = nullptr;
    QTimer *barUpdate = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void SetCurrent(const std::string &url, const std::string &tracker);
    void RunOnUI(std::function<void()> fn);
    // Called on the UI thread when Thread has ended its queue.
    void QueueFinished(THTTPResourceDownload *thread);

    std::unique_ptr<THTTPResourceDownload> reqThread_;
    mutable std::mutex lock_; // the queue and the current address and tracker
    std::vector<THTTPResourceDownloadDatum> cRequests;
    std::string currentURL_;
    std::string currentDownloadTracker_;
    std::atomic<int64_t> currentURLContentLength_{-1};
};
