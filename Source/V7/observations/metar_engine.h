// METAR engine: the station table, the hourly report store, decoding of METAR and SPECI reports, and
// the threads that split downloaded bulletins into reports and file them.
//
// Files (all little-endian, in the data folder):
//   METARStations.dat           20-byte TMETARStation records; the file order is the plots' priority order
//   METAR/DDHHZ.metar           40-byte TMETARReport records of the clock hour DD HH (UTC), appended
//   METAR/METARParserLog.dat    751 doubles: local time of the last split of each bulletin number
//   METAR/sn.NNNN.txt           downloaded bulletins (collectives), NNNN 0000..0750
//
// Flow: the METAR loader hands bulletin numbers to QueueMETARFile; one record parser thread splits each
// bulletin into report texts (at most once a day per number) and hands them to one of four text parser
// threads, which decode them with DecodeMETARReport and file them with FlushMETARReports. The plot
// builder loads the hour files into the bucket sets with LoadMETARHourlyBuckets.
#pragma once

#include "core/byte_reader.h"
#include "core/globals.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace metar {

// A length-prefixed string of at most N characters as stored in records: one length byte, then N bytes.
template <size_t N> struct TShortString {
    uint8_t length = 0;
    std::array<char, N> chars{};

    std::string_view view() const { return {chars.data(), length <= N ? length : N}; }
    void assign(std::string_view text) {
        chars.fill(0);
        length = static_cast<uint8_t>(text.size() < N ? text.size() : N);
        for (size_t i = 0; i < length; ++i)
            chars[i] = text[i];
    }
    bool operator==(const TShortString &) const = default;
};

// The record form of a short string: the length byte, then all N character bytes.
template <size_t N> void ReadShortString(TByteReader &r, TShortString<N> &s) {
    s.length = r.u8();
    for (size_t i = 0; i < N; ++i)
        s.chars[i] = static_cast<char>(r.u8());
}
template <size_t N> void PutShortString(uint8_t *p, const TShortString<N> &s) {
    p[0] = s.length;
    std::memcpy(p + 1, s.chars.data(), N);
}

// Missing and special values of the record fields.
constexpr uint8_t MissingByte = 255;          // wspeed, wgust, dRH; wxType: no weather groups
constexpr uint16_t MissingDirection = 65535;  // wDir
constexpr uint16_t VariableDirection = 65534; // wDir
constexpr int16_t MissingTemperature = 32767; // temp, dewpt, dWChill, dHIndex

constexpr int BucketCount = 26;        // the current hour and the 25 before it
constexpr int BulletinCount = 751;     // bulletin numbers 0..750
constexpr int TextParserSlotCount = 4; // text parser threads

// A point on the globe of radius 90 (the renderer's globe coordinates).
struct TGlobePoint {
    float X = 0, Y = 0, Z = 0;
};
// x = R cos(lat) sin(lon), y = R sin(lat), z = R cos(lat) cos(lon), degrees in.
TGlobePoint StationGlobePoint(float lon, float lat);

} // namespace metar

// One station of METARStations.dat.
struct TMETARStation {
    static constexpr size_t RecordSize = 20;

    metar::TShortString<7> name; // the 4-letter identifier
    float lat = 0;               // degrees north
    float lon = 0;               // degrees east, west negative
    uint8_t prominence = 0;      // not read by the METAR layer

    // Reads one record; false when fewer than 20 bytes remain.
    static bool Read(TByteReader &reader, TMETARStation &station);
    void Write(std::array<uint8_t, RecordSize> &out) const;
};

// One decoded report as kept in the hour files.
struct TMETARReport {
    static constexpr size_t RecordSize = 40;

    metar::TShortString<4> cccc; // station identifier
    TDateTime time = 0;          // observation time, UTC
    uint8_t wspeed = 0;          // knots; 255 missing
    uint8_t wgust = 0;           // knots; 255 missing
    uint16_t wDir = 0;           // degrees; 65535 missing, 65534 variable
    uint8_t wxType = 0;          // plot weather code; 255 no weather groups
    int16_t temp = 0;            // whole degrees Celsius; 32767 missing
    int16_t dewpt = 0;           // whole degrees Celsius; 32767 missing
    float alti = 0;              // altimeter setting, hPa; 0 missing
    uint8_t dRH = 0;             // relative humidity, percent; 255 missing
    int16_t dWChill = 0;         // wind chill, whole degrees Fahrenheit; 32767 missing
    int16_t dHIndex = 0;         // heat index, whole degrees Fahrenheit; 32767 missing

    static bool Read(TByteReader &reader, TMETARReport &report);
    void Write(std::array<uint8_t, RecordSize> &out) const;
    bool operator==(const TMETARReport &) const = default;
};

using TMETARReportArray = std::vector<TMETARReport>;
// Slot k holds the reports of the clock hour k hours before the hour of the load.
using TMETARBucketSet = std::array<TMETARReportArray, metar::BucketCount>;

namespace metar {

// The hour files held open by the text parsers, keyed by their clock hour, so that a report always
// lands in the file of its own hour whatever the start hour of the parser that files it.
class THourFileSlots {
public:
    THourFileSlots() = default;
    THourFileSlots(const THourFileSlots &) = delete;
    THourFileSlots &operator=(const THourFileSlots &) = delete;
    ~THourFileSlots() { CloseAll(); }

    // The open file of that hour (whole hours since 1899-12-30), opened for appending on first use.
    // Raises core::EFileError when the file cannot be opened.
    std::FILE *FileOfHour(int64_t hour, const std::string &path);
    // Writes buffered records through to the files; false when a write failed.
    bool FlushAll();
    // Closes every file, ignoring errors.
    void CloseAll();
    size_t OpenCount() const { return files_.size(); }

private:
    struct TSlot {
        int64_t hour;
        std::FILE *file;
    };
    std::vector<TSlot> files_;
};

} // namespace metar

// ---------------------------------------------------------------------------------------------
// Station table and hourly store

// Filled once per run by the loader thread; other threads read them only after METARStationsLoaded.
extern std::vector<TMETARStation> METARStations;
extern std::vector<metar::TGlobePoint> METARStationVectors;
extern std::atomic<bool> METARStationsLoaded;
extern TMETARBucketSet METARBucketsA;
extern TMETARBucketSet METARBucketsB;
// The set the plots read; null until the first load.
extern std::atomic<TMETARBucketSet *> METARFrontBuckets;
// A loaded back set waits for the renderer's swap.
extern std::atomic<bool> METARNewBuckets;
// 0 nothing, 1 recompute the plots, 2 reload the hour files and recompute.
extern std::atomic<int> METARReloadRequest;
// A flush or a bucket load holds the store.
extern std::atomic<bool> METARStoreBusy;
// Exclusive while the renderer swaps the sets, shared while the plot builder reads the front set.
extern std::shared_mutex METARBucketLock;
// Hour files open while text parsers run; used under METARStoreBusy.
extern metar::THourFileSlots METAROpenHourFiles;
// Local time of the last successful split of each bulletin number; 0 never.
extern std::array<TDateTime, metar::BulletinCount> METARParseTimes;

// Reads METARStations.dat when the table is empty (a loaded table is kept for the run). A missing or
// unreadable file, an empty one or a size that is not a multiple of 20 leaves the table empty.
void LoadMETARStations();
// Loads the hour files of the current hour and the N before it (N at most 25) into the back set.
// FrameStartTickMs: the steady-clock millisecond count from which the 1500 ms wait for a busy store is
// measured (0: the moment of the call).
void LoadMETARHourlyBuckets(int N, uint64_t FrameStartTickMs = 0);
// Files the reports into the hour files by their time relative to the parser start (UTC) and empties
// the list. Raises core::EFileError when an hour file cannot be opened or written.
void FlushMETARReports(TMETARReportArray &Reports, TDateTime ParseStart);
// Appends one record to the hour file of bucket K counted back from Base (a whole UTC hour).
void AppendMETARReportToHourFile(TDateTime Base, int K, const TMETARReport &Report);
void LoadMETARParserLog();
void SaveMETARParserLog();

namespace metar {
// The file name of the clock hour that contains T: "DDHHZ.metar".
std::string HourFileName(TDateTime t);
// DataFolder + "METAR/".
std::string METARFolder();
// The bucket of a report time for a parser started at ParseStart; -1 when older than 25 hours.
int BucketOfReport(TDateTime Time, TDateTime ParseStart);
// The start of the UTC hour that contains T.
TDateTime TruncateToHour(TDateTime t);
// The bulletin file of a number: DataFolder + "METAR/sn.NNNN.txt".
std::string BulletinFileName(int Number);
// Clears the tables, bucket sets and flags of the unit (start of a run; tests).
void ResetMETARStore();
// Steady-clock milliseconds (the scale of FrameStartTickMs).
uint64_t SteadyTickMs();
} // namespace metar

// ---------------------------------------------------------------------------------------------
// Report decoding

// Decodes one report text (station, time, wind, weather, temperature, dew point, altimeter and the
// derived values) and appends it to List; false when nothing was appended.
bool DecodeMETARReport(std::string_view Text, TMETARReportArray &List, TDateTime ParseStart);
void DecodeMETARWind(TMETARReport &Report, std::string_view Group);
void DecodeMETARTemperatures(TMETARReport &Report, std::string_view Group);
void DecodeMETARAltimeter(TMETARReport &Report, std::string_view Group);
bool IsMETARSkyGroup(std::string_view Group);
bool IsMETARVisibilityGroup(std::string_view Group);
// The plot weather code of the weather groups joined, each followed by one blank.
uint8_t METARWeatherCode(std::string_view Text);
int ApplyMETARIntensity(int Code, std::string_view Text);
void DeriveMETARValues(TMETARReport &Report);

namespace metar {
// The groups of a report: blank-separated, runs of blanks taken as one separator, and the text cut
// at the "=" that ends a report. A leading "COR" (an international correction) is not a group.
void SplitGroups(std::string_view Text, std::vector<std::string_view> &Groups);
// The modifiers ("AUTO", "COR", "CCA" ..., "RTD", in any order) that stand after the time group of a
// report's groups.
size_t ModifierCount(const std::vector<std::string_view> &Groups);
// Where the groups after the wind begin: after the group at the wind's place (after the time and the
// modifiers), or at that place when the group there is no wind group (no unit "KT", "MPS" or "KMH": a
// report without wind, or with its visibility first).
size_t BodyStart(const std::vector<std::string_view> &Groups);
// M?d{1,2}/(M?d{1,2})? : a temperature and optional dew point group, one of them in two digits.
bool IsMETARTemperatureGroup(std::string_view Group);
// Rdd[LRC]/...: a runway visual range group.
bool IsRunwayVisualRangeGroup(std::string_view Group);
// Nearest integer, halves to even.
double RoundHalfEven(double x);
} // namespace metar

// ---------------------------------------------------------------------------------------------
// Bulletin splitting and parser threads

// Base of the parser threads: a queue of work strings fed by other threads. A parser accepts work
// until its thread has found the queue empty; from then on pushes are refused, so that no string is
// left behind in a queue nobody reads (the caller starts a new parser instead).
class TMETARParser {
public:
    TMETARParser();
    TMETARParser(const TMETARParser &) = delete;
    TMETARParser &operator=(const TMETARParser &) = delete;
    // Waits for the thread, then frees the queue.
    virtual ~TMETARParser();

    std::deque<std::string> Queue;
    std::mutex QLock;
    std::atomic<bool> ThreadFinished{false};

    // True when the string was queued; false once the parser stopped taking work.
    bool PushString(const std::string &pString);
    bool PushStrings(std::span<const std::string> pStrArr);
    // The head of the queue, or empty when the queue is empty; an empty answer also closes the queue.
    std::string PopString();
    // Closes the queue (no more pushes) and drops what it holds.
    void CloseQueue();
    bool Accepting();

    void Start();
    void WaitFor();

protected:
    virtual void Execute() = 0;

private:
    bool closed_ = false; // guarded by QLock
    std::thread thread_;
};

class TMETARRecordParser : public TMETARParser {
public:
    ~TMETARRecordParser() override { WaitFor(); }

protected:
    void Execute() override;
};

class TMETARTextParser : public TMETARParser {
public:
    ~TMETARTextParser() override { WaitFor(); }
    TMETARReportArray Reports;

protected:
    void Execute() override;
};

// Queues a bulletin number for the record parser, starting one when none takes work.
void QueueMETARFile(int Number);
void StartMETARRecordParser(int Number);
// Splits one bulletin file and hands its reports to a text parser; true when the file was present,
// unlocked, read and whole. A file that is not whole (empty, or cut before its end) is not split: it
// is removed, so that the loader fetches it again, and its damage is noted for the loader's status.
bool SplitMETARBulletin(int Number);
// Hands report texts to the next text parser slot (a new parser, or the running one's queue).
void StartMETARTextParser(std::span<const std::string> Reports);

namespace metar {
// The report texts of a bulletin, in order, followed by the end marker "!".
std::vector<std::string> SplitBulletinText(std::string_view Text);
// What keeps a bulletin file from being whole; empty when it is whole. A file without text is no
// bulletin (a transfer that brought nothing); the bulletins of a framed file open with SOH and end
// with ETX, so one that opened with SOH and stops before its ETX was cut, also right after a
// report's "="; an unframed one ends with a report's "=".
std::string BulletinDamage(std::string_view Text);
// The damage of bulletin Number as its last split found it; empty when that was whole (or none ran).
std::string BulletinDamageNoted(int Number);
// Waits until every parser thread has ended (tests, shutdown); false when TimeoutMs passed first.
bool WaitForMETARParsers(uint32_t TimeoutMs);
// Ends and frees every parser (waiting for them), and forgets the damage noted of bulletins.
void FreeMETARParsers();
// Running text parsers.
int RunningTextParsers();
// The parser of a text parser slot (0..3), or null (diagnostics).
TMETARTextParser *TextParserInSlot(int Slot);
} // namespace metar
