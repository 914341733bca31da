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
//
// A loader that shows what it received registers it with SetLoaderShown, with the feed it shows. While
// that feed fails after that (a server error for it, or the host giving no answer at all), the map
// names the host, the feed, the error and the age of what is still shown; the line goes when the host
// answers again for what failed:
//
//   "National radar: [ServiceHosts] StaticData (http://127.0.0.1:9/bref2) failing since 14:02:07 UTC
//    (HTTP 503 Service Unavailable); still showing data of 13:58 UTC, 7 min old"
//
// A loader whose host answered with a file that is not whole (an empty feed, a table whose heading
// does not describe its rows) says so with SetLoaderDamage, in the same form, until a whole copy
// comes; it keeps showing its last whole copy if it had one:
//
//   "Earthquakes: the feed from [ServiceHosts] Earthquakes (http://127.0.0.1:9) is not whole since
//    14:02:07 UTC (the text is empty); still showing data of 13:58 UTC, 7 min old"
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
    TDateTime RetryAt = 0;    // UTC time the loader asks the failing host again, after a growing wait; 0: none

    bool operator==(const TLoaderWait &) const = default;
};

// The one form of a waiting loader's line; no error part when lastError is empty, and "; asking again
// at 14:03:07 UTC" while the loader waits to ask its failing host again.
std::string LoaderWaitText(const TLoaderWait &wait, TDateTime since, const std::string &lastError);

// What a loader shows from a host.
struct TLoaderShown {
    std::string What;    // the layer as the user knows it: "National radar"
    std::string HostKey; // its [ServiceHosts] key
    // The feed the layer shows: its URL, or the folder of the files it fetches under one folder. A
    // server error on another feed of the host leaves the line out (HostFailing).
    std::string Address;
    TDateTime DataTime = 0; // UTC time of the newest data shown; 0 when unknown

    bool operator==(const TLoaderShown &) const = default;
};

// The line of a shown loader whose host has failed since `failingSince` with `error`, at `now`.
std::string LoaderShownText(const TLoaderShown &shown, TDateTime failingSince, const std::string &error, TDateTime now);
// Loader id shows data from a host (shown given), or shows nothing of it any more (nullopt).
void SetLoaderShown(const std::string &id, const std::optional<TLoaderShown> &shown);

// What a loader shows while the last file its host gave is not whole.
struct TLoaderDamage {
    std::string What;       // the layer as the user knows it: "Earthquakes"
    std::string HostKey;    // its [ServiceHosts] key
    std::string Address;    // the address the loader asks
    std::string File;       // what the host gave: "feed", "table"
    std::string Damage;     // why it is not whole: "the text is empty"
    TDateTime DataTime = 0; // UTC time of the last whole copy, still shown; 0 when none came before
    std::string Instead;    // what is shown when none came before: "nothing to show"

    bool operator==(const TLoaderDamage &) const = default;
};

// The line of a loader whose host's file has not been whole since `since`, at `now`.
std::string LoaderDamageText(const TLoaderDamage &damage, TDateTime since, TDateTime now);
// Loader id's last file is not whole (damage given), or it is whole again or the layer is off
// (nullopt). The time of the first call is its "since", kept while the same layer and host give
// files that are not whole.
void SetLoaderDamage(const std::string &id, const std::optional<TLoaderDamage> &damage);

// Loader id is waiting (wait given) or has what it needs, or its layer is off (nullopt: its line
// goes). The time of the first call of a wait is its "since"; it is kept while the loader goes on
// waiting for the same thing from the same host, whatever of it is still missing.
void SetLoaderWait(const std::string &id, const std::optional<TLoaderWait> &wait);
// The line of one loader (empty: neither waiting, nor with a file that is not whole, nor showing
// data of a failing host), and the lines of all of them, what matters most to the user first: those
// still showing data of a failing host, then those with a file that is not whole (those showing their
// last whole copy first), then the waiting loaders in the order they began.
std::string LoaderStatusLine(const std::string &id);
std::vector<std::string> LoaderStatusLines();
// The lines of LoaderStatusLines with the layer each names ("Lightning").
struct TLoaderStatus {
    std::string What;
    std::string Line;
};
std::vector<TLoaderStatus> LoaderStatuses();
// Forgets every wait and every noted failure (tests; a new session).
void ResetLoaderStatus();

// Notes how an exchange with URL ended: a failure text ("HTTP 404 Not Found", "Couldn't connect to
// server") is kept for the URL's path (its origin and path, without the query) with the time it
// happened. One host serves many feeds, so failures are kept per path: a path that gets no answer or
// a server error (HTTP 5xx) is failing from its first such exchange on, until the host answers for
// that path (an empty text: success; or a client error such as 404, a file it lacks). An answer for
// another path ends only a failure to reach the host at all (no connection, no whole answer).
void NoteExchangeFailure(const std::string &url, const std::string &failure);
// Since when and with what the host of an address is failing for it; false while it answers. The
// address is an origin ("http://host:port"), a folder or a feed's URL; the paths at and below it
// count. For a folder or a whole host, a path failing before the host's latest answer there is over
// (a loader moved on from a file to the next of its series), unless it keeps failing each time it is
// asked again: a feed failing (HTTP 5xx) twice or more and asked again in time.
// A failure to reach the host at all (no connection, no whole answer) counts for every address of
// the host, whichever path met it; a server error counts only for the paths it was given for.
bool HostFailing(const std::string &address, TDateTime &since, std::string &error);
// The last failure noted for the paths at and below an address, with its time in the text; empty
// when none.
std::string HostLastFailure(const std::string &address);
// "https://host:port" of a URL or address (scheme and authority, lower case); the text itself when
// it names no scheme.
std::string URLOrigin(const std::string &url);
// "https://host:port/a/b" of "https://host:port/a/b/file.txt?q": the folder a file of a URL lies in,
// without the query and a closing "/"; the origin for a file at its root.
std::string URLFolder(const std::string &url);

} // namespace net
