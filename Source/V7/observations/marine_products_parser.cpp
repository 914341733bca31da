// NDBC text files into ".parsed" caches: the three line formats, the records' little-endian
// layout and the one parser thread with its queue.
#include "observations/marine_products.h"

#include "core/byte_reader.h"
#include "core/globals_files.h"
#include "platform/os/thread_pool.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

// Turns NDBC text files into binary caches of fixed-size records and reads those caches back as
// vectors. QueueNDBCTextFile hands a path to the running parser or starts a new one, whose Execute
// loop takes the paths in order and calls ParseNDBCTextFile, which picks the line format by the
// ending of the file name. ReadCache later decodes what was written, and as a cache has no header,
// the Read and Write of a record type must agree byte for byte. NDBCParserLock guards the current
// parser, its queue and the decision to end; a qIdx of -1 marks a parser that has ended.
std::shared_mutex NDBCParserLock;

namespace {

using core::PutF32LE;
using core::PutF64LE;
using core::PutU16LE;
using core::PutU32LE;
using marine::Columns;

// The markers sit at the top of the 16-bit range, far above any bearing in degrees, so a user of a
// direction has to test for them before taking it as an angle.
constexpr uint16_t MissingDirection = 65535;
constexpr uint16_t VariableDirection = 65534;
constexpr float MissingSpeed = -1; // speeds, heights, pressures and periods
// Temperatures need a marker of their own because -1 is an ordinary reading in degrees Celsius.
constexpr float MissingTemperature = 9999;

// The current parser; replaced and read under NDBCParserLock.
TNDBCTextFileParser *currentParser = nullptr;
// Counts starts only and is not lowered when a parser ends.
std::atomic<int> parsersStarted{0};

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool ReadFloat(std::string_view text, float &value) {
    return TryAnsiStrToSingle(text, value);
}

// Seconds and milliseconds are zero; a date that does not exist, such as month 13, gives false
// instead of an exception.
bool MakeTime(int year, int month, int day, int hour, int minute, TDateTime &out) {
    return core::TryEncodeDateTime(year, month, day, hour, minute, 0, 0, out);
}

bool ReadTime(std::string_view y, std::string_view mo, std::string_view d, std::string_view h, std::string_view mi,
              TDateTime &out) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    using marine::TryReadInteger;
    // The chain stops at the first piece that is not an integer, so the date is only encoded once
    // all five have been read.
    return TryReadInteger(y, year) && TryReadInteger(mo, month) && TryReadInteger(d, day) && TryReadInteger(h, hour) &&
           TryReadInteger(mi, minute) && MakeTime(year, month, day, hour, minute, out);
}

// A direction written as degrees, "VRB" or (with the code) a missing-value number.
bool ReadDirection(std::string_view text, int missingCode, uint16_t &out) {
    const std::string t = core::TrimBlanks(text);
    if (t == "VRB") {
        out = VariableDirection;
        return true;
    }
    int v = 0;
    if (!marine::TryReadInteger(t, v) || v < 0 || v > 65535)
        return false;
    // With missingCode 999, "999" becomes 65535 and "270" stays 270. Formats without a numeric
    // code pass -1, which can never match here because negative numbers were refused above.
    out = v == missingCode ? MissingDirection : static_cast<uint16_t>(v);
    return true;
}

// A value of the ship format: missing when its last column holds "M".
bool ReadShipValue(std::string_view line, size_t first, size_t last, float missing, float &out) {
    // Columns are counted from 1 and the last one is included, so the field 41 to 44 has its "M"
    // at line[43]. The size test keeps that index inside the line.
    if (last <= line.size() && line[last - 1] == 'M') {
        out = missing;
        return true;
    }
    return ReadFloat(Columns(line, first, last), out);
}

// The value of the leading decimal digits of a text; 0 without any.
int32_t LeadingNumber(std::string_view text) {
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // There is no overflow check, so the text must stay short; the caller passes five columns,
        // 99999 at most. "12AB" gives 12.
        v = v * 10 + (c - '0');
    }
    return v;
}

// Without a loaded id list the result is -1, which the line parsers treat as an unknown station.
// The index itself goes into the record, so a cache only makes sense with the same order of the id
// list.
int StationIndexOf(std::string_view id) {
    return NDBCStationIds ? NDBCStationIds->IndexOf(core::TrimBlanks(id)) : -1;
}

// Appends exactly RecordSize bytes, which lets ReadCache step through the cache without
// separators.
template <class T> void AppendRecord(std::string &bytes, const T &record) {
    std::array<uint8_t, T::RecordSize> out{};
    record.Write(out);
    bytes.append(reinterpret_cast<const char *>(out.data()), out.size());
}

// The records of every line after the two header lines.
template <class T, class F> std::string ParseLines(std::string_view text, F &&parse) {
    std::string bytes;
    int lineNo = 0;
    marine::ForEachLine(marine::WithoutCutLastLine(text), [&](std::string_view line) {
        T record;
        // The counter runs for the header lines too, and parse is not called before the third
        // line. A refused line adds nothing, and each line starts with a fresh record, so no value
        // carries over from the one before.
        if (++lineNo > 2 && parse(line, record))
            AppendRecord(bytes, record);
        return true;
    });
    return bytes;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Records

bool TNDBCStdMetObservation::Read(TByteReader &reader, TNDBCStdMetObservation &out) {
    // Checking the whole record first means a cut tail is never half decoded. The reads and skips
    // add up to 56 bytes: 4 + 4 + 8 + 2 + 2, eight floats of 4, and 4 at the end.
    if (!reader.has(RecordSize))
        return false;
    out.stn_id = reader.i32le();
    reader.skip(4);
    out.timestamp = reader.f64le();
    out.wind_dir = reader.u16le();
    reader.skip(2);
    out.wind_speed = reader.f32le();
    out.wind_gust_speed = reader.f32le();
    out.wvht = reader.f32le();
    out.mslp = reader.f32le();
    out.air_temp = reader.f32le();
    out.water_temp = reader.f32le();
    out.dew_pt = reader.f32le();
    out.apd = reader.f32le();
    reader.skip(4);
    return reader.ok();
}

void TNDBCStdMetObservation::Write(std::array<uint8_t, RecordSize> &out) const {
    // Clears the gaps that Read skips (bytes 4-7, 18-19 and 52-55), so equal records give equal
    // bytes. The offsets below are absolute: a moved field has to move in Read as well.
    out.fill(0);
    PutU32LE(out.data(), static_cast<uint32_t>(stn_id));
    PutF64LE(out.data() + 8, timestamp);
    PutU16LE(out.data() + 16, wind_dir);
    PutF32LE(out.data() + 20, wind_speed);
    PutF32LE(out.data() + 24, wind_gust_speed);
    PutF32LE(out.data() + 28, wvht);
    PutF32LE(out.data() + 32, mslp);
    PutF32LE(out.data() + 36, air_temp);
    PutF32LE(out.data() + 40, water_temp);
    PutF32LE(out.data() + 44, dew_pt);
    PutF32LE(out.data() + 48, apd);
}

bool TNDBCContinuousWindObservation::Read(TByteReader &reader, TNDBCContinuousWindObservation &out) {
    // This layout takes 32 bytes, with gaps at 4-7 and 30-31; the two directions and the gust time
    // are 16-bit values side by side from byte 24.
    if (!reader.has(RecordSize))
        return false;
    out.stn_id = reader.i32le();
    reader.skip(4);
    out.timestamp = reader.f64le();
    out.wind_speed = reader.f32le();
    out.gust_speed = reader.f32le();
    out.wind_dir = reader.u16le();
    out.gust_dir = reader.u16le();
    out.gust_time = reader.u16le();
    reader.skip(2);
    return reader.ok();
}

void TNDBCContinuousWindObservation::Write(std::array<uint8_t, RecordSize> &out) const {
    out.fill(0);
    PutU32LE(out.data(), static_cast<uint32_t>(stn_id));
    PutF64LE(out.data() + 8, timestamp);
    PutF32LE(out.data() + 16, wind_speed);
    PutF32LE(out.data() + 20, gust_speed);
    PutU16LE(out.data() + 24, wind_dir);
    PutU16LE(out.data() + 26, gust_dir);
    PutU16LE(out.data() + 28, gust_time);
}

bool TNDBCSHIPObservation::Read(TByteReader &reader, TNDBCSHIPObservation &out) {
    // This layout takes 64 bytes. Unlike in the buoy record, the wind direction comes after the
    // floats, at byte 56, followed by 6 unused bytes.
    if (!reader.has(RecordSize))
        return false;
    out.station = reader.i32le();
    reader.skip(4);
    out.timestamp = reader.f64le();
    out.x = reader.f32le();
    out.y = reader.f32le();
    out.wind_speed = reader.f32le();
    out.wind_gust_speed = reader.f32le();
    out.wvht = reader.f32le();
    out.mslp = reader.f32le();
    out.air_temp = reader.f32le();
    out.water_temp = reader.f32le();
    out.dew_pt = reader.f32le();
    out.apd = reader.f32le();
    out.wind_dir = reader.u16le();
    reader.skip(6);
    return reader.ok();
}

void TNDBCSHIPObservation::Write(std::array<uint8_t, RecordSize> &out) const {
    out.fill(0);
    PutU32LE(out.data(), static_cast<uint32_t>(station));
    PutF64LE(out.data() + 8, timestamp);
    PutF32LE(out.data() + 16, x);
    PutF32LE(out.data() + 20, y);
    PutF32LE(out.data() + 24, wind_speed);
    PutF32LE(out.data() + 28, wind_gust_speed);
    PutF32LE(out.data() + 32, wvht);
    PutF32LE(out.data() + 36, mslp);
    PutF32LE(out.data() + 40, air_temp);
    PutF32LE(out.data() + 44, water_temp);
    PutF32LE(out.data() + 48, dew_pt);
    PutF32LE(out.data() + 52, apd);
    PutU16LE(out.data() + 56, wind_dir);
}

// ---------------------------------------------------------------------------------------------
// Line formats

std::vector<std::string> SplitOnSpaces(std::string_view line) {
    std::vector<std::string> pieces;
    size_t pieceCount = 1, start = 0;
    // The index runs one past the end so that the last piece is closed like the others.
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != ' ')
            continue;
        if (i > start)
            pieces.emplace_back(line.substr(start, i - start));
        if (i < line.size())
            ++pieceCount;
        start = i + 1;
    }
    // The result is padded with empty texts to the number of blanks plus one, so runs of blanks do
    // not shift the pieces: "a  b" gives "a", "b" and "".
    pieces.resize(pieceCount);
    return pieces;
}

float ParseFloatOrDefault(std::string_view token, float def) {
    float v = 0;
    // Text that does not read as a number, including the empty token of a short line, gives the
    // default just as "MM" does, so one bad value does not cost the whole line.
    return token != "MM" && ReadFloat(token, v) ? v : def;
}

namespace marine {

namespace {

// Counts the places where a run of non-blanks begins, so several blanks or tabs in a row separate
// only once.
size_t FieldCount(std::string_view line) {
    size_t count = 0;
    for (size_t i = 0; i < line.size(); ++i)
        if (line[i] != ' ' && line[i] != '\t' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
            ++count;
    return count;
}

std::string_view WithoutCR(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

// A text that ends without a line feed may have been cut in mid-line, and a cut number would still
// read: "1013.2" could arrive as "101". The last line is therefore compared with the header and
// with the line before it, and dropped when it looks incomplete.
std::string_view WithoutCutLastLine(std::string_view text) {
    if (text.empty() || text.back() == '\n')
        return text;
    const size_t lastFeed = text.rfind('\n');
    if (lastFeed == std::string_view::npos)
        return text; // one line: nothing to measure it by
    const size_t lastStart = lastFeed + 1;
    const std::string_view last = WithoutCR(text.substr(lastStart));
    const std::string_view header = WithoutCR(text.substr(0, text.find('\n')));
    const std::string_view head = text.substr(0, lastFeed);
    const size_t beforeFeed = head.rfind('\n');
    const std::string_view before = WithoutCR(head.substr(beforeFeed == std::string_view::npos ? 0 : beforeFeed + 1));
    // Only a header starting with "#" is taken as a measure of the field count.
    const bool fewerFields = !header.empty() && header.front() == '#' && FieldCount(last) < FieldCount(header);
    // After a line of 94 characters a last line of 80 is dropped, while one of 94 passes this
    // test. A "#" line before it is no measure of length.
    const bool shorter = !before.empty() && before.front() != '#' && last.size() < before.size();
    return fewerFields || shorter ? text.substr(0, lastStart) : text;
}

// r is the number of extra columns between the station id and the date. With 0 the date starts at
// token 1 and the direction is token 6; with 2 they are tokens 3 and 8.
bool ParseBuoyLine(std::string_view line, int r, TNDBCStdMetObservation &out) {
    if (line.size() < 90)
        return false;
    // The non-empty pieces between single blanks, as SplitOnSpaces gives them; those after the last
    // one read as empty texts.
    std::array<std::string_view, 24> t{};
    size_t count = 0;
    size_t start = 0;
    // The loop also stops at 24 tokens, which is enough: the highest one used is r + 17, so 19 for
    // r = 2.
    for (size_t i = 0; i <= line.size() && count < t.size(); ++i) {
        if (i < line.size() && line[i] != ' ')
            continue;
        if (i > start)
            t[count++] = line.substr(start, i - start);
        start = i + 1;
    }
    const auto token = [&](int k) -> std::string_view {
        return k >= 0 && static_cast<size_t>(k) < t.size() ? t[static_cast<size_t>(k)] : std::string_view();
    };
    const int station = StationIndexOf(token(0));
    if (station < 0)
        return false;
    out = TNDBCStdMetObservation{};
    out.stn_id = station;
    // A date or direction that does not read drops this line only.
    if (!ReadTime(token(r + 1), token(r + 2), token(r + 3), token(r + 4), token(r + 5), out.timestamp))
        return false;
    const std::string_view dir = token(r + 6);
    // Only "MM" counts as a missing direction; "VRB" is handled by ReadDirection.
    if (dir == "MM")
        out.wind_dir = MissingDirection;
    else if (!ReadDirection(dir, -1, out.wind_dir))
        return false;
    out.wind_speed = ParseFloatOrDefault(token(r + 7), MissingSpeed);
    out.wind_gust_speed = ParseFloatOrDefault(token(r + 8), MissingSpeed);
    out.wvht = ParseFloatOrDefault(token(r + 9), MissingSpeed);
    out.apd = ParseFloatOrDefault(token(r + 11), MissingSpeed);
    out.mslp = ParseFloatOrDefault(token(r + 13), MissingSpeed);
    out.air_temp = ParseFloatOrDefault(token(r + 15), MissingTemperature);
    out.water_temp = ParseFloatOrDefault(token(r + 16), MissingTemperature);
    out.dew_pt = ParseFloatOrDefault(token(r + 17), MissingTemperature);
    return true;
}

bool ParseContinuousWindLine(std::string_view line, TNDBCContinuousWindObservation &out) {
    if (line.size() <= 44)
        return false;
    const int station = StationIndexOf(Columns(line, 1, 6));
    if (station < 0)
        return false;
    out = TNDBCContinuousWindObservation{};
    out.stn_id = station;
    int gustTime = 0;
    // Each field is read from fixed columns and one that fails drops the line. The missing codes
    // 999, 99.0 and 9999 do read as numbers and are turned into the records' own markers here or
    // below.
    if (!ReadTime(Columns(line, 9, 12), Columns(line, 14, 15), Columns(line, 17, 18), Columns(line, 20, 21),
                  Columns(line, 23, 24), out.timestamp) ||
        !ReadDirection(Columns(line, 26, 28), 999, out.wind_dir) || !ReadFloat(Columns(line, 30, 33), out.wind_speed) ||
        !ReadDirection(Columns(line, 35, 37), 999, out.gust_dir) || !ReadFloat(Columns(line, 39, 42), out.gust_speed) ||
        !TryReadInteger(Columns(line, 44, 47), gustTime) || gustTime < 0 || gustTime > 65535)
        return false;
    // 99 is held exactly in a float, so a plain comparison finds it.
    if (out.wind_speed == 99.0f)
        out.wind_speed = MissingSpeed;
    if (out.gust_speed == 99.0f)
        out.gust_speed = MissingSpeed;
    // Stored as the highest 16-bit value, the same marker as for a missing direction.
    out.gust_time = gustTime == 9999 ? uint16_t{65535} : static_cast<uint16_t>(gustTime);
    return true;
}

bool ParseShipLine(std::string_view line, TNDBCSHIPObservation &out) {
    if (line.size() <= 100)
        return false;
    out = TNDBCSHIPObservation{};
    // This is a number taken from the text, not an index into the station list as in the buoy
    // records: "44013" gives 44013 and "SHIP" gives 0.
    out.station = Columns(line, 1, 4) == "SHIP" ? 0 : LeadingNumber(Columns(line, 1, 5));
    // The minute is passed as "0" because this format is read to the hour only.
    if (!ReadTime(Columns(line, 10, 13), Columns(line, 15, 16), Columns(line, 18, 19), Columns(line, 21, 22), "0",
                  out.timestamp) ||
        !ReadFloat(Columns(line, 24, 28), out.y) || !ReadFloat(Columns(line, 30, 35), out.x))
        return false;
    // Index 38 is column 39, the last one of the direction; the length test at the top keeps it in
    // range.
    if (line[38] == 'M')
        out.wind_dir = MissingDirection;
    else if (!ReadDirection(Columns(line, 37, 39), -1, out.wind_dir))
        return false;
    // Unlike in a buoy line, a value that is neither "M" nor a number drops the whole report.
    return ReadShipValue(line, 41, 44, MissingSpeed, out.wind_speed) &&
           ReadShipValue(line, 46, 49, MissingSpeed, out.wind_gust_speed) &&
           ReadShipValue(line, 52, 55, MissingSpeed, out.wvht) && ReadShipValue(line, 64, 67, MissingSpeed, out.apd) &&
           ReadShipValue(line, 73, 78, MissingSpeed, out.mslp) &&
           ReadShipValue(line, 81, 84, MissingTemperature, out.air_temp) &&
           ReadShipValue(line, 87, 90, MissingTemperature, out.water_temp) &&
           ReadShipValue(line, 93, 96, MissingTemperature, out.dew_pt);
}

void ParseNDBCTextFile(const std::string &path) {
    // "SHIPS.stdmet" has 12 characters, so a path must be longer than the longest bare name ending
    // tested first below.
    if (path.size() <= 12 || GetFileSizeOrZero(path) == 0)
        return;
    std::string text;
    if (!core::ReadFileBytes(path, text))
        return;
    std::string bytes;
    // This test has to come first, because a ship file also ends in "stdmet" and would otherwise
    // be read with the buoy format.
    if (EndsWith(path, "SHIPS.stdmet"))
        bytes = ParseLines<TNDBCSHIPObservation>(text, ParseShipLine);
    else if (EndsWith(path, "stdmet")) {
        const int r = EndsWith(path, "BuoyLatest.stdmet") ? 2 : 0;
        bytes = ParseLines<TNDBCStdMetObservation>(
            text, [r](std::string_view line, TNDBCStdMetObservation &o) { return ParseBuoyLine(line, r, o); });
    } else if (EndsWith(path, "cwind"))
        bytes = ParseLines<TNDBCContinuousWindObservation>(text, ParseContinuousWindLine);
    // The cache is replaced whole, so a reader sees the old one or the new one, never a part.
    const std::string cache = path + ".parsed", part = cache + ".part";
    {
        // The inner block closes the stream before the rename, so the buffered bytes are flushed
        // and the file is no longer held open.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            return;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return;
    }
    std::error_code ec;
    // With an error code a failed rename does not throw; the previous cache then stays in place.
    std::filesystem::rename(part, cache, ec);
}

// An unreadable file and an empty cache both give an empty vector. Reading ends as soon as less
// than one full record is left.
template <class T> std::vector<T> ReadCache(const std::string &path) {
    std::vector<T> records;
    std::string bytes;
    if (!core::ReadFileBytes(path, bytes))
        return records;
    TByteReader reader(bytes);
    records.reserve(bytes.size() / T::RecordSize);
    T record;
    while (T::Read(reader, record))
        records.push_back(record);
    return records;
}

// The template body is only in this source file, so each record type needs its instantiation here
// or other files fail to link.
template std::vector<TNDBCStdMetObservation> ReadCache(const std::string &);
template std::vector<TNDBCContinuousWindObservation> ReadCache(const std::string &);
template std::vector<TNDBCSHIPObservation> ReadCache(const std::string &);

bool NDBCParserRunning() {
    std::shared_lock guard(NDBCParserLock);
    // An ended parser object stays in currentParser until it is replaced or freed, so the pointer
    // alone does not tell whether it is running.
    return currentParser && currentParser->qIdx >= 0;
}

int NDBCParsersStarted() {
    return parsersStarted.load();
}

void FreeNDBCTextFileParser() {
    TNDBCTextFileParser *parser = nullptr;
    {
        std::unique_lock guard(NDBCParserLock);
        // The pointer is taken out under the lock but deleted after it: the thread needs
        // NDBCParserLock to finish, and waiting for it while holding the lock would deadlock.
        parser = currentParser;
        currentParser = nullptr;
    }
    delete parser; // waits for its thread
}

} // namespace marine

// ---------------------------------------------------------------------------------------------
// Parser thread

void TNDBCTextFileParser::Start() {
    // The thread works on this object, which must therefore outlive it.
    thread_.Start([this] { Execute(); });
}

void TNDBCTextFileParser::WaitFor() {
    thread_.Join();
}

void TNDBCTextFileParser::Execute() {
    platform::os::SetCurrentThreadName("NDBCTextFileParser");
    for (;;) {
        std::string path;
        bool queued = false;
        {
            std::shared_lock guard(NDBCParserLock);
            const int32_t i = qIdx;
            queued = i >= 0 && static_cast<size_t>(i) < queue.size();
            // The path is copied so that the parsing below runs without the lock, and
            // QueueNDBCTextFile can append meanwhile even if that moves the queue's storage.
            if (queued)
                path = queue[static_cast<size_t>(i)];
        }
        if (queued) {
            // When the application closes, the remaining paths are still counted off, but not
            // parsed, so the queue empties quickly.
            if (!ApplicationClosing) {
                try {
                    marine::ParseNDBCTextFile(path);
                } catch (...) {
                    // A file that cannot be read keeps its old cache; the queue goes on.
                }
            }
            std::unique_lock guard(NDBCParserLock);
            // The text is released but the slot stays, since qIdx counts positions from the start
            // of the queue; the queue is emptied as a whole when the parser ends.
            queue[static_cast<size_t>(qIdx.load())].clear();
            ++qIdx;
            continue;
        }
        core::ProductClock.Sleep(500);
        // Ending is decided under the write lock: a path appended until then is parsed by this parser,
        // one appended later finds it ended and starts a new one.
        std::unique_lock guard(NDBCParserLock);
        // With two paths done, qIdx is 2; a third one added during the sleep makes the size 3 and
        // the loop goes on.
        if (!ApplicationClosing && static_cast<size_t>(qIdx.load()) < queue.size())
            continue;
        qIdx = -1;
        queue.clear();
        return;
    }
}

namespace {

// A new parser for the path; NDBCParserLock is held for writing.
void StartNDBCTextFileParser(const std::string &path) {
    // Overwrites the pointer without deleting the old parser, so the caller has to save that one
    // first.
    currentParser = new TNDBCTextFileParser(path);
    ++parsersStarted;
    // The new thread may run at once, but it waits at its first lock until the caller lets
    // NDBCParserLock go.
    currentParser->Start();
}

} // namespace

void QueueNDBCTextFile(const std::string &path) {
    TNDBCTextFileParser *ended = nullptr;
    {
        std::unique_lock guard(NDBCParserLock);
        if (currentParser && currentParser->qIdx >= 0) {
            currentParser->queue.push_back(path);
            return;
        }
        // Null on the first call, which delete accepts.
        ended = currentParser;
        StartNDBCTextFileParser(path);
    }
    delete ended; // it has ended; its thread only returns
}
