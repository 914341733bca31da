// The status lines of the product loaders. A loader whose layer is on but has received nothing yet
// says so on the map in one form for every layer: what it waits for, from which [ServiceHosts] key
// and address, since when, and why the last exchange with that host failed:
//
//   "Lightning: nothing received yet from [ServiceHosts] StaticData (http://127.0.0.1:9) since
//    14:02:07 UTC; last error: HTTP 404 Not Found"
//
// A loader that has part of what it needs names the rest in place of "nothing received yet":
//
//   "STP/SCP: missing rap.t13z.awp130pgrbf01.grib2.idx (HTTP 404 Not Found) from [ServiceHosts]
//    NOMADS (http://127.0.0.1:9) since 14:51:00 UTC; last error: HTTP 404 Not Found at 14:51:00 UTC"
//
// Loaders report their state with SetLoaderWait from whatever thread they run on; the overlay pass
// draws LoaderStatusLines, one line per waiting loader. The last error comes from the download
// routines themselves, which note every failed exchange by the host it went to.
#pragma once

#include "core/globals.h"

#include <optional>
#include <string>
#include <vector>

namespace net {

// What a loader waits for and where it asks.
struct TLoaderWait {
    std::string What;         // the layer or product as the user knows it: "Lightning", "METAR observations"
    std::string HostKey;      // its [ServiceHosts] key: "StaticData"
    std::string Address;      // the address the loader asks, scheme and host as it builds its URLs
    std::string Missing = {}; // what of it is still missing, each with the host's answer; empty: nothing came

    bool operator==(const TLoaderWait &) const = default;
};

// The one form of a waiting loader's line; no error part when lastError is empty.
std::string LoaderWaitText(const TLoaderWait &wait, TDateTime since, const std::string &lastError);

// Loader id is waiting (wait given) or has what it needs, or its layer is off (nullopt: its line
// goes). The time of the first call of a wait is its "since"; it is kept while the loader goes on
// waiting for the same thing from the same host, whatever of it is still missing.
void SetLoaderWait(const std::string &id, const std::optional<TLoaderWait> &wait);
// The line of one loader (empty: not waiting), and of all waiting loaders in the order they began.
std::string LoaderStatusLine(const std::string &id);
std::vector<std::string> LoaderStatusLines();
// Forgets every wait and every noted failure (tests; a new session).
void ResetLoaderStatus();

// Notes how an exchange with URL ended: a failure text ("HTTP 404 Not Found", "Couldn't connect to
// server") is kept for the URL's host with the time it happened; an empty text notes nothing.
void NoteExchangeFailure(const std::string &url, const std::string &failure);
// The last failure noted for the host of an address, with its time in the text; empty when none.
std::string HostLastFailure(const std::string &address);
// "https://host:port" of a URL or address (scheme and authority, lower case); the text itself when
// it names no scheme.
std::string URLOrigin(const std::string &url);

} // namespace net
