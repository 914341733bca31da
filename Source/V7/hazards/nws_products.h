// NWS warning products: P-VTEC headers, segmented warning texts, hourly warning files and the
// storm-based warning events built from them.
#pragma once

#include "core/globals.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Warning types and P-VTEC headers

// The seven storm-based warning types; the ordinal indexes every per-type table.
enum TNWSSevereAdvisoryType : uint8_t {
    swtTornadoAdvisory = 0,
    swtSevereThunderstormAdvisory = 1,
    swtFlashFloodAdvisory = 2,
    swtSpecialMarineWarning = 3,
    swtSnowSquallWarning = 4,
    swtSpecialWeatherStatement = 5,
    swtExtremeWindWarning = 6,
    // A phenomenon none of the seven types is (a dust storm, a river flood, a storm surge warning): no
    // per-type table has a row for it; it is named from its own phenomenon and significance.
    swtUnlistedPhenomenon = 255,
};

constexpr int NWSSevereAdvisoryTypeCount = 7;

extern const char *const SevereAdvisoryTypeCodes[NWSSevereAdvisoryTypeCount];
extern const char *const SevereAdvisoryTypeNames[NWSSevereAdvisoryTypeCount];
extern const char *const SevereAdvisoryVTECPhenomena[NWSSevereAdvisoryTypeCount];
// Index + 1 is the action code of a P-VTEC header.
extern const char *const VTECActionCodes[8];

// One parsed P-VTEC line, e.g. /O.NEW.KLSX.TO.W.0045.240603T1830Z-240603T1915Z/.
struct TNWSVTECHeader {
    uint8_t VTEC_Code = 0; // 0 none, 1 NEW, 2 CON, 3 CAN, 4 COR, 5 EXP, 6 EXA, 7 EXT, 8 EXB
    std::string identStr;  // event number (4 digits), phenomenon, office; at most 10 characters
    std::string cccc;      // issuing office
    std::string pp;        // phenomenon
    std::string s;         // significance
    int16_t ETN = 0;       // event tracking number
    TDateTime zStart = 0;  // UTC date-time
    TDateTime zEnd = 0;    // UTC date-time; 0 while unknown

    // An end more than 12 hours before the begin lies on the next day.
    void CheckCorrectEndDay();
};

// Fills the header from one P-VTEC line; the message time stands in for a begin of 000000T0000Z.
// An unknown action or a short line leaves the header as it was. Returns false only when the begin
// time is present but unreadable: the caller then drops the segment.
bool ParseVTECLine(const std::string &line, TNWSVTECHeader &header, TDateTime msgTime);

// Warning type of a P-VTEC phenomenon (case ignored); any other phenomenon is swtUnlistedPhenomenon.
TNWSSevereAdvisoryType VTECPhenomenonToAdvisoryType(const std::string &phenomenon);

// ---------------------------------------------------------------------------------------------
// Warning products split into segments

// One product segment.
struct TNWSTextAdvisoryCommand {
    std::string latLonStr;       // LAT...LON numbers (hundredths of a degree, longitude positive west), blank separated
    std::string eventStr;        // TIME...MOT...LOC content, blank separated
    std::string impactStr;       // recognised impact-tag lines, each followed by CR LF
    std::string locationsStr;    // impacted locations, each line followed by a blank
    std::string windImpactStr;   // wind tag value
    std::string hailImpactStr;   // hail tag value, upper case, " IN" written as a double quote
    std::string damageImpactStr; // damage-threat tag value
    std::string UGCStr;          // UGC lines concatenated
    std::vector<TNWSVTECHeader> VTECHeaders;
    // False for the last segment of a product cut before its "$$": what it holds may stop short.
    bool complete = true;
    // The segment's own lines in the product's fullText: [textFrom, textTo).
    size_t textFrom = 0;
    size_t textTo = 0;

    void Clear();
};

// One parsed warning or statement product.
class TNWSTextAdvisoryCommands {
public:
    TDateTime msgTimeStamp = 0; // issuance time (UTC)
    std::string WMOHeader;
    std::string fullText;
    std::vector<TNWSTextAdvisoryCommand> commands;
    // The text reaches its end: the last segment closed by "$$", or the bulletin's end (ETX). A text cut
    // by a failed transfer is not complete; its last line, when cut, is not read as a value.
    bool complete = true;

    // True when at least one segment was kept. Texts of fewer than five lines leave the record untouched.
    bool Parse(const std::string &text);
};

// ---------------------------------------------------------------------------------------------
// Hourly warning files "warnings_yyyymmdd_hh.txt"

class TNWSTextAdvisoryFile {
public:
    TDateTime lastDownload = 0; // when Update last tried a download (UTC); 0 = never
    std::string localPath;
    std::string remotePath;
    int64_t parsedFileSize = 0;                   // size of the local file when last parsed
    std::string lastFailure;                      // why the last download brought nothing new; empty: none
    std::vector<TNWSTextAdvisoryCommands> Tokens; // ascending by msgTimeStamp
    TDateTime fTime = 0;                          // the hour covered (UTC)

    TNWSTextAdvisoryFile() = default;
    explicit TNWSTextAdvisoryFile(TDateTime hour) { Create(hour); }

    void Create(TDateTime hour);
    void FillPaths();
    // Downloads the file when due; true when the local file has content of a new size.
    bool Update();
    // Rebuilds Tokens from the local file.
    void Parse();
};

// ---------------------------------------------------------------------------------------------
// Storm-based warning events

// Longitude and latitude in hundredths of a degree as written in the product.
struct TWordPoint {
    uint16_t X = 0; // longitude (positive west for the United States)
    uint16_t Y = 0; // latitude
};

struct TNWSPolygonWarningShape {
    std::vector<TWordPoint> vertices;
    TDateTime tStart = 0; // valid from (UTC)
    TDateTime tEnd = 0;   // valid until, exclusive (UTC)
    std::string llStr;
    std::string impactStr;
    std::string locationsStr;
    std::string windImpactStr;
    std::string hailImpactStr;
    std::string damageImpactStr;
    int32_t ftStartIdx = 0; // index in fullText of the product that produced this state
    // Follow-ups that kept this polygon but gave other impact or locations texts, in time order.
    struct TImpactUpdate {
        TDateTime time = 0; // the follow-up's begin (UTC)
        std::string impactStr;
        std::string locationsStr;
    };
    std::vector<TImpactUpdate> impactUpdates;
};

struct TNWSWarningTrackingInfo {
    std::vector<TWordPoint> tracking_vertices;
    TDateTime tracking_time = 0;
    int16_t tracking_speed = 0; // knots
    int16_t tracking_dir = 0;   // degrees the storm moves from
};

struct TNWSPolygonWarning {
    std::vector<TNWSPolygonWarningShape> polyStates;
    std::vector<TNWSWarningTrackingInfo> trackingStates;
    std::string cccc;
    int16_t ETN = 0;
    TNWSSevereAdvisoryType wtype = swtTornadoAdvisory;
    std::string phenomenon;   // of the P-VTEC header that began the event ("DS"; "SS" for a statement)
    std::string significance; // "W", "A", "Y", "S"; empty for a statement without P-VTEC
    std::string WMOHeader;
    std::vector<std::string> fullText;
    std::vector<std::string> fullTextUpper;
    TDateTime issuanceTimestamp = 0; // push issuance time; 0 for products from the hourly files
    // Issuance of the creating product (its heading's time, UTC); its first state may begin later (a river
    // flood warning issued days before the river is forecast to flood). 0 when the product had none.
    TDateTime productIssued = 0;
};

// Replaced by every build. Read only while holding PolygonWarningsBusy (see nws::AcquirePolygonWarnings).
extern std::vector<TNWSPolygonWarning> PolygonWarnings;
extern std::atomic<bool> PolygonWarningsBusy;

// Rebuilds PolygonWarnings from the hourly files and the pushed products (nws::WarningSources).
// Does nothing while another holder has PolygonWarningsBusy; nws::TryBuildPolygonWarnings tells.
void BuildPolygonWarnings();

namespace nws {

constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMinute = 1.0 / 1440.0;
constexpr double kHour = 1.0 / 24.0;

// The end of an event whose P-VTEC end is all zeros (000000T0000Z): in force until further notice, as
// river flood warnings are. Later than any real end, so that the event stays in force until a product
// ends it.
constexpr TDateTime kUntilFurtherNotice = 2958465.0; // 9999-12-31
inline bool IsOpenEnd(TDateTime end) {
    return end >= kUntilFurtherNotice;
}
inline constexpr const char *kUntilFurtherNoticeText = "Until further notice";

// Whether a header's event is a warning the warning layers show: significance W, or the statement without
// P-VTEC (a special weather statement's made-up header). Watches (A), advisories (Y), statements (S) and
// the other significances are not: a watch county notification's "SV.A" is no severe thunderstorm warning.
bool IsWarningHeader(const TNWSVTECHeader &header);
// The warning type of an event's header: as its phenomenon gives it for a warning (IsWarningHeader); a
// P-VTEC "SS" with a significance is a storm surge product, not a special weather statement; anything
// that is not a warning has none of the seven types.
TNWSSevereAdvisoryType WarningTypeOfHeader(const TNWSVTECHeader &header);
// The name of a P-VTEC event from its phenomenon and significance ("DS", "W": "Dust Storm Warning");
// a phenomenon or significance without a name is written as its code ("XX.W").
std::string VTECEventName(const std::string &phenomenon, const std::string &significance);
// What a warning is called in lists, boxes and titles: its type's name, or for an unlisted phenomenon its
// own name.
std::string WarningTypeName(const TNWSPolygonWarning &warning);

// "2024-06-03T18:30:00Z"
std::string FormatISOTime(TDateTime t);

// Trims blanks and control characters at both ends.
std::string_view TrimView(std::string_view text);
// The lines of a text (split at line feeds), each trimmed, so CR LF and LF texts read alike.
std::vector<std::string_view> TrimmedLines(std::string_view text);
// The text's last line is whole: it ends with a line end or the bulletin's end (ETX).
bool EndsAtLineEnd(std::string_view text);
// The text with every line end as one CR LF: products end their lines in CR CR LF as transmitted, in
// CR LF or in LF, and a text window shows each of them as one line end.
std::string CRLFLines(std::string_view text);
bool ReadDigits(std::string_view text, int &value);  // all characters digits, at least one
bool ReadInteger(std::string_view text, int &value); // digits with an optional sign

// ---------------------------------------------------------------------------------------------
// What the warning files use of Core: its corrected clock, the data folder and the conditional
// download, unless a test puts fakes in their place.

struct TWarningServices {
    std::function<TDateTime()> nowUTC;       // UTC now with the clock correction
    std::function<std::string()> dataFolder; // ends in a separator
    // Conditional download; true only when new bytes were written, the file untouched on failure.
    std::function<bool(const std::string &url, const std::string &path, const std::string &label)>
        downloadFileIfModified;
};
TWarningServices &WarningServices();
TDateTime WarningNowUTC();

// Section "SevereAdvisories" of the settings: where the hourly files come from.
struct TWarningSourceSettings {
    int dataSourceMode = 0;               // 0 "/warnings_nwws/", 1 "/warnings/" on the static data host, 2 override
    std::string dataSourceServerOverride; // base URL of a custom warnings server
    std::string staticDataHost;           // host, or scheme and host, of the product's static data host
};
TWarningSourceSettings GetWarningSourceSettings();
void SetWarningSourceSettings(const TWarningSourceSettings &settings);

// "warnings_yyyymmdd_hh.txt"
std::string WarningFileName(TDateTime hour);

// The file's bytes as 8-bit text: a UTF-8 byte-order mark is dropped, UTF-16 texts are narrowed.
std::string DecodeTextFileBytes(const std::string &bytes);
// The products of an hourly file: pieces between SOH characters and "####" lines, empty pieces dropped.
std::vector<std::string> SplitWarningFileText(const std::string &text);
// Whether a file frames its bulletins with SOH and ETX, as the hourly files of the warnings server do.
bool FramedWarningFile(const std::string &text);
// Parses one piece of a file; in a framed file a bulletin without its ETX is not complete.
bool ParseWarningFilePiece(const std::string &piece, bool framed, TNWSTextAdvisoryCommands &product);
// Products of a text that parse, ascending by issuance time (what TNWSTextAdvisoryFile::Parse keeps).
std::vector<TNWSTextAdvisoryCommands> ParseWarningFileText(const std::string &text);

// ---------------------------------------------------------------------------------------------
// Reading segments

// UGC codes with their ranges and shared prefixes expanded ("IAC117-125-135-070515-" gives IAC117, IAC125,
// IAC135) and the DDHHMM expiry group of the block.
struct TUGCExpansion {
    std::vector<std::string> codes;
    std::string expiry;
};
TUGCExpansion ExpandUGC(std::string_view ugc);

// Blank-separated coordinate groups of four or five digits as points: even groups latitudes, odd groups
// longitudes. A group of any other form ends the list, keeping the whole pairs before it; fewer than
// minPoints whole points give none (a polygon needs three).
constexpr size_t kPolygonMinPoints = 3;
std::vector<TWordPoint> ReadWordPoints(std::string_view numbers, size_t minPoints = 1);
// Edited impact text: "..." as ": ", capitalised words, inches as a double quote, "MPH".
std::string EditImpactText(const std::string &impactStr);
// The state's times are those of the segment's header of the event (its first header when none is given).
TNWSPolygonWarningShape MakePolygonShape(const TNWSTextAdvisoryCommand &segment, const TNWSVTECHeader *event = nullptr);
// TIME...MOT...LOC content as a report dated near the reference time. False when the time, direction or
// speed characters are not digits: the report is then left out.
bool ReadTrackingInfo(const std::string &eventStr, TDateTime reference, TNWSWarningTrackingInfo &report);

// The product text of one kept segment (its lines between "$$" lines, the heading with the first); the
// whole text for a statement without P-VTEC or a segment the parser did not place.
std::string_view SegmentText(const TNWSTextAdvisoryCommands &product, size_t segment);
// Raw P-VTEC lines of a segment text, in order.
std::vector<std::string> SegmentVTECLines(std::string_view segmentText);
// Tornado or flash flood emergency: a catastrophic damage threat or the emergency headline in the segment.
bool IsEmergency(const TNWSTextAdvisoryCommands &product, size_t segment);

// Impact tags of a segment text ("TORNADO...OBSERVED", "MAX HAIL SIZE...1.00 IN"): the named values as
// written, and the hail size and wind speed as numbers (negative when absent).
struct TImpactTags {
    std::vector<std::pair<std::string, std::string>> values; // "tornado", "damage", "hail_threat", ...
    double hailSizeIn = -1;
    double windMph = -1;
    double windKt = -1;
};
TImpactTags ReadImpactTags(std::string_view segmentText);

// The few numbers of an SPC watch product (SAW, SEL, WWP): watch number, type, replaced watch, PDS,
// cancellation and the SAW outline (latitude, longitude in degrees).
struct TWatchSummary {
    int number = 0;
    std::string type; // "TORNADO" or "SEVERE THUNDERSTORM"
    int replaces = 0;
    bool pds = false;
    bool cancelled = false;
    bool test = false;
    std::vector<std::pair<double, double>> polygon;
    // A watch product has no "$$": it is whole when its last line is, and a SAW that does not cancel
    // its watch when it holds the outline too.
    bool complete = false;
};
bool ReadWatchSummary(const std::string &text, TWatchSummary &watch);

// ---------------------------------------------------------------------------------------------
// Building the warning events

using TPushedProductVisitor = std::function<void(const TNWSTextAdvisoryCommands &product, TDateTime issuanceTime)>;

struct TWarningSources {
    // Hourly file objects in the loader's order (oldest hour first).
    std::function<std::vector<const TNWSTextAdvisoryFile *>()> hourlyFiles;
    // Visits the pushed products in arrival order, under the push list's read lock (default:
    // VisitPushedWarningTexts).
    std::function<void(const TPushedProductVisitor &)> forEachPushed;
};
TWarningSources &WarningSources();

// The pushed warning texts kept by the push client, in arrival order, under its read lock.
void VisitPushedWarningTexts(const TPushedProductVisitor &visit);
// Makes the push client parse each arriving text (called once at start-up).
void InstallPushedProductParser();

struct TPushNotification {
    std::string text;
    TDateTime time = 0;
};
// Last pushed product merged: "New NWS Push product:\r\n" + its WMO heading, and its issuance time.
TPushNotification PushNotification();

// The warning events of the given hourly files (oldest first) and pushed products.
std::vector<TNWSPolygonWarning> BuildWarningEvents(const std::vector<const TNWSTextAdvisoryFile *> &files,
                                                   const std::function<void(const TPushedProductVisitor &)> &pushed);

// Builds PolygonWarnings unless another holder has PolygonWarningsBusy; false then (the loader makes
// one more pass).
bool TryBuildPolygonWarnings();

// Readers outside the loader: take PolygonWarningsBusy (waiting in short sleeps at most timeoutMs) while
// reading PolygonWarnings.
bool AcquirePolygonWarnings(int timeoutMs);
void ReleasePolygonWarnings();

} // namespace nws
