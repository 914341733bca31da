// Hourly warning files "warnings_yyyymmdd_hh.txt": where they come from, where they are kept, and the
// products they hold.
#include "hazards/nws_products.h"

#include "core/networking.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace nws {

namespace {

std::mutex settingsLock;
TWarningSourceSettings settings;

TWarningServices MakeDefaultServices() {
    TWarningServices s;
    s.nowUTC = [] { return ::NowUTC(); };
    s.dataFolder = [] { return DataFolder; };
    s.downloadFileIfModified = [](const std::string &url, const std::string &path, const std::string &label) {
        return ::DownloadFileIfModified(url, path, label);
    };
    return s;
}

// Scheme and host of the static data host; secure transfer unless the setting names a scheme.
std::string StaticHostBase(const std::string &host) {
    std::string base = host.find("://") == std::string::npos ? "https://" + host : host;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

bool IsBlank(std::string_view piece) {
    return std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}
bool IsUpperOrDigit(char c) {
    return IsUpper(c) || IsDigitChar(c);
}

// "TTAAii CCCC DDHHMM", optionally followed by a BBB group ("WFUS53 KDMX 192054", "WWUS53 KOAX 262243 CCA").
bool IsWMOHeadingLine(std::string_view line) {
    if (line.size() < 18 || (line.size() > 18 && (line.size() != 22 || line[18] != ' ')))
        return false;
    for (size_t k = 0; k < 18; ++k) {
        const char c = line[k];
        const bool fits = k < 4               ? IsUpper(c)
                          : k < 6             ? IsDigitChar(c)
                          : k == 6 || k == 11 ? c == ' '
                          : k < 11            ? IsUpperOrDigit(c)
                                              : IsDigitChar(c);
        if (!fits)
            return false;
    }
    return line.size() == 18 || std::all_of(line.begin() + 19, line.end(), IsUpper);
}

// The AWIPS identifier: product category and location, four to six letters and digits ("TORDMX").
bool IsAWIPSIdentifierLine(std::string_view line) {
    return line.size() >= 4 && line.size() <= 6 && std::all_of(line.begin(), line.end(), IsUpperOrDigit);
}

// The line of a transmitted product's sequence number before its heading ("281").
bool IsSequenceNumberLine(std::string_view line) {
    return !line.empty() && line.size() <= 5 && std::all_of(line.begin(), line.end(), IsDigitChar);
}

std::string_view NextNonBlankLine(const std::string &text, size_t from) {
    while (from < text.size()) {
        const size_t begin = from + 1;
        const size_t end = std::min(text.find('\n', begin), text.size());
        const std::string_view line = TrimView(std::string_view(text).substr(begin, end - begin));
        if (!line.empty())
            return line;
        from = end;
    }
    return {};
}

// Where a product whose heading line starts at `heading` begins: at a sequence number line before the
// heading (blank lines between allowed) that follows the previous product's first content line.
size_t SequenceLineBefore(const std::string &text, size_t heading, size_t contentFrom) {
    size_t end = heading; // a line start: the line before it ends with the line feed at end - 1
    while (end > contentFrom) {
        const size_t feed = end - 1;
        const size_t previous = feed == 0 ? std::string::npos : text.rfind('\n', feed - 1);
        const size_t lineStart = previous == std::string::npos ? 0 : previous + 1;
        if (lineStart <= contentFrom)
            return heading;
        const std::string_view line = TrimView(std::string_view(text).substr(lineStart, feed - lineStart));
        if (IsSequenceNumberLine(line))
            return lineStart;
        if (!line.empty())
            return heading;
        end = lineStart;
    }
    return heading;
}

} // namespace

TWarningServices &WarningServices() {
    static TWarningServices services = MakeDefaultServices();
    return services;
}

TDateTime WarningNowUTC() {
    const TWarningServices &s = WarningServices();
    return s.nowUTC ? s.nowUTC() : ::NowUTC();
}

TWarningSourceSettings GetWarningSourceSettings() {
    std::lock_guard<std::mutex> guard(settingsLock);
    return settings;
}

void SetWarningSourceSettings(const TWarningSourceSettings &value) {
    std::lock_guard<std::mutex> guard(settingsLock);
    settings = value;
}

std::string WarningFileName(TDateTime hour) {
    const core::TDateTimeParts p = core::DecodeDateTime(hour);
    char buf[64];
    std::snprintf(buf, sizeof buf, "warnings_%04d%02d%02d_%02d.txt", p.Year, p.Month, p.Day, p.Hour);
    return buf;
}

std::string DecodeTextFileBytes(const std::string &bytes) {
    auto has = [&](std::string_view bom) { return bytes.compare(0, bom.size(), bom) == 0; };
    if (has("\xEF\xBB\xBF"))
        return bytes.substr(3);
    const bool le = has("\xFF\xFE"), be = has("\xFE\xFF");
    if (!le && !be)
        return bytes;
    // UTF-16: characters past 8 bits become "?".
    std::string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const unsigned lo = static_cast<unsigned char>(bytes[le ? i : i + 1]);
        const unsigned hi = static_cast<unsigned char>(bytes[le ? i + 1 : i]);
        out += hi == 0 ? static_cast<char>(lo) : '?';
    }
    return out;
}

std::vector<std::string> SplitWarningFileText(const std::string &text) {
    std::vector<std::string> pieces;
    const bool framed = text.find('\x01') != std::string::npos;
    size_t start = 0;
    // Where the piece's first line that is more than a sequence number begins (npos: none yet).
    size_t contentFrom = std::string::npos;
    auto take = [&](size_t end, size_t next) {
        const std::string_view piece = std::string_view(text).substr(start, end - start);
        if (!IsBlank(piece))
            pieces.emplace_back(piece);
        start = next;
        contentFrom = std::string::npos;
    };
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '\x01') {
            take(i, i + 1);
            i = start;
            continue;
        }
        // Products one after another without framing: a new product begins at its WMO heading line
        // followed by its AWIPS identifier line (and at the sequence number line before them).
        if (!framed && (i == 0 || text[i - 1] == '\n')) {
            const size_t lineEnd = std::min(text.find('\n', i), text.size());
            const std::string_view line = TrimView(std::string_view(text).substr(i, lineEnd - i));
            if (contentFrom != std::string::npos && contentFrom < i && IsWMOHeadingLine(line) &&
                IsAWIPSIdentifierLine(NextNonBlankLine(text, lineEnd))) {
                const size_t from = SequenceLineBefore(text, i, contentFrom);
                take(from, from);
                continue;
            }
            if (contentFrom == std::string::npos && !line.empty() && !IsSequenceNumberLine(line))
                contentFrom = i;
        }
        // "####" ending its line (CRs before the line feed allowed).
        if (text.compare(i, 4, "####") == 0) {
            size_t k = i + 4;
            while (k < text.size() && text[k] == '\r')
                ++k;
            if (k < text.size() && text[k] == '\n') {
                take(i, k + 1);
                i = start;
                continue;
            }
        }
        ++i;
    }
    take(text.size(), text.size());
    return pieces;
}

bool FramedWarningFile(const std::string &text) {
    return text.find('\x03') != std::string::npos;
}

bool ParseWarningFilePiece(const std::string &piece, bool framed, TNWSTextAdvisoryCommands &product) {
    if (!product.Parse(piece))
        return false;
    // The bulletins of a framed file end with ETX: one without it was cut by the transfer, also where its
    // text shows no cut (right after the "$$" of a segment).
    if (framed && piece.find('\x03') == std::string::npos)
        product.complete = false;
    return true;
}

std::vector<TNWSTextAdvisoryCommands> ParseWarningFileText(const std::string &text) {
    std::vector<TNWSTextAdvisoryCommands> products;
    const bool framed = FramedWarningFile(text);
    for (const std::string &piece : SplitWarningFileText(text)) {
        TNWSTextAdvisoryCommands product;
        if (ParseWarningFilePiece(piece, framed, product))
            products.push_back(std::move(product));
    }
    std::stable_sort(products.begin(), products.end(),
                     [](const TNWSTextAdvisoryCommands &a, const TNWSTextAdvisoryCommands &b) {
                         return a.msgTimeStamp < b.msgTimeStamp;
                     });
    return products;
}

} // namespace nws

void TNWSTextAdvisoryFile::Create(TDateTime hour) {
    fTime = hour;
    parsedFileSize = 0;
    lastDownload = 0;
    FillPaths();
}

void TNWSTextAdvisoryFile::FillPaths() {
    nws::TWarningSourceSettings s = nws::GetWarningSourceSettings();
    const std::string host = nws::StaticHostBase(s.staticDataHost);
    std::string base = host + "/warnings_nwws/";
    if (s.dataSourceMode == 1) {
        base = host + "/warnings/";
    } else if (s.dataSourceMode == 2 && (s.dataSourceServerOverride.find("http://") != std::string::npos ||
                                         s.dataSourceServerOverride.find("https://") != std::string::npos)) {
        if (s.dataSourceServerOverride.back() != '/') {
            s.dataSourceServerOverride += '/';
            nws::SetWarningSourceSettings(s);
        }
        base = s.dataSourceServerOverride;
    }
    const std::string name = nws::WarningFileName(fTime);
    remotePath = base + name;
    const nws::TWarningServices &services = nws::WarningServices();
    localPath = (services.dataFolder ? services.dataFolder() : std::string()) + "Text/" + name;
}

bool TNWSTextAdvisoryFile::Update() {
    const TDateTime now = nws::WarningNowUTC();
    if (lastDownload != 0 && now - lastDownload < 30 * nws::kSecond)
        return false;
    lastDownload = now;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(localPath).parent_path(), ec);
    const nws::TWarningServices &services = nws::WarningServices();
    lastFailure.clear();
    try {
        if (services.downloadFileIfModified)
            services.downloadFileIfModified(remotePath, localPath,
                                            "SevereWarnings_Hour" + std::to_string(core::DecodeDateTime(fTime).Hour));
        lastFailure = net::LastExchangeFailure();
    } catch (const core::EFileError &e) {
        // The local copy could not be replaced: it stays as it was.
        lastFailure = e.what();
    }
    const auto size = std::filesystem::file_size(localPath, ec);
    return !ec && size > 0 && static_cast<int64_t>(size) != parsedFileSize;
}

void TNWSTextAdvisoryFile::Parse() {
    Tokens.clear();
    std::error_code ec;
    const auto size = std::filesystem::file_size(localPath, ec);
    parsedFileSize = ec ? 0 : static_cast<int64_t>(size);
    if (parsedFileSize == 0)
        return;
    std::ifstream in(localPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    Tokens = nws::ParseWarningFileText(nws::DecodeTextFileBytes(bytes.str()));
}
