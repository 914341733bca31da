// METAR station table, the hour files of decoded reports, the in-memory bucket sets and the parse log.
#include "observations/metar_engine.h"

#include "core/basic_products.h"
#include "core/byte_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Entry i here and entry i of METARStationVectors describe the same station, and plots refer to
// both by that index, so the two tables must change together.
std::vector<TMETARStation> METARStations;
std::vector<metar::TGlobePoint> METARStationVectors;
std::atomic<bool> METARStationsLoaded{false};
// One set is in front for reading while LoadMETARHourlyBuckets fills the other; a swap changes the
// front pointer and copies no reports.
TMETARBucketSet METARBucketsA;
TMETARBucketSet METARBucketsB;
std::atomic<TMETARBucketSet *> METARFrontBuckets{nullptr};
std::atomic<bool> METARNewBuckets{false};
// The value 2 asks the next plot build to read the hour files again; the build exchanges it for 0
// as it starts.
std::atomic<int> METARReloadRequest{2};
// Taken with exchange(true) by both the loader and FlushMETARReports, so hour files are not read
// while records are being appended.
std::atomic<bool> METARStoreBusy{false};
std::shared_mutex METARBucketLock;
metar::THourFileSlots METAROpenHourFiles;
std::array<TDateTime, metar::BulletinCount> METARParseTimes{};

namespace {

constexpr double HoursPerDay = 24.0;
constexpr size_t ParseLogSize = metar::BulletinCount * sizeof(double); // 6008 bytes

// Guards the station table while the loader fills it.
std::mutex stationsLock;

using core::PutF32LE;
using core::PutF64LE;
using core::PutU16LE;

// Clears the store's busy flag when the holder leaves, also by an exception.
struct TStoreHold {
    ~TStoreHold() { METARStoreBusy = false; }
};

// Whole hours since 1899-12-30 of the hour that contains t.
int64_t HourIndex(TDateTime t) {
    // The added millionth of an hour (3.6 ms) absorbs rounding in the day fraction: 07:00 may
    // multiply out to a hair under a whole number, and floor would then give 06:00.
    return static_cast<int64_t>(std::floor(t * HoursPerDay + 1e-6));
}

} // namespace

namespace metar {

// The y axis runs through the north pole and longitude turns about it: lon 0, lat 0 gives (0, 0,
// 90), and lon 90, lat 0 gives (90, 0, 0).
TGlobePoint StationGlobePoint(float lon, float lat) {
    constexpr double radius = 90.0;
    constexpr double toRadians = 3.14159265358979323846 / 180.0;
    const double phi = lat * toRadians, lambda = lon * toRadians;
    return {static_cast<float>(radius * std::cos(phi) * std::sin(lambda)), static_cast<float>(radius * std::sin(phi)),
            static_cast<float>(radius * std::cos(phi) * std::cos(lambda))};
}

// Handles are looked up by absolute hour; the path matters only at the first call for an hour. The
// slot keeps the handle open until CloseAll, so callers must not close it.
std::FILE *THourFileSlots::FileOfHour(int64_t hour, const std::string &path) {
    for (const TSlot &slot : files_)
        if (slot.hour == hour)
            return slot.file;
    std::FILE *file = std::fopen(path.c_str(), "ab");
    if (!file)
        throw core::EFileError("Cannot open " + path);
    // A run that ended while its buffer went out may have left part of a record at the end (the
    // buffer does not end on a record's end): cut back to the last whole record, so that what is
    // appended now starts a record and is read as one.
    struct stat info {};
    const auto record = static_cast<off_t>(TMETARReport::RecordSize);
    // ftruncate runs only when there is a remainder: with 40-byte records a 100-byte file is cut
    // to 80. Append mode then puts the next write at the new end.
    if (fstat(fileno(file), &info) != 0 ||
        (info.st_size % record != 0 && ftruncate(fileno(file), info.st_size - info.st_size % record) != 0)) {
        std::fclose(file);
        throw core::EFileError("Cannot open " + path);
    }
    // Stored only after the checks pass, so a failed open leaves no slot behind and a later call
    // tries again.
    files_.push_back({hour, file});
    return file;
}

bool THourFileSlots::FlushAll() {
    bool ok = true;
    // fflush stands before "&& ok" so that the remaining files are still flushed after one fails;
    // the other way round, the first failure would skip them.
    for (const TSlot &slot : files_)
        ok = std::fflush(slot.file) == 0 && ok;
    return ok;
}

// Closing also writes out what is still buffered. The slots must go too, or FileOfHour would hand
// out closed handles.
void THourFileSlots::CloseAll() {
    for (const TSlot &slot : files_)
        std::fclose(slot.file);
    files_.clear();
}

// Dividing the whole hour index gives the same bits for any two times in one hour.
TDateTime TruncateToHour(TDateTime t) {
    return static_cast<double>(HourIndex(t)) / HoursPerDay;
}

// Built from day of month and hour only: 07:40 on the 5th gives "0507Z.metar".
std::string HourFileName(TDateTime t) {
    // A minute into the hour, so that rounding of the hour's start never gives the hour before.
    const core::TDateTimeParts p = core::DecodeDateTime(TruncateToHour(t) + 1.0 / 1440.0);
    char name[32];
    std::snprintf(name, sizeof name, "%02d%02dZ.metar", p.Day % 100, p.Hour % 100);
    return name;
}

std::string METARFolder() {
    return DataFolder + "METAR/";
}

std::string BulletinFileName(int Number) {
    char name[32];
    std::snprintf(name, sizeof name, "sn.%04d.txt", Number);
    return METARFolder() + name;
}

// Bucket k holds the reports of the hour that starts k hours before the base. With a base of
// 14:00, 13:59 and 13:00 both give 1, 12:59 (3660 s, 1.02 h) gives 2, and times from 14:00 on give
// 0. Exactly 25 hours is still kept; anything older gives -1.
int BucketOfReport(TDateTime Time, TDateTime ParseStart) {
    const TDateTime base = TruncateToHour(ParseStart);
    // Report times are whole minutes and the base a whole hour: the span in whole seconds keeps the
    // last bits of the day count from moving a report across an hour boundary.
    const long long seconds = std::llround((base - Time) * core::SecondsPerDay);
    if (seconds <= 0)
        return 0;
    const float h = static_cast<float>(static_cast<double>(seconds) / 3600.0);
    if (h > 25.0f)
        return -1;
    return static_cast<int>(std::ceil(h));
}

// The steady clock is unaffected by changes to the system time, so differences between two ticks
// can serve as timeouts.
uint64_t SteadyTickMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Returns the store to its starting state. With the front pointer null, the next load fills set A
// and puts it in front directly, and the request value 2 makes the next build start that load.
void ResetMETARStore() {
    {
        std::lock_guard guard(stationsLock);
        METARStationsLoaded = false;
        METARStations.clear();
        METARStationVectors.clear();
    }
    std::unique_lock lock(METARBucketLock);
    for (TMETARReportArray &slot : METARBucketsA)
        slot.clear();
    for (TMETARReportArray &slot : METARBucketsB)
        slot.clear();
    METARFrontBuckets = nullptr;
    METARNewBuckets = false;
    METARReloadRequest = 2;
    METAROpenHourFiles.CloseAll();
    METARStoreBusy = false;
    METARParseTimes.fill(0);
}

} // namespace metar

bool TMETARStation::Read(TByteReader &reader, TMETARStation &station) {
    // The length is checked before anything is read, so a short record leaves the station
    // untouched.
    if (!reader.has(RecordSize))
        return false;
    metar::ReadShortString(reader, station.name);
    station.lat = reader.f32le();
    station.lon = reader.f32le();
    station.prominence = reader.u8();
    reader.skip(3);
    return reader.ok();
}

void TMETARStation::Write(std::array<uint8_t, RecordSize> &out) const {
    // Zeroing first gives the padding that Read skips a fixed content. The offsets below must stay
    // in step with the order of reads in Read.
    out.fill(0);
    metar::PutShortString(out.data(), name);
    PutF32LE(out.data() + 8, lat);
    PutF32LE(out.data() + 12, lon);
    out[16] = prominence;
}

bool TMETARReport::Read(TByteReader &reader, TMETARReport &report) {
    if (!reader.has(RecordSize))
        return false;
    metar::ReadShortString(reader, report.cccc);
    // The skipped bytes here and below are padding; these three bring the time to offset 8, where
    // Write puts it.
    reader.skip(3);
    report.time = reader.f64le();
    report.wspeed = reader.u8();
    report.wgust = reader.u8();
    report.wDir = reader.u16le();
    report.wxType = reader.u8();
    reader.skip(1);
    report.temp = reader.i16le();
    report.dewpt = reader.i16le();
    reader.skip(2);
    report.alti = reader.f32le();
    report.dRH = reader.u8();
    reader.skip(1);
    report.dWChill = reader.i16le();
    report.dHIndex = reader.i16le();
    reader.skip(2);
    return reader.ok();
}

void TMETARReport::Write(std::array<uint8_t, RecordSize> &out) const {
    out.fill(0);
    metar::PutShortString(out.data(), cccc);
    PutF64LE(out.data() + 8, time);
    out[16] = wspeed;
    out[17] = wgust;
    PutU16LE(out.data() + 18, wDir);
    out[20] = wxType;
    // Signed fields are stored as their 16-bit pattern, which i16le turns back into the same
    // negative number.
    PutU16LE(out.data() + 22, static_cast<uint16_t>(temp));
    PutU16LE(out.data() + 24, static_cast<uint16_t>(dewpt));
    PutF32LE(out.data() + 28, alti);
    out[32] = dRH;
    PutU16LE(out.data() + 34, static_cast<uint16_t>(dWChill));
    PutU16LE(out.data() + 36, static_cast<uint16_t>(dHIndex));
}

// The tables are built in local vectors and moved into place only once the whole file has been
// read, so a failure part way leaves the globals empty. A table already filled is kept.
void LoadMETARStations() {
    std::lock_guard guard(stationsLock);
    if (!METARStations.empty())
        return;
    // A missing file leaves the table empty like a damaged one; the next pass tries again.
    std::string bytes;
    if (!core::ReadFileBytes(DataFolder + "METARStations.dat", bytes))
        return;
    if (bytes.empty() || bytes.size() % TMETARStation::RecordSize != 0)
        return;
    TByteReader reader(bytes);
    std::vector<TMETARStation> table(bytes.size() / TMETARStation::RecordSize);
    for (TMETARStation &station : table)
        if (!TMETARStation::Read(reader, station))
            return;
    std::vector<metar::TGlobePoint> vectors;
    vectors.reserve(table.size());
    for (const TMETARStation &station : table)
        vectors.push_back(metar::StationGlobePoint(station.lon, station.lat));
    METARStationVectors = std::move(vectors);
    METARStations = std::move(table);
    // Raised last, so whoever sees the flag set finds both tables filled.
    METARStationsLoaded = true;
}

// Fills buckets 0 to N of the set that is not in front. It waits for the store until about 1.5 s
// after FrameStartTickMs (0 means from now), and if the store is still busy it returns with both
// sets unchanged.
void LoadMETARHourlyBuckets(int N, uint64_t FrameStartTickMs) {
    const uint64_t start = FrameStartTickMs ? FrameStartTickMs : metar::SteadyTickMs();
    while (METARStoreBusy && metar::SteadyTickMs() - start <= 1500)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    SetFPUDoublePrecision();
    // The wait above takes nothing, so another thread may get in first; exchange tests and takes
    // the flag in one step.
    if (METARStoreBusy.exchange(true))
        return;
    TMETARBucketSet *target;
    {
        TStoreHold hold;
        TMETARBucketSet *front = METARFrontBuckets.load();
        // With no front set yet, A is filled; otherwise the set nobody is drawing from.
        target = (!front || front == &METARBucketsB) ? &METARBucketsA : &METARBucketsB;
        // The set holds the current hour and 25 before it.
        const int last = std::min(std::max(N, 0), metar::BucketCount - 1);
        const TDateTime base = metar::TruncateToHour(core::ProductClock.NowUTC());
        for (int k = 0; k <= last; ++k) {
            const std::string path = metar::METARFolder() + metar::HourFileName(base - k / HoursPerDay);
            TMETARReportArray &slot = (*target)[k];
            // A slot without a file is emptied: what it held belongs to another hour.
            slot.clear();
            std::error_code ec;
            if (!std::filesystem::exists(path, ec))
                continue;
            std::string bytes;
            // The throw releases the store through the hold and skips the publishing below, so a
            // half-filled set does not reach the front.
            if (!core::ReadFileBytes(path, bytes))
                throw core::EFileError("Cannot read " + path);
            TByteReader reader(bytes);
            // The division drops an incomplete record at the end of the file.
            slot.resize(bytes.size() / TMETARReport::RecordSize);
            for (TMETARReport &report : slot)
                TMETARReport::Read(reader, report);
        }
    }
    // The first set can go straight to the front, as nothing is being drawn. Later ones only raise
    // the flag, and RenderMETARs swaps them in under the exclusive bucket lock.
    if (!METARFrontBuckets.load())
        METARFrontBuckets = target;
    else
        METARNewBuckets = true;
}

// Base must be a whole hour and K the bucket that BucketOfReport gave for the same parse start;
// together they name the hour file.
void AppendMETARReportToHourFile(TDateTime Base, int K, const TMETARReport &Report) {
    const TDateTime hour = Base - K / HoursPerDay;
    const std::string folder = metar::METARFolder();
    std::error_code ec;
    // An error here is not reported by itself: without the folder, FileOfHour fails to open the
    // file and throws.
    std::filesystem::create_directories(folder, ec);
    std::FILE *file = METAROpenHourFiles.FileOfHour(HourIndex(hour), folder + metar::HourFileName(hour));
    std::array<uint8_t, TMETARReport::RecordSize> record;
    Report.Write(record);
    // The record may only reach the stdio buffer here, so a full disk can first show up in
    // FlushAll.
    if (std::fwrite(record.data(), 1, record.size(), file) != record.size())
        throw core::EFileError("Cannot write " + folder + metar::HourFileName(hour));
}

void FlushMETARReports(TMETARReportArray &Reports, TDateTime ParseStart) {
    // Unlike the loader, this waits without a limit, because giving up would lose the reports.
    while (METARStoreBusy.exchange(true))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    struct TDone {
        TMETARReportArray &reports;
        ~TDone() {
            // Runs on an exception too: the caller's array is emptied either way, so a batch that
            // failed half way is not filed twice. The reload is requested before the store is
            // released.
            reports.clear();
            METARReloadRequest = 2;
            METARStoreBusy = false;
        }
    } done{Reports};
    const TDateTime base = metar::TruncateToHour(ParseStart);
    for (const TMETARReport &report : Reports) {
        const int k = metar::BucketOfReport(report.time, ParseStart);
        // Reports more than 25 hours older than the base have no bucket and are dropped.
        if (k >= 0)
            AppendMETARReportToHourFile(base, k, report);
    }
    // Readers of the hour files see every record filed so far.
    if (!METAROpenHourFiles.FlushAll())
        throw core::EFileError("Cannot write the METAR hour files");
}

void LoadMETARParserLog() {
    // Cleared first, so a short, locked or unreadable log leaves every time at 0.
    METARParseTimes.fill(0);
    const std::string path = metar::METARFolder() + "METARParserLog.dat";
    if (GetFileSizeOrZero(path) < static_cast<int64_t>(ParseLogSize) || !IsFileUnlocked(path))
        return;
    std::string bytes;
    if (!core::ReadFileBytes(path, bytes) || bytes.size() < ParseLogSize)
        return;
    TByteReader reader(bytes);
    for (TDateTime &t : METARParseTimes)
        t = reader.f64le();
}

void SaveMETARParserLog() {
    std::string bytes(ParseLogSize, '\0');
    // Position i in the file belongs to bulletin slot i, the order in which LoadMETARParserLog
    // reads the values back.
    for (size_t i = 0; i < METARParseTimes.size(); ++i)
        PutF64LE(reinterpret_cast<uint8_t *>(bytes.data()) + i * sizeof(double), METARParseTimes[i]);
    const std::string folder = metar::METARFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    core::WriteFileAtomically(folder + "METARParserLog.dat", bytes);
}
