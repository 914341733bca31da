// Download routines: HEAD, GET into a stream or a string, resumable and conditional downloads to files.
//
// Local files are never left half-written: a new copy is written to a temporary file beside the
// target, stamped, and renamed over it. A resumed download appends only when the server answers 206
// for the requested offset; a whole answer (200) replaces the file.
#include "core/loader_status.h"
#include "core/networking.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iconv.h>
#include <istream>
#include <ostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace net {
namespace {
constexpr size_t CopyBlockSize = 1024 * 1024;

bool IsSuccess(const THTTPResponse &Response) {
    return Response.StatusCode >= 200 && Response.StatusCode <= 299;
}

std::string ResolveTrackingID(const std::string &TrackingID, const std::string &URL) {
    return TrackingID.empty() ? DefaultTrackingID(URL) : TrackingID;
}

// Own headers, then the caller's, then the User-Agent.
THTTPHeaderList JoinHeaders(THTTPHeaderList Own, const THTTPHeaderList &Extra, const std::string &UserAgent) {
    Own.insert(Own.end(), Extra.begin(), Extra.end());
    const THTTPHeaderList agent = MakeUserAgentHeaders(UserAgent);
    Own.insert(Own.end(), agent.begin(), agent.end());
    return Own;
}

thread_local std::string LastFailure;

// One exchange on a tracked request; true when a whole answer arrived (any status). What went
// wrong is kept for LastExchangeFailure.
bool RunTracked(const std::string &Method, const std::string &URL, const std::string &TrackingID,
                const THTTPHeaderList &Headers, PZRK4HTTPRequestStatus PStatus,
                const std::function<bool(const char *, size_t)> &Sink, THTTPResponse &Response) {
    LastFailure.clear();
    TTrackedRequest request(TrackingID, URL, PStatus);
    if (!request) {
        LastFailure = "no request";
        return false;
    }
    bool whole = false;
    try {
        whole = request->HT->Execute(Method, URL, Headers, Sink, Response);
        if (!whole)
            LastFailure = request->HT->LastError.empty() ? "no answer" : request->HT->LastError;
    } catch (...) {
        LastFailure = "HTTP client failure";
    }
    if (whole && Response.StatusCode >= 400)
        LastFailure =
            "HTTP " + std::to_string(Response.StatusCode) + (Response.Reason.empty() ? "" : " " + Response.Reason);
    // Kept by host as well: a loader still waiting for its data names the host's last failure.
    NoteExchangeFailure(URL, LastFailure);
    return whole;
}

void WriteInBlocks(const std::string &Bytes, std::ostream &Stream) {
    for (size_t at = 0; at < Bytes.size() && Stream; at += CopyBlockSize)
        Stream.write(Bytes.data() + at, static_cast<std::streamsize>(std::min(CopyBlockSize, Bytes.size() - at)));
}

bool ReadWholeFile(const std::string &FileName, std::string &Bytes) {
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    Bytes = std::move(buffer).str();
    return !in.bad();
}

std::string DecodeCharset(const std::string &Bytes, const std::string &Charset) {
    if (Charset.empty() || Charset == "utf-8" || Charset == "utf8" || Bytes.empty())
        return Bytes;
    iconv_t cd = iconv_open("UTF-8", Charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return Bytes; // unknown charset: taken as UTF-8
    std::string out(Bytes.size() * 4 + 16, '\0');
    char *in = const_cast<char *>(Bytes.data());
    size_t inLeft = Bytes.size();
    char *outPtr = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1))
        return Bytes;
    out.resize(out.size() - outLeft);
    return out;
}

// A temporary file beside Target that receives a new copy and then replaces Target.
class TReplacementFile {
public:
    explicit TReplacementFile(std::string TargetName) : Target(std::move(TargetName)) {}
    ~TReplacementFile() {
        if (Fd >= 0)
            ::close(Fd);
        if (!TempName.empty())
            ::unlink(TempName.c_str());
    }
    TReplacementFile(const TReplacementFile &) = delete;
    TReplacementFile &operator=(const TReplacementFile &) = delete;

    // False (and Error set) when the file cannot be created or written.
    bool Write(const char *Data, size_t Size) {
        if (!Open())
            return false;
        while (Size > 0) {
            const ssize_t n = ::write(Fd, Data, std::min(Size, CopyBlockSize));
            if (n <= 0) {
                Error = "cannot write " + TempName;
                return false;
            }
            Data += n;
            Size -= static_cast<size_t>(n);
            Written += n;
        }
        return true;
    }

    // Closes the copy, stamps it and renames it over the target; throws when any step fails.
    void Commit(std::optional<TDateTime> Stamp) {
        if (!Open())
            throw core::EFileError(Error);
        const int fd = Fd;
        Fd = -1;
        if (::close(fd) != 0)
            throw core::EFileError("cannot write " + TempName);
        if (Stamp)
            SetFileLastWriteTimeUTC(TempName, *Stamp);
        if (::rename(TempName.c_str(), Target.c_str()) != 0)
            throw core::EFileError("cannot replace " + Target);
        TempName.clear();
    }

    int64_t Written = 0;
    std::string Error;

private:
    bool Open() {
        if (Fd >= 0)
            return true;
        if (!Error.empty())
            return false;
        std::string pattern = Target + ".part.XXXXXX";
        Fd = ::mkstemp(pattern.data());
        if (Fd < 0) {
            Error = "cannot create " + Target;
            return false;
        }
        TempName = pattern;
        ::fchmod(Fd, 0644);
        return true;
    }

    std::string Target;
    std::string TempName;
    int Fd = -1;
};

int64_t LocalFileSize(const std::string &FileName) {
    std::error_code ec;
    if (!fs::is_regular_file(FileName, ec))
        return -1;
    const auto size = fs::file_size(FileName, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

void RemoveFileOrThrow(const std::string &FileName) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(FileName, ec)) && !fs::remove(FileName, ec))
        throw core::EFileError("cannot delete " + FileName);
}

// First byte offset named by a "Content-Range: bytes first-last/length" header; -1 when none.
int64_t ContentRangeStart(const THTTPResponse &Response) {
    const std::string value = Response.HeaderValue("Content-Range");
    const size_t digits = value.find_first_of("0123456789");
    if (value.rfind("bytes", 0) != 0 || digits == std::string::npos)
        return -1;
    return std::atoll(value.c_str() + digits);
}
} // namespace
} // namespace net

void HTTPHead(const std::string &URL, const std::string &TrackingID, const THTTPHeaderList &Headers,
              const std::string &UserAgent, PZRK4HTTPRequestStatus PStatus,
              std::optional<net::THTTPResponse> &Response) {
    Response.reset();
    const std::string id = TrackingID.empty() ? net::DefaultTrackingID(URL) + "_HEAD" : TrackingID;
    net::THTTPResponse answer;
    if (net::RunTracked(
            "HEAD", URL, id, net::JoinHeaders({}, Headers, UserAgent), PStatus,
            [](const char *, size_t) { return true; }, answer))
        Response = std::move(answer);
}

bool HTTPGetToStream(const std::string &URL, std::ostream &Stream, const THTTPHeaderList &Headers,
                     std::optional<net::THTTPResponse> &Response, const std::string &TrackingID,
                     const std::string &UserAgent, PZRK4HTTPRequestStatus PStatus, bool UseTempStream) {
    Response.reset();
    const std::string id = net::ResolveTrackingID(TrackingID, URL);
    const THTTPHeaderList headers = net::JoinHeaders({}, Headers, UserAgent);
    net::THTTPResponse answer;
    std::string temp;
    const auto sink = [&](const char *data, size_t size) {
        if (UseTempStream) {
            temp.append(data, size);
            return true;
        }
        Stream.write(data, static_cast<std::streamsize>(size));
        return static_cast<bool>(Stream);
    };
    if (!net::RunTracked("GET", URL, id, headers, PStatus, sink, answer))
        return false;
    const bool ok = net::IsSuccess(answer);
    if (ok && UseTempStream && !temp.empty())
        net::WriteInBlocks(temp, Stream);
    Response = std::move(answer);
    return ok;
}

bool DownloadToStream(const std::string &URL, std::ostream &Stream, const THTTPHeaderList &Headers,
                      const std::string &TrackingID, const std::string &UserAgent, PZRK4HTTPRequestStatus PStatus,
                      bool UseTempStream) {
    std::optional<net::THTTPResponse> response;
    return HTTPGetToStream(URL, Stream, Headers, response, TrackingID, UserAgent, PStatus, UseTempStream);
}

std::string DownloadToString(const std::string &URL, const std::string &TrackingID, const THTTPHeaderList &Headers,
                             const std::string &UserAgent, PZRK4HTTPRequestStatus PStatus) {
    const std::string id = net::ResolveTrackingID(TrackingID, URL);
    net::THTTPResponse answer;
    std::string body;
    if (!net::RunTracked(
            "GET", URL, id, net::JoinHeaders({}, Headers, UserAgent), PStatus,
            [&](const char *data, size_t size) {
                body.append(data, size);
                return true;
            },
            answer))
        return {};
    return net::DecodeCharset(body, answer.Charset());
}

bool DownloadFileResumable(const std::string &URL, const std::string &FileName, const std::string &TrackingID,
                           bool Resume, const std::string &UserAgent, PZRK4HTTPRequestStatus PStatus) {
    THTTPHeaderList own{{"Cache-Control", "no-cache"}};
    const int64_t existing = Resume ? net::LocalFileSize(FileName) : -1;
    if (existing >= 0) {
        own.emplace_back("Range", "bytes=" + std::to_string(existing) + "-");
        std::ofstream probe(FileName, std::ios::binary | std::ios::app);
        if (!probe)
            throw core::EFileError("cannot open " + FileName);
    } else {
        net::RemoveFileOrThrow(FileName);
        // The new copy is written beside the name and renamed over it once whole, so nothing stands
        // under the name meanwhile (a program ended now leaves no empty or cut file there); a folder
        // it cannot be made in fails now, as the file itself would.
        const std::string folder = fs::path(FileName).parent_path().string();
        if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
            throw core::EFileError("cannot create " + FileName);
    }

    std::ostringstream body;
    std::optional<net::THTTPResponse> response;
    const bool ok =
        HTTPGetToStream(URL, body, own, response, TrackingID, UserAgent, PStatus, false) && !body.view().empty();
    // 206 continues the local bytes; any other success carries the whole file.
    const bool append = ok && existing >= 0 && response->StatusCode == 206;
    if (!ok || (append && net::ContentRangeStart(*response) != existing)) {
        net::RemoveFileOrThrow(FileName);
        return false;
    }
    if (append) {
        std::ofstream out(FileName, std::ios::binary | std::ios::app);
        net::WriteInBlocks(body.str(), out);
        if (!out.flush())
            throw core::EFileError("cannot write " + FileName);
    } else {
        net::TReplacementFile file(FileName);
        const std::string bytes = std::move(body).str();
        if (!file.Write(bytes.data(), bytes.size()))
            throw core::EFileError(file.Error);
        file.Commit(std::nullopt);
    }
    return true;
}

namespace net {
namespace {
// The conditional download. The body of a successful answer streams into the replacement file; Stream
// (may be null) then receives the new copy, or the cached one on failure when KeepCachedOnFailure.
bool ConditionalDownload(const std::string &URL, const std::string &FileName, std::iostream *Stream,
                         const std::string &TrackingID, const THTTPHeaderList &ExtraHeaders, bool KeepCachedOnFailure,
                         const std::string &UserAgent) {
    const int64_t size = LocalFileSize(FileName);
    THTTPHeaderList own{{"Cache-Control", "no-cache"}};
    // The copy carries the server's Last-Modified of its version, and the server compares its own
    // times: the date goes as it is, so an edit made within seconds of that version still comes.
    if (size > 0)
        own.emplace_back("If-Modified-Since", FormatHTTPDate(FileLastWriteTimeUTC(FileName)));

    TReplacementFile file(FileName);
    THTTPResponse answer;
    // The header callback fills answer before the body arrives, so the sink knows the status.
    const auto sink = [&](const char *data, size_t count) { return !IsSuccess(answer) || file.Write(data, count); };
    const bool exchanged = RunTracked("GET", URL, ResolveTrackingID(TrackingID, URL),
                                      JoinHeaders(std::move(own), ExtraHeaders, UserAgent), nullptr, sink, answer);
    if (!file.Error.empty())
        throw core::EFileError(file.Error);

    bool result = false;
    std::string bytes;
    bool haveBytes = false;
    if (exchanged && IsSuccess(answer)) {
        result = file.Written > 0;
        // The copy carries the server's Last-Modified; without one (or one that does not parse) it keeps
        // the time it was written, which is when it was received.
        file.Commit(ParseHTTPDate(answer.HeaderValue("Last-Modified")));
        haveBytes = Stream != nullptr && ReadWholeFile(FileName, bytes);
    } else if (Stream != nullptr && KeepCachedOnFailure && size >= 0) {
        haveBytes = ReadWholeFile(FileName, bytes);
    }
    if (Stream != nullptr) {
        if (haveBytes)
            WriteInBlocks(bytes, *Stream);
        Stream->clear();
        Stream->seekg(0);
        Stream->seekp(0);
    }
    return result;
}
} // namespace

std::string LastExchangeFailure() {
    return LastFailure;
}
} // namespace net

bool DownloadIfModifiedToStream(const std::string &URL, const std::string &FileName, std::iostream *Stream,
                                const std::string &TrackingID, const THTTPHeaderList &ExtraHeaders,
                                bool KeepCachedOnFailure, const std::string &UserAgent) {
    if (Stream == nullptr)
        return false;
    return net::ConditionalDownload(URL, FileName, Stream, TrackingID, ExtraHeaders, KeepCachedOnFailure, UserAgent);
}

bool DownloadFileIfModified(const std::string &URL, const std::string &FileName, const std::string &TrackingID,
                            const THTTPHeaderList &ExtraHeaders, const std::string &UserAgent) {
    // Nobody reads the stream of this form, so the cached copy is not loaded into memory.
    return net::ConditionalDownload(URL, FileName, nullptr, TrackingID, ExtraHeaders, true, UserAgent);
}

bool DownloadStringIfModified(const std::string &URL, const std::string &FileName, std::string &Text,
                              const std::string &TrackingID, const THTTPHeaderList &ExtraHeaders,
                              const std::string &UserAgent) {
    Text.clear();
    std::stringstream stream;
    const bool result = DownloadIfModifiedToStream(URL, FileName, &stream, TrackingID, ExtraHeaders, true, UserAgent);
    Text = std::move(stream).str();
    return result;
}

void DownloadAndUnzip(const std::string &URL, const std::string &FileName) {
    DownloadFileIfModified(URL, FileName, "Zip_" + fs::path(FileName).stem().string(), {}, "");
    // The archive is extracted whenever it is present, also when nothing new came.
    UnzipInPlace(FileName, "");
}

std::string FormatHTTPDate(TDateTime Value) {
    // Whole days since 1899-12-30 and the time of day (its magnitude, as for dates before that day).
    if (!std::isfinite(Value) || Value < -693593.0 || Value >= 2958466.0)
        return {};
    int64_t days = static_cast<int64_t>(std::trunc(Value));
    int64_t ms = std::llround(std::fabs(Value - static_cast<double>(days)) * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        days += 1;
    }
    // Civil date from days since 1970-01-01.
    const int64_t z = days - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 1 || year > 9999)
        return {};
    static const char *const DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // 1899-12-30 was a Saturday.
    const int64_t weekday = ((days % 7) + 7 + 6) % 7;
    const int64_t seconds = ms / 1000;
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DayNames[weekday], static_cast<int>(day),
                  MonthNames[month - 1], static_cast<int>(year), static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}
