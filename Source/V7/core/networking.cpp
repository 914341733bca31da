// Tracked requests, their registry and status records, and the user-interface hooks of the HTTP layer.
#include "core/networking.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

// The registry owns every tracked request. It stores pointers, so the raw pointers handed out by
// VIZ4CreateTrackedHTTPClient stay valid while the vector grows, until
// VIZ4DestroyTrackedHTTPRequest takes the entry out. Code that scans the list holds the lock
// shared; adding and removing hold it exclusively.
std::vector<std::unique_ptr<TZRK4HTTPRequest>> TrackedHTTPRequests;
std::shared_mutex TrackedHTTPRequestsLock;

namespace net {
namespace {
std::mutex TimeoutsLock;
TTimeouts Timeouts;
// True from the moment a refresh is posted to the UI thread until it starts to run, so a burst of
// progress reports posts one refresh, not one per report.
std::atomic<bool> DisplayQueued{false};

bool StartsWithNoCase(const std::string &Text, const std::string &Prefix) {
    return Text.size() >= Prefix.size() && strncasecmp(Text.data(), Prefix.data(), Prefix.size()) == 0;
}

// Scans every registered request whose tracking ID starts with Prefix (all of them for an empty one).
void ForEachRequestWithPrefix(const std::string &Prefix, const std::function<void(TZRK4HTTPRequest &)> &Fn) {
    // The lock stays held while Fn runs, so Fn must not create or destroy a tracked request: both
    // take this lock exclusively and would deadlock.
    std::shared_lock lock(TrackedHTTPRequestsLock);
    for (auto &request : TrackedHTTPRequests)
        if (StartsWithNoCase(request->TrackingID, Prefix))
            Fn(*request);
}
} // namespace

TTimeouts DefaultTimeouts() {
    std::lock_guard lock(TimeoutsLock);
    return Timeouts;
}

void SetDefaultTimeouts(const TTimeouts &Value) {
    std::lock_guard lock(TimeoutsLock);
    Timeouts = Value;
}

TNetworkUIHooks &UIHooks() {
    static TNetworkUIHooks hooks;
    return hooks;
}

std::string ActiveRequestsText(size_t Count) {
    if (Count == 0)
        return {};
    return std::to_string(Count) + " active request" + (Count >= 2 ? "s" : "");
}

void QueueDisplayActiveDownloads() {
    auto &hooks = UIHooks();
    if (!hooks.ShowActiveDownloads)
        return;
    if (!hooks.RunOnUIThread) {
        VIZ4DisplayActiveDownloads();
        return;
    }
    // exchange returns the old value: if a refresh is already pending, this call can leave,
    // because the pending one reads the totals only when it runs.
    if (DisplayQueued.exchange(true))
        return;
    hooks.RunOnUIThread(
        [] {
            // Cleared before drawing, so a report that arrives while the totals are being read
            // queues another refresh instead of being lost.
            DisplayQueued = false;
            VIZ4DisplayActiveDownloads();
        },
        false);
}

std::string DefaultTrackingID(const std::string &URL) {
    return TextAfterLastDelimiter(URL, "/");
}

std::string ServiceHostBase(const std::string &Host) {
    if (Host.empty())
        return {};
    std::string base = Host.find("://") == std::string::npos ? "https://" + Host : Host;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}
} // namespace net

// ---- Status record ----

void TZRK4HTTPRequestStatus::Initialize() {
    LastContentLength = -1;
    LastReadCount = -1;
    Callback = nullptr;
    std::lock_guard lock(ParentLock);
    ParentTrackingID.clear();
}

void TZRK4HTTPRequestStatus::Reset(const std::string &TrackingID) {
    {
        // The lock covers only the ID and is released before the callback below, which may ask for
        // GetParentTrackingID and so lock it again.
        std::lock_guard lock(ParentLock);
        ParentTrackingID = TrackingID;
    }
    LastContentLength = -1;
    LastReadCount = -1;
    TryCallCallback();
}

void TZRK4HTTPRequestStatus::StartActive() {
    // -2 marks a request that has started but reported nothing, as opposed to -1 after a reset.
    // Both are negative, so IsActive stays false until the first report.
    LastReadCount = -2;
}

void TZRK4HTTPRequestStatus::TryCallCallback() {
    if (Callback)
        Callback(this);
}

bool TZRK4HTTPRequestStatus::IsActive() const {
    const int64_t read = LastReadCount;
    // With an unknown length of -1 the counts can never match, so such a transfer counts as active
    // from its first report until the record is reset.
    return read >= 0 && read != LastContentLength;
}

bool TZRK4HTTPRequestStatus::GetProgressPercentage(float *OutPercent) const {
    const int64_t read = LastReadCount;
    const int64_t length = LastContentLength;
    // Without a positive length there is nothing to divide by, and OutPercent is left untouched.
    // Otherwise 50 bytes of 200 give 25.
    if (read < 0 || length <= 0 || OutPercent == nullptr)
        return false;
    *OutPercent = static_cast<float>(static_cast<double>(read) * 100.0 / static_cast<double>(length));
    return true;
}

bool TZRK4HTTPRequestStatus::GetProgressPercentageStr(std::string *OutStr) const {
    float percent = 0;
    if (OutStr == nullptr || !GetProgressPercentage(&percent))
        return false;
    // Rounded to the nearest integer, ties to even (the default rounding mode).
    *OutStr = std::to_string(static_cast<long long>(std::nearbyint(percent)));
    return true;
}

void TZRK4HTTPRequestStatus::SetAbortion(bool DoAbort) {
    const std::string parent = GetParentTrackingID();
    // An empty ID must stop here: as a prefix it would match every request and abort them all.
    if (!parent.empty())
        AbortDownloadsByPrefix(parent, DoAbort);
}

std::string TZRK4HTTPRequestStatus::GetParentTrackingID() const {
    std::lock_guard lock(ParentLock);
    return ParentTrackingID;
}

// ---- Tracked request ----

TZRK4HTTPRequest::TZRK4HTTPRequest(const std::string &TrackingIDStr, const std::string &URLStr,
                                   PZRK4HTTPRequestStatus PStatusRecord)
    : PStatusRec(PStatusRecord), TrackingID(TrackingIDStr), URL(URLStr) {
    if (PStatusRec) {
        // Reset comes first because it writes -1 to the read count and would wipe out the started
        // mark.
        PStatusRec->Reset(TrackingIDStr);
        PStatusRec->StartActive();
    }
    HT = std::make_unique<net::THTTPClient>();
    const net::TTimeouts timeouts = net::DefaultTimeouts();
    HT->ConnectionTimeout = timeouts.Connection;
    HT->ResponseTimeout = timeouts.Response;
    // Both hooks capture this, so the request must keep its address for as long as the client can
    // call them.
    HT->OnReceiveData = [this](int64_t length, int64_t count, bool &abort) { OnReceiveData(length, count, abort); };
    HT->AbortRequested = [this] { return DoAbort.load(); };
}

TZRK4HTTPRequest::~TZRK4HTTPRequest() = default;

void TZRK4HTTPRequest::OnReceiveData(int64_t AContentLength, int64_t AReadCount, bool &Abort) {
    // An aborted transfer's last report must not undo the reset of its status record.
    if (DoAbort) {
        Abort = true;
        net::QueueDisplayActiveDownloads();
        return;
    }
    LastContentLength = AContentLength;
    LastReadCount = AReadCount;
    if (PStatusRec) {
        PStatusRec->LastContentLength = AContentLength;
        PStatusRec->LastReadCount = AReadCount;
        PStatusRec->TryCallCallback();
    }
    net::QueueDisplayActiveDownloads();
}

// ---- Registry ----

TZRK4HTTPRequest *VIZ4CreateTrackedHTTPClient(const std::string &TrackingID, const std::string &URL,
                                              PZRK4HTTPRequestStatus PStatusRecord) {
    if (TrackingID.empty())
        return nullptr;
    // Built before the lock is taken, since the constructor can run the status record's callback.
    auto request = std::make_unique<TZRK4HTTPRequest>(TrackingID, URL, PStatusRecord);
    TZRK4HTTPRequest *result = request.get();
    {
        std::unique_lock lock(TrackedHTTPRequestsLock);
        TrackedHTTPRequests.push_back(std::move(request));
    }
    net::QueueDisplayActiveDownloads();
    return result;
}

void VIZ4DestroyTrackedHTTPRequest(TZRK4HTTPRequest *Request) {
    if (Request == nullptr)
        return;
    std::unique_ptr<TZRK4HTTPRequest> removed;
    {
        std::unique_lock lock(TrackedHTTPRequestsLock);
        // Matched by address, because several requests may share a tracking ID. A pointer that is
        // not in the list is only compared, not dereferenced.
        auto it = std::find_if(TrackedHTTPRequests.begin(), TrackedHTTPRequests.end(),
                               [Request](const auto &item) { return item.get() == Request; });
        if (it != TrackedHTTPRequests.end()) {
            removed = std::move(*it);
            TrackedHTTPRequests.erase(it);
        }
    }
    removed.reset(); // the client is freed outside the lock
    net::QueueDisplayActiveDownloads();
}

void AbortDownloadsByPrefix(const std::string &Prefix, bool DoAbort) {
    net::ForEachRequestWithPrefix(Prefix, [DoAbort](TZRK4HTTPRequest &request) {
        // The flag is set before the record is reset, so that later data reports see it and leave
        // the reset counts alone.
        request.DoAbort = DoAbort;
        if (request.PStatusRec)
            request.PStatusRec->Reset(request.TrackingID);
    });
}

void AbortAllDownloads() {
    AbortDownloadsByPrefix("", true);
}

void GetTrackedRequestProgress(const std::string &TrackingID, int64_t &ReadCount, int64_t &ContentLength) {
    ReadCount = -1;
    ContentLength = -1;
    std::shared_lock lock(TrackedHTTPRequestsLock);
    for (auto &request : TrackedHTTPRequests) {
        // An exact, case-sensitive match, unlike the prefix scan; the first of several equal IDs
        // wins, and both counts stay -1 when none matches.
        if (request->TrackingID == TrackingID) {
            ReadCount = request->LastReadCount;
            ContentLength = request->LastContentLength;
            return;
        }
    }
}

void VIZ4DisplayActiveDownloads() {
    int64_t total = 0;
    int64_t done = 0;
    size_t count = 0;
    {
        std::shared_lock lock(TrackedHTTPRequestsLock);
        // The count takes in every registered request, the byte totals only those with a known
        // length and no abort. Transfers at 50 of 200, 100 of 300 and one of unknown length show
        // "3 active requests" with 150 of 500 bytes.
        count = TrackedHTTPRequests.size();
        for (auto &request : TrackedHTTPRequests) {
            const int64_t length = request->LastContentLength;
            if (length > 0 && !request->DoAbort) {
                total += length;
                done += request->LastReadCount;
            }
        }
    }
    // The hook runs after the registry lock is released, so it may itself create or destroy
    // requests.
    auto &hooks = net::UIHooks();
    if (hooks.ShowActiveDownloads)
        hooks.ShowActiveDownloads(net::ActiveRequestsText(count), total, done);
}

THTTPHeaderList MakeUserAgentHeaders(const std::string &UserAgent) {
    return {{"User-Agent", UserAgent.empty() ? std::string("VIZ4") : UserAgent}};
}
