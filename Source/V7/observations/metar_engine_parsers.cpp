// Splitting downloaded bulletins into report texts, and the record and text parser threads that decode
// the reports and file them in the hour files.
#include "observations/metar_engine.h"

#include "core/basic_products.h"

#include <chrono>
#include <filesystem>
#include <map>

namespace {

// The one record parser; replaced under its lock.
std::mutex recordParserLock;
std::unique_ptr<TMETARRecordParser> recordParser;

// Text parsers, used in turn.
std::mutex textSlotsLock;
std::array<std::unique_ptr<TMETARTextParser>, metar::TextParserSlotCount> METARTextParserSlots;
int textSlotCounter = 0;

std::atomic<int> runningTextParsers{0};
// Per bulletin number: why its last split found it not whole (absent when whole).
std::mutex damageLock;
std::map<int, std::string> bulletinDamage; // guarded by damageLock
// Per run: the first record parser has reset the open hour files, the parse log has been read.
std::atomic<bool> firstRecordParserStarted{false};
std::atomic<bool> parseLogLoaded{false};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view Trim(std::string_view s) {
    s = TrimLeft(s);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A continuation line joins its report with one blank, whatever its indentation.
void AppendContinuation(std::string &report, std::string_view line) {
    while (!report.empty() && IsBlank(report.back()))
        report.pop_back();
    report += ' ';
    report += TrimLeft(line);
}

// A decimal integer with an optional sign.
bool ParseDecimal(const std::string &text, int &value) {
    size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i >= text.size() || text.size() - i > 9)
        return false;
    int v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

// Holds the store's busy flag for a short piece of work.
template <class F> void WithStoreHeld(F &&work) {
    while (METARStoreBusy.exchange(true))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
        work();
    } catch (...) {
    }
    METARStoreBusy = false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Bulletin splitting

namespace metar {

std::vector<std::string> SplitBulletinText(std::string_view Text) {
    std::vector<std::string> reports;
    int s = 0;
    size_t pos = 0;
    while (pos < Text.size()) {
        size_t end = pos;
        while (end < Text.size() && Text[end] != '\r' && Text[end] != '\n')
            ++end;
        const std::string_view line = Text.substr(pos, end - pos);
        pos = end + 1;
        const size_t L = line.size();
        if (L >= 5) {
            const std::string_view head = line.substr(0, 4);
            if (head == "####") {
                s = 0;
            } else if (head == "META" || head == "SPEC") {
                s = 1;
            } else if (s > 0) {
                if (line[0] == ' ' && !reports.empty()) {
                    AppendContinuation(reports.back(), line);
                } else if (Trim(line.substr(0, 5)).size() == 4) {
                    reports.emplace_back(line);
                    s = 2;
                }
            }
            // The text after the keyword METAR or SPECI and its blank.
            if (s == 1 && L > 6) {
                reports.emplace_back(line.substr(6));
                s = 2;
            }
        } else if (L == 4 && s == 2 && line[0] == ' ' && !reports.empty()) {
            AppendContinuation(reports.back(), line);
        }
    }
    reports.emplace_back("!");
    return reports;
}

std::string BulletinDamage(std::string_view Text) {
    const size_t last = Text.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos)
        return "the bulletin is empty";
    if (Text[last] == '\x03')
        return {};
    const bool framed = Text.find('\x01') != std::string_view::npos;
    if (Text[last] == '=')
        return framed ? "the bulletin is cut off after a report, before its ETX" : std::string();
    return "the bulletin is cut off before the end of its last report";
}

std::string BulletinDamageNoted(int Number) {
    std::lock_guard guard(damageLock);
    const auto it = bulletinDamage.find(Number);
    return it == bulletinDamage.end() ? std::string() : it->second;
}

int RunningTextParsers() {
    return runningTextParsers.load();
}

TMETARTextParser *TextParserInSlot(int Slot) {
    std::lock_guard guard(textSlotsLock);
    return Slot >= 0 && Slot < TextParserSlotCount ? METARTextParserSlots[Slot].get() : nullptr;
}

bool WaitForMETARParsers(uint32_t TimeoutMs) {
    auto allFinished = [] {
        {
            std::lock_guard guard(recordParserLock);
            if (recordParser && !recordParser->ThreadFinished)
                return false;
        }
        std::lock_guard guard(textSlotsLock);
        for (const auto &parser : METARTextParserSlots)
            if (parser && !parser->ThreadFinished)
                return false;
        return true;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!allFinished()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void FreeMETARParsers() {
    {
        std::lock_guard guard(recordParserLock);
        recordParser.reset();
    }
    {
        std::lock_guard guard(textSlotsLock);
        for (auto &parser : METARTextParserSlots)
            parser.reset();
        textSlotCounter = 0;
    }
    firstRecordParserStarted = false;
    parseLogLoaded = false;
    std::lock_guard guard(damageLock);
    bulletinDamage.clear();
}

} // namespace metar

// ---------------------------------------------------------------------------------------------
// Parser threads

TMETARParser::TMETARParser() = default;

TMETARParser::~TMETARParser() {
    WaitFor();
    std::lock_guard guard(QLock);
    Queue.clear();
}

bool TMETARParser::PushString(const std::string &pString) {
    return PushStrings({&pString, 1});
}

bool TMETARParser::PushStrings(std::span<const std::string> pStrArr) {
    std::lock_guard guard(QLock);
    if (closed_)
        return false;
    Queue.insert(Queue.end(), pStrArr.begin(), pStrArr.end());
    return true;
}

std::string TMETARParser::PopString() {
    std::lock_guard guard(QLock);
    // Finding the queue empty and refusing further pushes is one step, so nothing pushed in between
    // is left in a queue nobody reads.
    if (Queue.empty()) {
        closed_ = true;
        return {};
    }
    std::string head = std::move(Queue.front());
    Queue.pop_front();
    return head;
}

void TMETARParser::CloseQueue() {
    std::lock_guard guard(QLock);
    closed_ = true;
    Queue.clear();
}

bool TMETARParser::Accepting() {
    std::lock_guard guard(QLock);
    return !closed_;
}

void TMETARParser::Start() {
    if (!thread_.joinable())
        thread_ = std::thread([this] { Execute(); });
}

void TMETARParser::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void TMETARRecordParser::Execute() {
    try {
        if (!firstRecordParserStarted.exchange(true))
            WithStoreHeld([] { METAROpenHourFiles.CloseAll(); });
        if (!parseLogLoaded.exchange(true))
            LoadMETARParserLog();
        for (;;) {
            const std::string entry = PopString();
            if (entry.empty())
                break;
            int n = 0;
            if (!ParseDecimal(entry, n))
                break; // the rest of the queue goes with it
            if (n < 0 || n >= metar::BulletinCount)
                continue;
            const TDateTime now = core::ProductClock.NowLocal();
            if (METARParseTimes[n] != 0 && now - METARParseTimes[n] <= 1.0)
                continue;
            if (SplitMETARBulletin(n))
                METARParseTimes[n] = now;
        }
    } catch (...) {
    }
    CloseQueue();
    try {
        SaveMETARParserLog();
    } catch (...) {
    }
    ThreadFinished = true;
}

void TMETARTextParser::Execute() {
    Reports.clear();
    const TDateTime parseStart = core::ProductClock.NowUTC();
    ++runningTextParsers;
    auto flush = [&] {
        try {
            FlushMETARReports(Reports, parseStart);
        } catch (...) {
            Reports.clear(); // a failed flush drops its reports; the parser goes on
        }
    };
    for (;;) {
        const std::string text = PopString();
        if (text.empty())
            break;
        if (text.size() > 23)
            DecodeMETARReport(text, Reports, parseStart);
        else if (text == "!")
            flush();
    }
    CloseQueue();
    flush();
    // The last parser to finish closes the hour files; one started meanwhile keeps them.
    if (--runningTextParsers == 0)
        WithStoreHeld([] {
            if (runningTextParsers == 0)
                METAROpenHourFiles.CloseAll();
        });
    ThreadFinished = true;
}

// ---------------------------------------------------------------------------------------------
// Hand-offs

namespace {

void StartRecordParserLocked(int Number) {
    recordParser.reset(); // waits for the old thread to end
    recordParser = std::make_unique<TMETARRecordParser>();
    recordParser->PushString(std::to_string(Number));
    recordParser->Start();
}

} // namespace

void StartMETARRecordParser(int Number) {
    std::lock_guard guard(recordParserLock);
    StartRecordParserLocked(Number);
}

void QueueMETARFile(int Number) {
    std::lock_guard guard(recordParserLock);
    if (recordParser && recordParser->PushString(std::to_string(Number)))
        return;
    StartRecordParserLocked(Number);
}

bool SplitMETARBulletin(int Number) {
    const std::string path = metar::BulletinFileName(Number);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) || !IsFileUnlocked(path))
        return false;
    std::string bytes;
    if (!core::ReadFileBytes(path, bytes))
        return false;
    // A copy that is not whole files none of its reports and is not counted as split: it goes, so that
    // the loader fetches it again (a copy on disk is not asked for again that day), and the reports of
    // the whole copy are filed then. Those filed before stay shown meanwhile.
    std::string damage = metar::BulletinDamage(bytes);
    {
        std::lock_guard guard(damageLock);
        if (damage.empty())
            bulletinDamage.erase(Number);
        else
            bulletinDamage[Number] = damage;
    }
    if (!damage.empty()) {
        std::filesystem::remove(path, ec);
        return false;
    }
    const std::vector<std::string> reports = metar::SplitBulletinText(bytes);
    if (reports.size() > 1)
        StartMETARTextParser(reports);
    return true;
}

void StartMETARTextParser(std::span<const std::string> Reports) {
    std::lock_guard guard(textSlotsLock);
    std::unique_ptr<TMETARTextParser> &slot = METARTextParserSlots[textSlotCounter];
    textSlotCounter = (textSlotCounter + 1) % metar::TextParserSlotCount;
    if (slot && slot->PushStrings(Reports))
        return;
    slot.reset(); // a parser that stopped taking work is ending: wait for it
    slot = std::make_unique<TMETARTextParser>();
    slot->PushStrings(Reports);
    slot->Start();
}
