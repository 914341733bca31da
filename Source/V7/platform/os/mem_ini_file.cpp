/*
 * Holds an INI file as an ordered list of sections and pairs, with hash maps from folded names to
 * positions so that lookups ignore ASCII case. Text enters through SetText, from the constructor
 * or a caller. Typed reads go through `find` and the Parse functions, while typed writes format
 * their value and end in WriteString. The maps hold positions rather than pointers, so each
 * insertion or removal must keep list and map in step. UpdateFile turns memory back into text and
 * replaces the file, counted in a process-wide record that HoldIniFileWrites uses to stop further
 * writes.
 */
#include "platform/os/mem_ini_file.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hands out the stored hook by reference, so SetIniUpdateFileHook can assign through it and
// UpdateFile can test it. The static is built on first use, so no initialization order matters.
std::function<void(const std::string &)> &updateFileHook() {
    static std::function<void(const std::string &)> hook;
    return hook;
}

// The UpdateFile calls under way, and whether a process about to end holds them off. Never freed:
// exit handlers must not take it away.
struct IniWrites {
    // Guards `running` and `held`. Both must be read and changed under it, or a write could start
    // between the hold and the check for writes under way.
    std::mutex lock;
    // Serves two waits: writers waiting for `held` to be false, and HoldIniFileWrites waiting for
    // `running` to reach zero.
    std::condition_variable changed;
    int running = 0;
    // Set by HoldIniFileWrites and not cleared again, so a hold lasts until the process ends.
    bool held = false;
};

IniWrites &iniWrites() {
    static auto *writes = new IniWrites;
    return *writes;
}

// Counts one UpdateFile for its length; waits while the writes are held off.
class IniWriteScope {
public:
    IniWriteScope() {
        IniWrites &w = iniWrites();
        std::unique_lock guard(w.lock);
        // The predicate is tested under the lock and `running` rises before the lock is released,
        // so a hold sees this write in the count or stops it here.
        w.changed.wait(guard, [&w] { return !w.held; });
        ++w.running;
    }
    ~IniWriteScope() {
        IniWrites &w = iniWrites();
        {
            std::lock_guard guard(w.lock);
            --w.running;
        }
        // Wakes all waiters, since held-off writers share this variable with HoldIniFileWrites and
        // a single wake-up could go to one of them instead.
        w.changed.notify_all();
    }
    IniWriteScope(const IniWriteScope &) = delete;
    IniWriteScope &operator=(const IniWriteScope &) = delete;
};

// A fixed ASCII set, independent of the locale. Bytes of multi-byte UTF-8 characters do not match,
// so trimming cannot cut into one.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Builds the form in which names are stored in both index maps. Every lookup must fold its name
// the same way, or it misses the entry. Bytes outside A-Z pass through unchanged.
std::string fold(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Gives 0 to 15, or -1 for any other character, which callers must test before shifting the result
// into a value.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Days from 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    // Rounds toward minus infinity: year -1 gives (-1 - 399) / 400 = -1, where plain division
    // would give 0 and make `yoe` negative.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year. January 1 has month number 10, so (153 * 10 + 2) / 5 + 1 -
    // 1 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date era
    // is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t &y, unsigned &m, unsigned &d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last day of an era, 146096, gives
    // (146096 - 100 + 4 - 1) / 365 = 399, so it stays in the era's last year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Turns the March-based month back: 0 to 9 become March to December, 10 and 11 become January
    // and February, for which the next line adds the year back.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Day 0 of the date-time scale is 1899-12-30.
const int64_t kDateTimeEpoch = daysFromCivil(1899, 12, 30);

// Reads an unsigned decimal run; false when there is none.
bool readNumber(std::string_view &s, unsigned &out, size_t maxDigits) {
    size_t n = 0;
    uint64_t v = 0;
    // Stops after `maxDigits` and leaves the rest in `s`, so an overlong number fails at the
    // caller's next separator: "123/" read with 2 digits leaves "3/". The callers ask for at most
    // 4 digits, so the value cannot overflow.
    while (n < s.size() && n < maxDigits && s[n] >= '0' && s[n] <= '9')
        v = v * 10 + static_cast<unsigned>(s[n++] - '0');
    if (n == 0)
        return false;
    out = static_cast<unsigned>(v);
    s.remove_prefix(n);
    return true;
}

// Consumes `c` only when it comes next and otherwise leaves `s` unchanged, so the date-time parser
// can use it for both required separators and optional parts.
bool eat(std::string_view &s, char c) {
    if (s.empty() || s.front() != c)
        return false;
    s.remove_prefix(1);
    return true;
}

// Loops because write may take only part of the data, and repeats a call that a signal
// interrupted. On false, part of the data may already be in the file.
bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

namespace platform::os {

std::optional<int32_t> ParseIniInteger(std::string_view text) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A lone sign or blank text is no number. After the sign is removed, a second one fails as a
    // non-digit further down.
    if (s.empty())
        return std::nullopt;
    if (s.front() == '$' || (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) {
        // Hexadecimal: up to 32 bits, taken as a two's-complement value ("$FFFFFFFF" is -1).
        s.remove_prefix(s.front() == '$' ? 1 : 2);
        if (s.empty() || s.size() > 8)
            return std::nullopt;
        uint32_t v = 0;
        for (char c : s) {
            const int d = hexDigit(c);
            if (d < 0)
                return std::nullopt;
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        const int32_t signedValue = static_cast<int32_t>(v);
        // Negates in unsigned arithmetic, where wrapping is defined: "-$10" gives -16, and
        // "-$80000000" gives INT32_MIN without signed overflow.
        return negative ? static_cast<int32_t>(0u - v) : signedValue;
    }
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
        // Checked after each digit, so a long run cannot overflow the 64-bit value. The limit is
        // one above INT32_MAX to let "-2147483648" through; the same digits without the minus fail
        // the range check below.
        if (v > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX || v < INT32_MIN)
        return std::nullopt;
    return static_cast<int32_t>(v);
}

std::optional<double> ParseIniFloat(std::string_view text) {
    std::string_view s = trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Only plain decimal forms: digits, one ".", an optional exponent (no "inf", "nan" or hex).
    if (s.empty() || !((s.front() >= '0' && s.front() <= '9') || s.front() == '.'))
        return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The whole text must be used, so "1.5x" is refused. A value out of range for a double sets
    // `ec` and is refused too.
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return negative ? -v : v;
}

std::optional<double> ParseIniDateTime(std::string_view text) {
    std::string_view s = trim(text);
    unsigned month = 0, day = 0, year = 0;
    if (!readNumber(s, month, 2) || !eat(s, '/') || !readNumber(s, day, 2) || !eat(s, '/') || !readNumber(s, year, 4))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || year < 1)
        return std::nullopt;
    static const unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table gives February 29 days, and the leap test then takes the 29th away in common
    // years: 2/29/2000 passes, 2/29/1900 does not.
    if (day > kMonthDays[month - 1] || (month == 2 && day == 29 && !leap))
        return std::nullopt;
    unsigned hour = 0, minute = 0, second = 0, milli = 0;
    s = trim(s);
    if (!s.empty()) {
        if (!readNumber(s, hour, 2) || !eat(s, ':') || !readNumber(s, minute, 2))
            return std::nullopt;
        if (eat(s, ':')) {
            if (!readNumber(s, second, 2))
                return std::nullopt;
            if (eat(s, '.') && !readNumber(s, milli, 3))
                return std::nullopt;
        }
        s = trim(s);
        if (!s.empty()) {
            const std::string marker = fold(s);
            if ((marker != "am" && marker != "pm") || hour < 1 || hour > 12)
                return std::nullopt;
            // The remainder turns 12 into 0 before the afternoon is added: "12 AM" is hour 0, "12
            // PM" is 12 and "3 PM" is 15. Without a marker the hour stays on the 24-hour clock.
            hour = hour % 12 + (marker == "pm" ? 12 : 0);
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
    }
    const double date = static_cast<double>(daysFromCivil(year, month, day) - kDateTimeEpoch);
    const double time = ((hour * 3600.0 + minute * 60.0 + second) * 1000.0 + milli) / 86400000.0;
    // Before day 0 the time of day counts away from zero, as the date-time scale defines it.
    return date < 0 ? date - time : date + time;
}

std::string FormatIniFloat(double value) {
    char buf[64];
    // The result has no terminating null, so its length comes from `r.ptr`. A non-finite value
    // becomes text such as "inf", which ParseIniFloat refuses, so reading it back gives the
    // caller's default.
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// Formats as a float without widening first: 0.1f gives "0.1", while the same value as a double
// would need "0.10000000149011612".
std::string FormatIniSingle(float value) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string FormatIniDateTime(double value) {
    // An infinity or NaN has no date, and converting it to an integer is undefined, so it is
    // written as day 0, "12/30/1899".
    if (!std::isfinite(value))
        value = 0;
    const double datePart = std::trunc(value);
    // Rounds to whole milliseconds first, so a fraction that falls just under a full second in
    // binary does not print the second before it. For 1.75 this gives 64800000, hence "12/31/1899
    // 6:00:00 PM".
    int64_t ms = std::llround(std::fabs(value - datePart) * 86400000.0);
    // A time within half a millisecond of midnight rounds up to a full day. It is held at the last
    // millisecond, because the date part is already fixed and hour 24 does not exist.
    if (ms >= 86400000)
        ms = 86399999;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(static_cast<int64_t>(datePart) + kDateTimeEpoch, y, m, d);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%u/%u/%04lld", m, d, static_cast<long long>(y));
    if (ms != 0) {
        const int64_t secs = ms / 1000;
        const int hour = static_cast<int>(secs / 3600);
        const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), " %d:%02d:%02d %s", hour12,
                           static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60), hour < 12 ? "AM" : "PM");
    }
    return std::string(buf, static_cast<size_t>(n));
}

bool HoldIniFileWrites(std::chrono::milliseconds limit) {
    IniWrites &w = iniWrites();
    std::unique_lock guard(w.lock);
    w.held = true;
    // The wait releases the lock, so running writes can finish and count themselves out. `held`
    // stays set even when the limit passes and the result is false.
    return w.changed.wait_for(guard, limit, [&w] { return w.running == 0; });
}

void SetIniUpdateFileHook(std::function<void(const std::string &)> hook) {
    updateFileHook() = std::move(hook);
}

} // namespace platform::os

TMemIniFile::TMemIniFile(std::string fileName) : fileName_(std::move(fileName)) {
    std::ifstream in(fileName_, std::ios::binary);
    if (!in)
        return;
    std::ostringstream content;
    content << in.rdbuf();
    SetText(content.str());
}

// The pointer leads into `sections_` and holds only until the object is next changed; the readers
// here copy or parse the text at once.
const std::string *TMemIniFile::find(std::string_view section, std::string_view key) const {
    const auto s = sectionIndex_.find(fold(section));
    if (s == sectionIndex_.end())
        return nullptr;
    const Section &sec = sections_[s->second];
    const auto k = sec.index.find(fold(key));
    return k == sec.index.end() ? nullptr : &sec.values[k->second].second;
}

TMemIniFile::Section &TMemIniFile::sectionFor(std::string_view section) {
    std::string folded = fold(section);
    const auto s = sectionIndex_.find(folded);
    if (s != sectionIndex_.end())
        return sections_[s->second];
    // The position is taken before the push, when the size equals the index the new section will
    // get. The returned reference is good only until another section is added or removed, since
    // the vector may move its elements.
    sectionIndex_.emplace(std::move(folded), sections_.size());
    sections_.push_back(Section{std::string(section), {}, {}});
    return sections_.back();
}

// Needed after a removal from `values`, because every later pair moves down by one and its stored
// position would point at the wrong pair.
void TMemIniFile::reindex(Section &s) {
    s.index.clear();
    for (size_t i = 0; i < s.values.size(); ++i)
        s.index.emplace(fold(s.values[i].first), i);
}

bool TMemIniFile::SectionExists(std::string_view section) const {
    return sectionIndex_.count(fold(section)) != 0;
}

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return find(section, key) != nullptr;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const Section &s : sections_)
        names.push_back(s.name);
    return names;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    for (const auto &kv : ReadSectionValues(section))
        keys.push_back(kv.first);
    return keys;
}

std::vector<std::pair<std::string, std::string>> TMemIniFile::ReadSectionValues(std::string_view section) const {
    const auto s = sectionIndex_.find(fold(section));
    return s == sectionIndex_.end() ? std::vector<std::pair<std::string, std::string>>{} : sections_[s->second].values;
}

// A key that is present with an empty value returns the empty string; the default is for a missing
// key only.
std::string TMemIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    const std::string *v = find(section, key);
    return v ? *v : std::string(def);
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    const std::string *v = find(section, key);
    if (!v)
        return def;
    return platform::os::ParseIniInteger(*v).value_or(def);
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Words such as "true" are not integers, so they give the default, carried through ReadInteger
    // as 1 or 0.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TMemIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
    const std::string *v = find(section, key);
    if (!v)
        return def;
    return platform::os::ParseIniFloat(*v).value_or(def);
}

double TMemIniFile::ReadDateTime(std::string_view section, std::string_view key, double def) const {
    const std::string *v = find(section, key);
    if (!v)
        return def;
    return platform::os::ParseIniDateTime(*v).value_or(def);
}

std::optional<std::vector<uint8_t>> TMemIniFile::ReadBinaryStream(std::string_view section,
                                                                  std::string_view key) const {
    const std::string *v = find(section, key);
    // An odd length cannot be whole bytes. An empty value passes and gives an empty vector,
    // distinct from the nullopt of a missing key.
    if (!v || v->size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes(v->size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hexDigit((*v)[2 * i]), lo = hexDigit((*v)[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return bytes;
}

void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // A value keeps no surrounding blanks or line breaks: the file could not give them back.
    std::string clean(trim(value));
    for (char &c : clean)
        if (c == '\r' || c == '\n')
            c = ' ';
    Section &s = sectionFor(section);
    std::string folded = fold(key);
    const auto k = s.index.find(folded);
    if (k != s.index.end()) {
        // Replaces only the value, so the key keeps its place and its first spelling.
        s.values[k->second].second = std::move(clean);
        return;
    }
    s.index.emplace(std::move(folded), s.values.size());
    s.values.emplace_back(std::string(key), std::move(clean));
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
    WriteString(section, key, std::to_string(value));
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TMemIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
    WriteString(section, key, platform::os::FormatIniFloat(value));
}

void TMemIniFile::WriteSingle(std::string_view section, std::string_view key, float value) {
    WriteString(section, key, platform::os::FormatIniSingle(value));
}

void TMemIniFile::WriteDateTime(std::string_view section, std::string_view key, double value) {
    WriteString(section, key, platform::os::FormatIniDateTime(value));
}

void TMemIniFile::WriteBinaryStream(std::string_view section, std::string_view key, const void *data, size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    const auto *p = static_cast<const uint8_t *>(data);
    std::string text(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        // High half first, as ReadBinaryStream expects: byte 0xAF becomes "AF". With size 0 `data`
        // is not read and the value is empty.
        text[2 * i] = kHex[p[i] >> 4];
        text[2 * i + 1] = kHex[p[i] & 15];
    }
    WriteString(section, key, text);
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
    const auto s = sectionIndex_.find(fold(section));
    if (s == sectionIndex_.end())
        return;
    Section &sec = sections_[s->second];
    const auto k = sec.index.find(fold(key));
    if (k == sec.index.end())
        return;
    sec.values.erase(sec.values.begin() + static_cast<ptrdiff_t>(k->second));
    // The section itself stays, even with no pairs left, and SectionExists still reports it.
    reindex(sec);
}

void TMemIniFile::EraseSection(std::string_view section) {
    const auto s = sectionIndex_.find(fold(section));
    if (s == sectionIndex_.end())
        return;
    sections_.erase(sections_.begin() + static_cast<ptrdiff_t>(s->second));
    // Later sections moved down by one, so the name map is rebuilt. The key maps inside the
    // sections hold positions in their own `values` and stay valid.
    sectionIndex_.clear();
    for (size_t i = 0; i < sections_.size(); ++i)
        sectionIndex_.emplace(fold(sections_[i].name), i);
}

void TMemIniFile::Clear() {
    sections_.clear();
    sectionIndex_.clear();
}

std::string TMemIniFile::GetText() const {
    std::string text;
    for (const Section &s : sections_) {
        text += '[';
        text += s.name;
        text += "]\n";
        for (const auto &[key, value] : s.values) {
            text += key;
            text += '=';
            text += value;
            text += '\n';
        }
        // The blank line only separates sections for a reader; SetText skips it.
        text += '\n';
    }
    return text;
}

void TMemIniFile::SetText(std::string_view text) {
    Clear();
    // A UTF-8 byte order mark would otherwise stand before the first "[" and keep that line from
    // being seen as a section header.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    Section *current = nullptr;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        // Trimming also removes the "\r" of Windows line ends. A last line without "\n" works too,
        // as `eol` is then npos and substr takes the rest.
        std::string_view line = trim(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // Blank and ";" lines are not stored, so GetText and UpdateFile do not give them back.
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // A section name that appears again continues the earlier section, as sectionFor
            // returns the existing one. `current` is replaced at each header, so it does not
            // outlive a move of the vector.
            current = &sectionFor(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // Splits at the first "=", so a value may itself contain the sign: "a=b=c" gives key "a"
        // and value "b=c".
        const size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos)
            continue; // text outside a section or without "=" is no entry
        const std::string_view key = trim(line.substr(0, eq));
        std::string folded = fold(key);
        if (current->index.count(folded))
            continue; // the first of repeated keys is the one read
        current->index.emplace(std::move(folded), current->values.size());
        current->values.emplace_back(std::string(key), std::string(trim(line.substr(eq + 1))));
    }
}

bool TMemIniFile::UpdateFile() const {
    if (fileName_.empty())
        return false;
    // Lives until the function returns, so the write counts as running through the rename and the
    // folder sync, on failure paths too.
    const IniWriteScope writing;
    const std::string text = GetText();
    std::string tempPath = fileName_ + ".tmp-XXXXXX";
    // The temporary file lies in the target's own folder, because rename cannot replace a file
    // across file systems.
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Keep the mode of the file being replaced; a new file is readable by all, writable by its owner.
    struct stat st {};
    const mode_t mode = ::stat(fileName_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // The sync must come before the rename; otherwise a crash could leave the new name on a file
    // whose data never reached the disk.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    // Close comes first in the expression so that the descriptor is released even after an earlier
    // failure. An error from close also counts as a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok && updateFileHook())
        updateFileHook()(tempPath);
    if (!ok || ::rename(tempPath.c_str(), fileName_.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return false;
    }
    // Make the rename itself durable.
    const size_t slash = fileName_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : fileName_.substr(0, slash));
    // By now the new file is in place, so failing to open or sync the folder does not change the
    // result.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}
