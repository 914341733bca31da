// The platform HTTP client on libcurl, and the HTTP-date and file-time helpers.
//
// Each exchange runs in a multi-handle loop of its own that wakes at least ten times a second, so an
// abort or the response time-out (the longest wait without a byte once connected) ends a stalled
// exchange promptly. Bodies are passed on byte for byte (no content decoding); redirects are followed
// over http and https only; TLS certificates and host names are verified (libcurl's default).
#include "core/networking.h"
#include "core/startup_timeline.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace net {
namespace {
using Clock = std::chrono::steady_clock;

constexpr int64_t NoDateUnixSeconds = -2209161600; // 1899-12-30, TDateTime 0

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
} // namespace

std::string THTTPResponse::HeaderValue(const std::string &Name) const {
    for (const auto &[name, value] : Headers)
        if (core::SameTextAscii(name, Name))
            return value;
    return {};
}

bool THTTPResponse::HasHeader(const std::string &Name) const {
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto &h) { return core::SameTextAscii(h.first, Name); });
}

std::string THTTPResponse::Charset() const {
    const std::string type = core::LowerCaseAscii(HeaderValue("Content-Type"));
    const size_t at = type.find("charset=");
    if (at == std::string::npos)
        return {};
    std::string value = type.substr(at + 8);
    const size_t end = value.find(';');
    if (end != std::string::npos)
        value.resize(end);
    value = core::TrimBlanks(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return value;
}

struct THTTPClient::TState {
    THTTPClient *Owner = nullptr;
    CURL *Easy = nullptr;
    const std::function<bool(const char *, size_t)> *Sink = nullptr;
    THTTPResponse *Response = nullptr;
    int64_t ReadCount = 0;
    bool Reported = false;
    bool SinkFailed = false;
    bool Aborted = false;
    Clock::time_point LastActivity;

    static size_t OnHeader(char *Data, size_t Size, size_t Count, void *User) {
        auto *state = static_cast<TState *>(User);
        const size_t n = Size * Count;
        state->LastActivity = Clock::now();
        const std::string line = core::TrimBlanks(std::string(Data, n));
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer begins (an interim answer or a redirect came before): keep only this one.
            state->Response->Headers.clear();
            const size_t space = line.find(' ');
            state->Response->StatusCode = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
            const size_t text = space == std::string::npos ? space : line.find(' ', space + 1);
            state->Response->Reason = text == std::string::npos ? std::string() : core::TrimBlanks(line.substr(text));
        } else if (const size_t colon = line.find(':'); colon != std::string::npos) {
            state->Response->Headers.emplace_back(core::TrimBlanks(line.substr(0, colon)),
                                                  core::TrimBlanks(line.substr(colon + 1)));
        }
        return n;
    }

    int64_t ContentLength() const {
        curl_off_t length = -1;
        curl_easy_getinfo(Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return length;
    }

    // Progress report for answers below 300; false when the receiver asks to abort.
    bool Report() {
        long code = 0;
        curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 300 || !Owner->OnReceiveData)
            return true;
        bool abort = false;
        if (!Reported) {
            Reported = true;
            Owner->OnReceiveData(ContentLength(), 0, abort);
        }
        if (ReadCount > 0 && !abort)
            Owner->OnReceiveData(ContentLength(), ReadCount, abort);
        Aborted = Aborted || abort;
        return !abort;
    }

    static size_t OnBody(char *Data, size_t Size, size_t Count, void *User) {
        auto *state = static_cast<TState *>(User);
        const size_t n = Size * Count;
        state->LastActivity = Clock::now();
        if (!(*state->Sink)(Data, n)) {
            state->SinkFailed = true;
            return 0;
        }
        state->ReadCount += static_cast<int64_t>(n);
        return state->Report() ? n : 0;
    }
};

THTTPClient::THTTPClient() {
    InitCurlOnce();
    Easy = curl_easy_init();
    Multi = curl_multi_init();
}

THTTPClient::~THTTPClient() {
    curl_multi_cleanup(static_cast<CURLM *>(Multi));
    curl_easy_cleanup(static_cast<CURL *>(Easy));
}

bool THTTPClient::Execute(const std::string &Method, const std::string &URL, const THTTPHeaderList &Headers,
                          const std::function<bool(const char *, size_t)> &Sink, THTTPResponse &Response) {
    LastError.clear();
    Response = THTTPResponse{};
    auto *easy = static_cast<CURL *>(Easy);
    auto *multi = static_cast<CURLM *>(Multi);
    if (easy == nullptr || multi == nullptr) {
        LastError = "no HTTP client";
        return false;
    }
    curl_easy_reset(easy);
    core::MarkFirstRequestOfThread(URL);

    TState state;
    state.Owner = this;
    state.Easy = easy;
    state.Sink = &Sink;
    state.Response = &Response;
    state.LastActivity = Clock::now();

    curl_slist *headerList = nullptr;
    for (const auto &[name, value] : Headers) {
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList = curl_slist_append(headerList, line.c_str());
    }

    curl_easy_setopt(easy, CURLOPT_URL, URL.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectionTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TState::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TState::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
    if (Method == "HEAD")
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else if (Method == "GET")
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    else
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, Method.c_str());

    curl_multi_add_handle(multi, easy);
    bool connected = false;
    bool stopped = false;
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            LastError = "HTTP client failure";
            stopped = true;
            break;
        }
        if (running == 0)
            break;
        if (AbortRequested && AbortRequested()) {
            state.Aborted = true;
            stopped = true;
            break;
        }
        const auto now = Clock::now();
        if (!connected) {
            curl_off_t connectTime = 0;
            curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
            if (connectTime > 0) {
                connected = true;
                state.LastActivity = std::max(state.LastActivity, now);
            }
        }
        if (connected && ResponseTimeout.count() > 0 && now - state.LastActivity > ResponseTimeout) {
            LastError = "response time-out";
            stopped = true;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }

    CURLcode result = CURLE_OK;
    if (!stopped) {
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                result = message->data.result;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headerList);

    if (state.Aborted) {
        LastError = "aborted";
        return false;
    }
    if (state.SinkFailed) {
        LastError = "local write failed";
        return false;
    }
    if (stopped)
        return false;
    if (result != CURLE_OK) {
        LastError = curl_easy_strerror(result);
        return false;
    }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    Response.StatusCode = code;
    Response.ContentLength = state.ContentLength();
    // An answer without body still gets its first report.
    if (Method != "HEAD" && !state.Reported && !state.Report()) {
        LastError = "aborted";
        return false;
    }
    return true;
}

std::optional<TDateTime> ParseHTTPDate(const std::string &Value) {
    const std::string text = core::TrimBlanks(Value);
    if (text.empty())
        return std::nullopt;
    const time_t seconds = curl_getdate(text.c_str(), nullptr);
    if (seconds == -1)
        return std::nullopt;
    return core::UnixEpochDateTime + static_cast<double>(seconds) / core::SecondsPerDay;
}

TDateTime FileLastWriteTimeUTC(const std::string &FileName) {
    struct stat st {};
    if (::stat(FileName.c_str(), &st) != 0)
        throw core::EFileError("cannot read the time of " + FileName);
    // File systems that cannot hold 1899 keep their earliest time instead; that time stands for the
    // "no date" stamp written for answers without Last-Modified.
    int64_t seconds = st.st_mtim.tv_sec;
    if (seconds <= INT32_MIN)
        seconds = NoDateUnixSeconds;
    return core::UnixEpochDateTime + (static_cast<double>(seconds) + st.st_mtim.tv_nsec / 1e9) / core::SecondsPerDay;
}

void SetFileLastWriteTimeUTC(const std::string &FileName, TDateTime Value) {
    const double seconds = (Value - core::UnixEpochDateTime) * core::SecondsPerDay;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(std::floor(seconds));
    times[1].tv_nsec = static_cast<long>(std::llround((seconds - std::floor(seconds)) * 1e9) % 1000000000);
    if (!std::isfinite(seconds) || ::utimensat(AT_FDCWD, FileName.c_str(), times, 0) != 0)
        throw core::EFileError("cannot set the time of " + FileName);
}

} // namespace net
