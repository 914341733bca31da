// The placefile parser: reads the local copy of a placefile once, line by line, into the layer's
// title, refresh intervals, icon sheets, fonts and drawing commands, with one message per failed
// statement or content line.
#include "gis/placefiles/placefile.h"

#include "core/globals_files.h"
#include "core/globals_geo.h"
#include "core/globals_time.h"

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// A statement or content line that cannot be read; its text is the message to add.
struct EPlacefileStatement : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using gis::TrimPlacefileText;

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match at each position and the loop
// would not end.
std::string ReplaceAllText(std::string s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

// Conversions of fields; each raises the statement's message when the field does not convert.
int32_t FieldInteger(const TExplodeArray &f, size_t i, const char *msg) {
    // A field that is not there fails with the same message as one that does not convert, so
    // callers need no size check before reading a required field.
    if (i >= f.size())
        throw EPlacefileStatement(msg);
    const std::string t = TrimPlacefileText(f[i]);
    try {
        return AnsiStrToInt(t);
    } catch (const std::exception &) {
        // Conversion errors change type here because ParseLine turns only EPlacefileStatement into
        // a message of the current line; another exception type would leave the parser.
        throw EPlacefileStatement(msg);
    }
}

double FieldNumber(const TExplodeArray &f, size_t i, const char *msg) {
    double v = 0;
    if (i >= f.size() || !TryAnsiStrToDouble(TrimPlacefileText(f[i]), v))
        throw EPlacefileStatement(msg);
    return v;
}

// A number to the nearest integer, halves to the even neighbour; numbers beyond the integer range
// (and not-a-number) do not convert.
int32_t FieldRounded(const TExplodeArray &f, size_t i, const char *msg) {
    const double v = std::nearbyint(FieldNumber(f, i, msg));
    // The range test is written as a negated "inside" so that not-a-number, for which both
    // comparisons are false, also fails. With the default rounding mode 2.5 has become 2 and 3.5
    // has become 4 by now.
    if (!(v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()))
        throw EPlacefileStatement(msg);
    return static_cast<int32_t>(v);
}

// A colour component: the low byte of the rounded number, as a byte field keeps it.
uint8_t FieldByte(const TExplodeArray &f, size_t i, const char *msg) {
    // Values outside 0-255 wrap instead of failing: 256 gives 0, 300 gives 44 and -1 gives 255.
    // Going through uint32_t keeps the wrap of negative numbers well defined.
    return static_cast<uint8_t>(static_cast<uint32_t>(FieldRounded(f, i, msg)) & 0xFFu);
}

// Unlike the number readers, a missing field is not an error here but an empty text; statements
// that require the text check the field count themselves.
std::string FieldText(const TExplodeArray &f, size_t i) {
    return i < f.size() ? StripQuotes(TrimPlacefileText(f[i])) : std::string();
}

// "\n" in a text becomes a line break, then the text is wrapped at 45 columns.
std::string DisplayText(const std::string &text) {
    // The two typed characters backslash and n are replaced before wrapping, so the wrapper
    // already sees the author's own line breaks.
    return WrapTextLines(BlankEmptyQuotes(ReplaceAllText(text, "\\n", "\r\n")), 45);
}

uint32_t PackARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    // Each byte is widened before its shift; a plain uint8_t would be promoted to int, and 255 <<
    // 24 does not fit there. Opaque red comes out as 0xFFFF0000.
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// The colour of a triangle or polygon vertex line: 6 or more fields RGBA, exactly 5 RGB opaque;
// false for fewer fields (the caller's colour applies).
bool VertexLineColor(const TExplodeArray &f, uint32_t &color, const char *msg) {
    // Fields 0 and 1 are the position, 2 to 4 red, green and blue, and 5 the alpha, which the file
    // writes last but the packed value holds first. If a component fails to convert, the exception
    // comes before the assignment and the caller's colour is unchanged.
    if (f.size() >= 6) {
        color = PackARGB(FieldByte(f, 5, msg), FieldByte(f, 2, msg), FieldByte(f, 3, msg), FieldByte(f, 4, msg));
        return true;
    }
    if (f.size() == 5) {
        color = PackARGB(255, FieldByte(f, 2, msg), FieldByte(f, 3, msg), FieldByte(f, 4, msg));
        return true;
    }
    return false;
}

// Takes latitude first, as the statements write it, and swaps the pair for LatLonToGlobe, which
// expects longitude first.
TD3DXVECTOR3 GlobePoint(double lat, double lon) {
    TD3DXVECTOR3 p{0.0f};
    LatLonToGlobe(p, static_cast<float>(lon), static_cast<float>(lat));
    return p;
}

// Where an Icon or Text statement puts its command: outside an object the globe point of its
// latitude and longitude; inside one, pixel offsets from the object's anchor as placefiles write
// them (first x to the right, second y upwards), kept with y down as the screen counts.
TD3DXVECTOR3 CommandPoint(int32_t depth, double first, double second) {
    // The depth can be negative after an End: without an object, so the test is "less than 1" and
    // not "equal to 0". Inside an object, "10, 20" becomes x 10, y -20.
    if (depth < 1)
        return GlobePoint(first, second);
    return TD3DXVECTOR3(static_cast<float>(first), static_cast<float>(-second), 0.0f);
}

// Reads exactly n digits with no sign or blank allowed. The position moves on only on success,
// while the output may already hold a partial number when the result is false.
bool ParseDigits(std::string_view s, size_t &i, size_t n, int &out) {
    if (i + n > s.size())
        return false;
    out = 0;
    for (size_t k = 0; k < n; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    i += n;
    return true;
}

} // namespace

namespace gis {

std::string TrimPlacefileText(std::string_view s) {
    size_t b = 0, e = s.size();
    // The cast to unsigned matters where char is signed: bytes from 0x80 up, as in UTF-8 letters,
    // would otherwise be negative and be trimmed away with the blanks and control characters.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

// ISO 8601 date-time: yyyy-mm-dd, then "T" or a blank and hh:mm[:ss[.fff]], then "Z" or an offset
// ±hh[:mm]. A time without a zone is taken as UTC. The result is UTC.
bool ParseISO8601(std::string_view s, TDateTime &out) {
    size_t i = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    // The order of the tests is the grammar: each s[i++] runs only after the bounds test to its
    // left has passed, and the first mismatch ends the chain.
    if (!ParseDigits(s, i, 4, y) || i >= s.size() || s[i++] != '-' || !ParseDigits(s, i, 2, mo) || i >= s.size() ||
        s[i++] != '-' || !ParseDigits(s, i, 2, d))
        return false;
    if (i < s.size() && (s[i] == 'T' || s[i] == 't')) {
        ++i;
        if (!ParseDigits(s, i, 2, h) || i >= s.size() || s[i++] != ':' || !ParseDigits(s, i, 2, mi))
            return false;
        if (i < s.size() && s[i] == ':') {
            ++i;
            if (!ParseDigits(s, i, 2, sec))
                return false;
            if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
                ++i;
                int scale = 100;
                bool any = false;
                while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                    // Each further digit weighs a tenth of the one before, so ".25" gives 200 + 50
                    // = 250 ms. From the fourth digit on the weight is 0, so finer fractions are
                    // cut off, not rounded.
                    ms += (s[i] - '0') * scale;
                    scale /= 10;
                    ++i;
                    any = true;
                }
                if (!any)
                    return false;
            }
        }
    }
    double offsetMinutes = 0;
    // The zone is looked for outside the time branch, so a date alone may carry one too. With
    // nothing left the offset stays 0, and a date without a time means midnight.
    if (i < s.size()) {
        if (s[i] == 'Z' || s[i] == 'z') {
            ++i;
        } else if (s[i] == '+' || s[i] == '-') {
            const int sign = s[i++] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!ParseDigits(s, i, 2, oh))
                return false;
            // The colon is optional: "+0530" and "+05:30" both give 330 minutes, and "+05" alone
            // gives 300.
            if (i < s.size() && s[i] == ':')
                ++i;
            if (i < s.size() && !ParseDigits(s, i, 2, om))
                return false;
            if (oh > 23 || om > 59)
                return false;
            offsetMinutes = sign * (oh * 60 + om);
        } else {
            return false;
        }
    }
    // Leftover characters after the zone make the whole text invalid; the output is written only
    // once all checks have passed.
    if (i != s.size())
        return false;
    TDateTime t = 0;
    if (!core::TryEncodeDateTime(y, mo, d, h, mi, sec, ms, t))
        return false;
    // A TDateTime counts days, hence the division by the 1440 minutes of a day. Local time is
    // ahead of UTC for a positive offset, so it is subtracted: 12:00+02:00 becomes 10:00.
    out = t - offsetMinutes / 1440.0;
    return true;
}

// Optional observer: when set, CloseBlock hands it the collected rings of a polygon before they
// are tessellated and cleared, also when there are none.
std::function<void(const std::vector<std::vector<TCustomVertex>> &rings)> PlacefilePolygonRingsSeen;

} // namespace gis

// Splits at commas outside double quotes and leaves the quotes in the fields. An empty text gives
// one empty field. With a tailIndex of 0 or more, unquoted commas from that field on belong to its
// text; a negative index turns this off.
TExplodeArray SplitPlacefileFields(const std::string &text, int32_t tailIndex) {
    TExplodeArray fields(1);
    bool inQuotes = false;
    // The walk stops before the last character, which always ends the last field.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c == '"')
            inQuotes = !inQuotes;
        if (c == ',' && !inQuotes)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    // The last character is added without being examined, so a closing comma does not open another
    // field: "a,b," gives "a" and "b,".
    if (!text.empty())
        fields.back() += text.back();
    // The pieces after the tail are joined back onto it but stay in the array. With tailIndex 2,
    // "3,0,a,b" gives "3", "0", "a,b", "b", so callers may test the size only as a minimum, not as
    // an exact count.
    if (tailIndex >= 0 && static_cast<size_t>(tailIndex) + 1 < fields.size()) {
        for (size_t i = static_cast<size_t>(tailIndex) + 1; i < fields.size(); ++i)
            fields[static_cast<size_t>(tailIndex)] += "," + fields[i];
    }
    return fields;
}

std::string BlankEmptyQuotes(const std::string &text) {
    const std::string t = TrimPlacefileText(text);
    // The second form, with a comma behind the quotes, arises when SplitPlacefileFields leaves a
    // closing comma on the last field. Other text is returned as it came, not trimmed.
    if (t == "\"\"" || t == "\"\",")
        return {};
    return text;
}

// ---------------------------------------------------------------------------------------------

struct TMapPlacefileLayer::TParseState {
    // The current drawing colour, set by Color: and used by later lines, triangles and polygons;
    // opaque white until the first such statement.
    uint32_t color = 0xFFFFFFFFu; // 0xAARRGGBB
    // Raised by Object: and lowered by End:. It may fall below 0, and a later Object: then first
    // makes up for the surplus End:.
    int32_t depth = 0;
    bool inBlock = false;
    std::string block; // "LINE", "TRIANGLES", "IMAGE", "POLYGON"
    // Not owned: it points at a command held through a unique_ptr in Commands, so it stays valid
    // while the list grows. CloseBlock and DropUnclosedBlocks reset it.
    TMapPlacefileDrawingCommand *blockCommand = nullptr;
    // The running vertex colour of the open polygon; it starts as the current colour and changes
    // with each vertex line that brings its own.
    uint32_t polygonColor = 0;
    // First vertex of the open ring as x = longitude, y = latitude. Meeting the same point again
    // closes the ring.
    TD3DXVECTOR2 ringStart{0.0f};
    uint32_t ringStartColor = 0;
    bool ringStartPending = false;
    // Counts from 0; AddParseMessage adds the 1 that readers of the file expect.
    int32_t line = 0;
    // Where the open block began; the Object: statements not yet ended (command index and line), and
    // the End: statements that came with no object open (the next Object: only makes up for one).
    int32_t blockLine = 0;
    struct TOpenObject {
        size_t index;
        int32_t line;
        bool said; // the statement did not read and has said so
    };
    // Innermost object last, so End: pops the back and DropUnclosedBlocks finds the outermost one
    // at the front.
    std::vector<TOpenObject> objects;
    int32_t unmatchedEnds = 0;
};

void TMapPlacefileLayer::AddParseMessage(const std::string &msg, int32_t lineIndex) {
    // Lines are numbered as an editor shows them, from 1; the code is the system's error of the
    // statement (0 when it failed on its content alone).
    const int code = errno;
    eMessages += msg + " (Line " + std::to_string(int64_t(lineIndex) + 1) + ") [" + std::to_string(code) + "]\r\n";
}

std::string TMapPlacefileLayer::ResourcePath(const std::string &source) {
    // An empty result means the source is refused. FileExists rejects the empty path, so the
    // calling statement reports a missing resource and reads nothing.
    if (IsWebAddress(source))
        return gis::PlacefileResourcePath(source);
    // A placefile fetched from the network names only web resources: a local path in it is
    // never read.
    if (!LocalSource)
        return {};
    PlacefileExt.clear();
    return source;
}

namespace {

// The list owns the new command; the returned pointer is for filling it in and is dead once the
// command is removed. Callers mostly append before reading the fields, so a statement that then
// fails leaves its command in the list.
template <class T> T *AppendCommand(TPlacefileCommandList &commands) {
    auto cmd = std::make_unique<T>();
    T *raw = cmd.get();
    commands.push_back(std::move(cmd));
    return raw;
}

bool FileExists(const std::string &path) {
    std::error_code ec;
    // The error_code form keeps a bad path or an access error from throwing; both count as "no
    // file".
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Lower case and with the dot, to match the lowered text that ImageExtensionOf compares them with.
const char *const ImageExtensions[] = {".png", ".jpg", ".jpeg", ".gif", ".bmp"};

// The extension a cached image takes from its source, when it is one of the known image kinds.
std::string ImageExtensionOf(const std::string &source) {
    std::string s = core::UpperCaseAscii(source);
    for (char &c : s)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : (c == '/' ? '\\' : c);
    // A dot before the last separator belongs to a folder, not to the name: "icons.v2/sheet" gives
    // ".dat", while "A/B.PNG" gives ".png". Text after the extension, as in "b.png?x=1", also ends
    // in ".dat".
    const size_t sep = s.find_last_of("\\:");
    const size_t dot = s.rfind('.');
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
        return ".dat";
    const std::string ext = s.substr(dot);
    for (const char *known : ImageExtensions)
        if (ext == known)
            return ext;
    return ".dat";
}

} // namespace

// Handles one "keyword: value" line outside a block; ParseLine does not call it while a block is
// open. Keywords are matched without regard to case and unknown ones are ignored without a
// message. A failure is thrown and becomes the message of the line.
void TMapPlacefileLayer::ParseStatement(TParseState &st, const std::string &keyword, const std::string &value) {
    const std::string key = core::UpperCaseAscii(keyword);
    if (key == "END") {
        AppendCommand<TMapPlacefileDrawingCommand_ObjectEnd>(Commands);
        // Only End: statements of objects arrive here, since those of blocks go to CloseBlock. One
        // without an open object is counted so that the next Object: can be set off against it:
        // End:, Object: takes the depth from 0 to -1 and back to 0.
        if (!st.objects.empty())
            st.objects.pop_back();
        else
            ++st.unmatchedEnds;
        if (--st.depth < 0)
            throw EPlacefileStatement("Warning: Apparently extraneous End: statement.");
    } else if (key == "TITLE") {
        Title = TrimPlacefileText(value);
    } else if (key == "TIMERANGE") {
        const char *msg = "Error: TimeRange - bad section.";
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_TimeRange>(Commands);
        const std::string v = TrimPlacefileText(value);
        if (v.empty())
            throw EPlacefileStatement(msg);
        const TExplodeArray parts = Explode(" ", v);
        TDateTime a = 0, b = 0;
        if (parts.size() < 2 || !gis::ParseISO8601(parts[0], a) || !gis::ParseISO8601(parts[1], b))
            throw EPlacefileStatement(msg);
        // Both ends are stored together, in UTC, and only when both could be read; until then
        // times_specified keeps the command's default.
        cmd->times = {a, b};
        cmd->times_specified = 2;
    } else if (key == "THRESHOLD") {
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_Threshold>(Commands);
        // The value is passed as a single field, so it is converted as a whole and not split at
        // commas.
        cmd->value = static_cast<float>(FieldNumber({value}, 0, "Error: Threshold - bad data section."));
    } else if (key == "COLOR") {
        const char *msg = "Error: Color - bad data section.";
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_Color>(Commands);
        std::string joined;
        // Blanks separate components as well as commas do: "255 128 0" is joined to "255,128,0",
        // and the empty parts between repeated blanks are skipped.
        for (const std::string &part : Explode(" ", value)) {
            if (part.empty())
                continue;
            joined += joined.empty() ? part : "," + part;
        }
        const TExplodeArray f = Explode(",", joined);
        // Further fields (an alpha) are ignored: colours are opaque.
        cmd->value = PackARGB(255, FieldByte(f, 0, msg), FieldByte(f, 1, msg), FieldByte(f, 2, msg));
        // Reached only when all three components were read, so a bad Color: leaves the previous
        // colour in force for what follows.
        st.color = cmd->value;
    } else if (key == "REFRESH") {
        Refresh = FieldRounded({value}, 0, "Error: Refresh - bad data section.");
    } else if (key == "REFRESHSECONDS") {
        RefreshSeconds = FieldRounded({value}, 0, "Error: RefreshSeconds - bad data section.");
    } else if (key == "ICONFILE") {
        const char *msg = "Error: IconFile - error assembling icon file.";
        const TExplodeArray f = Explode(",", value);
        const std::string source = FieldText(f, 5);
        const std::string path = ResourcePath(source);
        // The file is checked before the numbers, so a missing sheet is reported as such even if
        // the sheet number is wrong too.
        if (!FileExists(path))
            throw EPlacefileStatement("Missing resource: \"" + source + "\"");
        const int32_t n = FieldInteger(f, 0, msg);
        // The number is used directly as an index into Icons below, so it has to be checked before
        // the slot is touched.
        if (n < 1 || n > 8)
            throw EPlacefileStatement("Error: IconFile - icon file number outside 1-8.");
        TMapPlacefileLayerIconFile &icons = Icons[static_cast<size_t>(n)];
        icons.width = FieldInteger(f, 1, msg);
        icons.height = FieldInteger(f, 2, msg);
        // The hot spot is limited to the cell size at the upper end only: 40 in a cell 32 wide
        // becomes 32.
        icons.hotX = std::min(FieldInteger(f, 3, msg), icons.width);
        icons.hotY = std::min(FieldInteger(f, 4, msg), icons.height);
        // The sheet is staged on the CPU; the first frame that draws it makes the drawable texture.
        icons.Texture.Free();
        // The old sheet is dropped before the new one is loaded. A failed load then leaves a slot
        // without pixels, not the old picture cut by the new cell sizes.
        icons.Staging.clear();
        icons.SheetWidth = icons.SheetHeight = 0;
        std::vector<uint8_t> rgba;
        int32_t w = 0, h = 0;
        if (!gis::LoadPlacefileImage(path, rgba, w, h))
            throw EPlacefileStatement(msg);
        icons.Staging = std::move(rgba);
        icons.SheetWidth = w;
        icons.SheetHeight = h;
        icons.PerformAlphaCorrect = true;
    } else if (key == "ICON") {
        const char *msg = "Error: Icon - bad data section.";
        // Field 5 is the hover text and the last one, so it may contain commas without being
        // quoted.
        const TExplodeArray f = SplitPlacefileFields(value, 5);
        const int32_t file = FieldRounded(f, 3, msg);
        // An icon whose sheet was not loaded earlier in the file is skipped with neither a command
        // nor a message. The number is checked before it is used as an index.
        if (file < 1 || file > 8 || !Icons[static_cast<size_t>(file)].HasSheet())
            return;
        const TMapPlacefileLayerIconFile &icons = Icons[static_cast<size_t>(file)];
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_Icon>(Commands);
        cmd->pt = CommandPoint(st.depth, FieldNumber(f, 0, msg), FieldNumber(f, 1, msg));
        cmd->eCoord = st.depth > 0;
        cmd->fId = file;
        // The offset from the cell's centre to its hot spot: a cell 32 wide with hotX 10 gives 10
        // - 16 = -6. Dividing by 2.0 keeps the half pixel of odd sizes.
        cmd->iOffset = TD3DXVECTOR3(static_cast<float>(icons.hotX - icons.width / 2.0),
                                    static_cast<float>(icons.hotY - icons.height / 2.0), 0.0f);
        cmd->iAngle = static_cast<float>(FieldNumber(f, 2, msg) * std::numbers::pi / 180.0);
        const int32_t k = FieldRounded(f, 4, msg);
        // Cells are counted from 1; a cell outside the sheet, a sheet narrower than one cell or
        // cells without size have no icon.
        if (icons.width <= 0 || icons.height <= 0 || k < 1)
            throw EPlacefileStatement(msg);
        // Whole cells per row. The zero test that follows also protects the modulo and division
        // below.
        const int64_t perRow = int64_t(icons.SheetWidth) / icons.width;
        if (perRow == 0)
            throw EPlacefileStatement(msg);
        // Cells run left to right, then down. For a sheet 128 wide with 32 x 32 cells, cell 6 has
        // index 5: column 5 % 4 = 1 and row 5 / 4 = 1, so the rectangle is 32, 32, 64, 64. The
        // 64-bit products cannot overflow with 32-bit factors.
        const int64_t left = ((int64_t(k) - 1) % perRow) * icons.width;
        const int64_t top = ((int64_t(k) - 1) / perRow) * icons.height;
        if (top >= icons.SheetHeight)
            throw EPlacefileStatement(msg);
        cmd->iRect = gpu::Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                               static_cast<int32_t>(left + icons.width), static_cast<int32_t>(top + icons.height)};
        // The hover text is optional. All double quotes are removed from it, not just an enclosing
        // pair.
        if (f.size() >= 6)
            cmd->hoverText =
                WrapTextLines(ReplaceAllText(ReplaceAllText(TrimPlacefileText(f[5]), "\"", ""), "\\n", "\r\n"), 45);
    } else if (key == "FONT") {
        const char *msg = "Error: Font - error assembling font.";
        const TExplodeArray f = Explode(",", value);
        const int32_t n = FieldInteger(f, 0, msg);
        if (n < 1 || n > 8)
            throw EPlacefileStatement("Error: Font - font number outside 1-8.");
        const int32_t pixels = FieldInteger(f, 1, msg);
        // The upper limit also keeps the sum stored in the 16-bit size in range: 1000 becomes
        // 1007. At least four fields are needed because the name is the fourth; the third is not
        // read.
        if (f.size() < 4 || pixels < 0 || pixels > 1000)
            throw EPlacefileStatement(msg);
        auto &slot = Fonts[static_cast<size_t>(n)];
        // A font number defined again reuses its object, and the new name and size replace the old
        // ones.
        if (!slot)
            slot = std::make_unique<TMapPlacefileFont>();
        slot->name = FieldText(f, 3).substr(0, 255);
        slot->size = static_cast<int16_t>(pixels + 7);
        slot->flags = 1;
        slot->CreateFlag = true;
    } else if (key == "TEXT") {
        const char *msg = "Error: Text - bad data section.";
        // Only the hover text, field 4, may hold unquoted commas. A comma in the text itself,
        // field 3, needs quotes, or the rest of it moves into the hover text.
        const TExplodeArray f = SplitPlacefileFields(value, 4);
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_Text>(Commands);
        cmd->pt = CommandPoint(st.depth, FieldNumber(f, 0, msg), FieldNumber(f, 1, msg));
        cmd->eCoord = st.depth > 0;
        cmd->fId = FieldInteger(f, 2, msg);
        if (cmd->fId < 1 || cmd->fId > 8) {
            // This destroys the command just appended, so cmd must not be used afterwards.
            Commands.pop_back();
            throw EPlacefileStatement("Error: Text - font number outside 1-8.");
        }
        if (f.size() < 4)
            throw EPlacefileStatement(msg);
        cmd->text = DisplayText(FieldText(f, 3));
        if (f.size() >= 5)
            cmd->hoverText = DisplayText(FieldText(f, 4));
    } else if (key == "OBJECT") {
        const char *msg = "Error: Object - error parsing statment.";
        const TExplodeArray f = Explode(",", value);
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_ObjectBegin>(Commands);
        // Depth and bookkeeping are updated before the coordinates are read: an Object: that fails
        // to read still has its End:, which must find something to pair with.
        ++st.depth;
        if (st.unmatchedEnds > 0)
            --st.unmatchedEnds;
        else
            st.objects.push_back({Commands.size() - 1, st.line, true});
        cmd->pt = GlobePoint(FieldNumber(f, 0, msg), FieldNumber(f, 1, msg));
        // The coordinates have been read, so the entry no longer counts as reported. The index
        // test ensures it is this statement's own entry, since none is added when the Object: only
        // made up for an earlier End:.
        if (!st.objects.empty() && st.objects.back().index == Commands.size() - 1)
            st.objects.back().said = false;
    } else if (key == "LINE") {
        const char *msg = "Error: Line - bad data header.";
        const TExplodeArray f = SplitPlacefileFields(value, 2);
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_Line>(Commands);
        // The block opens before the header fields are read. If the width is bad, the End: of the
        // line still closes this block and is not taken for the End: of an object.
        st.inBlock = true;
        st.block = "LINE";
        st.blockCommand = cmd;
        st.blockLine = st.line;
        cmd->width = FieldInteger(f, 0, msg);
        // The flags may be missing or blank, which means 0; any other text that is not an integer
        // fails.
        cmd->flags = (f.size() >= 2 && !TrimPlacefileText(f[1]).empty()) ? FieldInteger(f, 1, msg) : 0;
        if (f.size() >= 3)
            cmd->hoverText = DisplayText(FieldText(f, 2));
    } else if (key == "TRIANGLES") {
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_Triangle>(Commands);
        st.inBlock = true;
        st.block = "TRIANGLES";
        st.blockCommand = cmd;
        st.blockLine = st.line;
    } else if (key == "IMAGE") {
        const std::string source = StripQuotes(TrimPlacefileText(value));
        std::string path = ResourcePath(source);
        if (!FileExists(path))
            throw EPlacefileStatement("Missing resource: \"" + source + "\"");
        // A cached file kept as .dat is renamed to the image kind of its source: "a1.dat" fetched
        // from "radar.PNG" becomes "a1.png". If the rename fails, the old path is still loaded.
        if (path.size() >= 4 && core::UpperCaseAscii(path.substr(path.size() - 4)) == ".DAT") {
            const std::string ext = ImageExtensionOf(source);
            if (ext != ".dat") {
                const std::string moved = path.substr(0, path.size() - 4) + ext;
                std::error_code ec;
                fs::rename(path, moved, ec);
                if (!ec)
                    path = moved;
            }
        }
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_Image>(Commands);
        st.inBlock = true;
        st.block = "IMAGE";
        st.blockCommand = cmd;
        st.blockLine = st.line;
        if (!gis::LoadPlacefileImage(path, cmd->Pixels, cmd->PixelWidth, cmd->PixelHeight))
            throw EPlacefileStatement("Error: Image - error assembling image.");
    } else if (key == "POLYGON") {
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_Polygon>(Commands);
        st.inBlock = true;
        st.block = "POLYGON";
        st.blockCommand = cmd;
        st.blockLine = st.line;
        // Copied at the start, so colours given by vertex lines stay within this polygon and do
        // not change the current colour.
        st.polygonColor = st.color;
        st.ringStartPending = true;
    } else if (key == "PLACE") {
        const char *msg = "Error: Place - bad data section.";
        const TExplodeArray f = Explode(",", value);
        auto *cmd = AppendCommand<TMapPlacefileDrawingCommand_Place>(Commands);
        // Always a globe position, even inside an object, unlike Icon and Text, which switch to
        // pixel offsets there.
        cmd->pt = GlobePoint(FieldNumber(f, 0, msg), FieldNumber(f, 1, msg));
        if (f.size() < 3)
            throw EPlacefileStatement(msg);
        cmd->text = FieldText(f, 2);
    }
}

// Adds one vertex line to the open block. Lines with too few fields are skipped without a message,
// while a field that does not convert raises one and only that vertex is left out. The casts rely
// on ParseStatement setting block and blockCommand together.
void TMapPlacefileLayer::ParseContentLine(TParseState &st, const std::string &line) {
    const TExplodeArray f = Explode(",", line);
    if (st.block == "LINE") {
        if (f.size() < 2)
            return;
        const char *msg = "Error: Line - bad content datum.";
        auto *cmd = static_cast<TMapPlacefileDrawingCommand_Line *>(st.blockCommand);
        // The file gives latitude first; the vertices are stored as x = longitude, y = latitude.
        // Further fields are ignored.
        const double lat = FieldNumber(f, 0, msg), lon = FieldNumber(f, 1, msg);
        cmd->TempVertices.emplace_back(static_cast<float>(lon), static_cast<float>(lat));
    } else if (st.block == "TRIANGLES") {
        // Three or four fields would be a position with an incomplete colour; such a line is
        // skipped as a whole.
        if (f.size() < 2 || f.size() == 3 || f.size() == 4)
            return;
        const char *msg = "Error: Triangle - bad content datum.";
        auto *cmd = static_cast<TMapPlacefileDrawingCommand_Triangle *>(st.blockCommand);
        const TD3DXVECTOR3 p = GlobePoint(FieldNumber(f, 0, msg), FieldNumber(f, 1, msg));
        // A fresh copy for each vertex: a colour on one triangle line does not carry over to the
        // next, unlike in a polygon.
        uint32_t color = st.color;
        VertexLineColor(f, color, msg);
        cmd->Triangles.push_back(TCustomVertex{p.x, p.y, p.z, color});
    } else if (st.block == "IMAGE") {
        if (f.size() < 4)
            return;
        const char *msg = "Error: Image - bad content datum.";
        auto *cmd = static_cast<TMapPlacefileDrawingCommand_Image *>(st.blockCommand);
        const TD3DXVECTOR3 p = GlobePoint(FieldNumber(f, 0, msg), FieldNumber(f, 1, msg));
        const float tu = static_cast<float>(FieldNumber(f, 2, msg)), tv = static_cast<float>(FieldNumber(f, 3, msg));
        cmd->Triangles.push_back(TBackgroundVertex{p.x, p.y, p.z, tu, tv});
    } else if (st.block == "POLYGON") {
        if (f.size() < 2 || f.size() == 3 || f.size() == 4)
            return;
        const char *msg = "Error: Polygon - bad content datum.";
        auto *cmd = static_cast<TMapPlacefileDrawingCommand_Polygon *>(st.blockCommand);
        const float lat = static_cast<float>(FieldNumber(f, 0, msg));
        const float lon = static_cast<float>(FieldNumber(f, 1, msg));
        // A vertex with a colour colours the following plain vertices too.
        VertexLineColor(f, st.polygonColor, msg);
        // Polygon vertices stay in longitude and latitude with z 0 for the tessellator; they are
        // not turned into globe points here as triangle vertices are.
        const TCustomVertex v{lon, lat, 0.0f, st.polygonColor};
        if (st.ringStartPending) {
            st.ringStart = TD3DXVECTOR2(lon, lat);
            st.ringStartColor = st.polygonColor;
            st.ringStartPending = false;
            // The first vertex after a closed ring, or of the block, starts a new ring. The lines
            // A B C A D E D give the rings A B C A and D E D.
            cmd->buffer.emplace_back().push_back(v);
        } else if (lon == st.ringStart.x && lat == st.ringStart.y) {
            // The exact float comparison works because equal coordinates in the file convert to
            // equal values. The closing vertex repeats the start with the start's colour, even if
            // its own line names another one.
            cmd->buffer.back().push_back(TCustomVertex{st.ringStart.x, st.ringStart.y, 0.0f, st.ringStartColor});
            st.ringStartPending = true;
        } else {
            cmd->buffer.back().push_back(v);
        }
    }
}

void TMapPlacefileLayer::CloseBlock(TParseState &st) {
    // The state is copied and reset before any work, so the parser is outside the block even if
    // the tessellation below throws.
    const std::string block = st.block;
    TMapPlacefileDrawingCommand *blockCommand = st.blockCommand;
    st.inBlock = false;
    st.block.clear();
    st.blockCommand = nullptr;
    if (block == "LINE") {
        auto *cmd = static_cast<TMapPlacefileDrawingCommand_Line *>(blockCommand);
        TVectorLineStyleLevel level;
        level.InteriorLine = true;
        level.InteriorLineEffect.Width = static_cast<float>(cmd->width);
        // The colour is read at End:, which is the same as at Line:, because Color: has no effect
        // inside a block.
        const D3DXCOLOR rgba = ARGBToD3DColor(st.color);
        level.InteriorLineEffect.Color = TVector4(rgba.r, rgba.g, rgba.b, rgba.a);
        cmd->LineStyle.Levels.assign(1, level);
        // The vertices stay until the first frame that draws the line builds its buffers.
    } else if (block == "TRIANGLES") {
        auto *cmd = static_cast<TMapPlacefileDrawingCommand_Triangle *>(blockCommand);
        cmd->VertexCount = static_cast<int32_t>(cmd->Triangles.size());
    } else if (block == "IMAGE") {
        auto *cmd = static_cast<TMapPlacefileDrawingCommand_Image *>(blockCommand);
        cmd->VertexCount = static_cast<int32_t>(cmd->Triangles.size());
    } else if (block == "POLYGON") {
        auto *cmd = static_cast<TMapPlacefileDrawingCommand_Polygon *>(blockCommand);
        if (gis::PlacefilePolygonRingsSeen)
            gis::PlacefilePolygonRingsSeen(cmd->buffer);
        if (cmd->buffer.empty())
            return;
        try {
            TPolygonTessellatorVB tess(true, VectorWindingNonZero);
            tess.BeginPolygon(0xFF000000u, &cmd->Polygon);
            // Each ring is a polygon of its own, never a hole.
            for (const auto &ring : cmd->buffer)
                if (!ring.empty())
                    tess.ContourColor(ring, true, true);
            tess.EndPolygon();
            tess.WriteBuffer(true);
        } catch (const std::exception &) {
            // Finds the command's position in the list, counted from 0, for the message. The
            // command itself stays in the list without its rings.
            size_t index = 0;
            while (index < Commands.size() && Commands[index].get() != cmd)
                ++index;
            cmd->buffer.clear();
            throw EPlacefileStatement("Error tesselating vertices at command " + std::to_string(index));
        }
        cmd->buffer.clear();
    }
}

// Handles one line without its line end: it cuts the comment, trims, then passes the rest to a
// statement, to the open block or to nothing. Failures end here as messages, so the next line is
// read as usual.
void TMapPlacefileLayer::ParseLine(TParseState &st, std::string line) {
    // A comment runs from the first ";" on, also inside quotes.
    const size_t semi = line.find(';');
    if (semi != std::string::npos)
        line.resize(semi);
    for (char &c : line)
        if (c == '\x1c')
            c = '\x1d';
    line = TrimPlacefileText(line);
    errno = 0; // an error code in a message belongs to this line's statement
    try {
        // Only the first colon splits the line, so "Title: a: b" keeps "a: b" as its value.
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string keyword = line.substr(0, colon);
            // Inside a block End: is the only keyword with an effect; other lines with a colon are
            // dropped, neither run as statements nor read as vertices.
            if (st.inBlock) {
                if (core::SameTextAscii(keyword, "End"))
                    CloseBlock(st);
            } else {
                ParseStatement(st, keyword, line.substr(colon + 1));
            }
        } else if (st.inBlock) {
            ParseContentLine(st, line);
        }
    } catch (const EPlacefileStatement &e) {
        AddParseMessage(e.what(), st.line);
    } catch (const std::bad_alloc &) {
        AddParseMessage(st.block == "POLYGON" ? "Error: Polygon - error initializing content parsing."
                                              : "Error: Triangle - error initializing content parsing.",
                        st.line);
        // Running out of memory gives up the whole layer, not just the line: Parse stops at this
        // flag and asks for the layer to be freed.
        Discarded = true;
    }
    // Counted for blank, comment and failed lines too, or later messages would name the wrong
    // line.
    ++st.line;
}

void TMapPlacefileLayer::DropUnclosedBlocks(TParseState &st) {
    // A file cut by a failed transfer ends inside a block: the block is said where it began and left out,
    // never drawn from what the cut left of it.
    static const std::pair<const char *, const char *> captions[] = {
        {"LINE", "a Line:"}, {"TRIANGLES", "a Triangles:"}, {"IMAGE", "an Image:"}, {"POLYGON", "a Polygon:"}};
    if (st.inBlock) {
        for (const auto &[block, caption] : captions)
            if (st.block == block) {
                errno = 0;
                AddParseMessage(std::string("file ends inside ") + caption + " block", st.blockLine);
            }
        // The open block's command is the last in the list, since no statement runs inside a
        // block. Removing it first therefore does not shift the object indexes used below.
        std::erase_if(Commands, [&](const std::unique_ptr<TMapPlacefileDrawingCommand> &c) {
            return c.get() == st.blockCommand;
        });
        st.inBlock = false;
        st.blockCommand = nullptr;
    }
    // An object without its End: holds everything after its Object: statement.
    // (An Object: statement that did not read has said so already.)
    if (!st.objects.empty()) {
        // Searches from the innermost object outwards and reports just one that has not been
        // reported yet.
        for (auto it = st.objects.rbegin(); it != st.objects.rend(); ++it)
            if (!it->said) {
                errno = 0;
                AddParseMessage("file ends inside an Object: block", it->line);
                break;
            }
        // Cuts at the outermost open object, which takes the inner ones with it. With objects open
        // at commands 3 and 6, the message names the one at 6 and commands 0 to 2 remain.
        Commands.resize(std::min(Commands.size(), st.objects.front().index));
        st.objects.clear();
    }
}

// Rebuilds the command list from the file and then marks the layer as loaded. A path that is not a
// readable file gives a loaded layer without commands. The parse state lives only for this call.
void TMapPlacefileLayer::Parse(const std::string &path) {
    sMessage.clear();
    Commands.clear();
    TParseState st;
    std::ifstream file;
    std::error_code ec;
    if (fs::is_regular_file(path, ec))
        file.open(path, std::ios::binary);
    if (file.is_open()) {
        std::string raw;
        // Both stop flags are tested between lines, so a request to free the layer ends a long
        // file early. The binary mode keeps the CR characters for the split below.
        while (!Discarded && !freeFlag.load() && std::getline(file, raw)) {
            // Lines end with LF, CR LF or a lone CR.
            size_t start = 0;
            // The body runs at least once so that an empty line is still counted. "a\rb" gives two
            // lines, while the CR ending "a\r" gives only one.
            do {
                size_t cr = raw.find('\r', start);
                if (cr == std::string::npos)
                    cr = raw.size();
                ParseLine(st, raw.substr(start, cr - start));
                start = cr + 1;
            } while (start < raw.size() && !Discarded && !freeFlag.load());
        }
    }
    file.close();
    // An abandoned parse hands the layer over to be freed and returns before it is marked as
    // renderable, so its partial commands are not presented as loaded.
    if (freeFlag.load() || Discarded) {
        RequestPlacefileLayerFree(uniqueId.load());
        return;
    }
    DropUnclosedBlocks(st);
    const TDateTime now = gis::PlacefileNow();
    // The update time moves only if new content was fetched; a parse of the unchanged local copy
    // keeps the earlier time, while LastLoaded is set either way.
    LastUpdated = BodyRefreshed ? now : PreviousUpdate;
    LastLoaded = now;
    Downloading = false;
    Waiting = false;
    Visible = ShowWhenLoaded;
    // Set after the unclosed blocks are dropped, when the command list no longer changes in this
    // parse.
    Renderable = true;
    PlacefileListChanged = true;
}
