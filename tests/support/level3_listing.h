// The Level III product server's listing as tests serve it: one HTML table row per file with the
// file's number at column 21 and its date at columns 61 to 77, and the server paths of a product's
// files under the NWS gateway.
#pragma once

#include "core/globals.h"
#include "core/globals_time.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace testsupport {

inline std::string Level3ListingRow(int number, TDateTime time) {
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const core::TDateTimeParts p = core::DecodeDateTime(time + 0.5 / 86400);
    char row[200];
    std::snprintf(row, sizeof row,
                  "<tr><td><a href=\"sn.%04d\">sn.%04d</a></td><td align=\"right\">%02d-%s-%04d %02d:%02d  </td>"
                  "<td align=\"right\">20K</td></tr>",
                  number, number, p.Day, months[p.Month - 1], p.Year, p.Hour, p.Minute);
    return row;
}

inline std::string Level3Listing(const std::vector<std::string> &rows) {
    std::string text = "<html><body>\n<table><tr><th>Name</th><th>Last modified</th><th>Size</th></tr>\n";
    for (const std::string &r : rows)
        text += r + "\n";
    return text + "<tr><th colspan=\"3\"><hr></th></tr>\n</table></body></html>\n";
}

// Path of a product file (or, with an empty file, the product's listing) on the gateway.
inline std::string Level3RemotePath(const std::string &code, const std::string &site, const std::string &file) {
    return "/SL.us008001/DF.of/DC.radar/DS." + code + "/SI." + site + "/" + file;
}

inline std::time_t UnixOf(TDateTime t) {
    return static_cast<std::time_t>(std::llround(core::DateTimeToUnix(t)));
}

} // namespace testsupport
