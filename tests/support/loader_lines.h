// The loaders' status lines on the map as one text, each line ended by a newline; empty when no
// loader has anything to say.
#pragma once

#include "core/loader_status.h"

#include <string>

namespace testsupport {

inline std::string LoaderLinesText() {
    std::string all;
    for (const std::string &line : net::LoaderStatusLines())
        all += line + "\n";
    return all;
}

// Another feed of the host at `host` (no layer's) keeps failing: answered 503 twice, just now.
inline void NoteAnotherFeedFailing(const std::string &host) {
    for (int i = 0; i < 2; ++i)
        net::NoteExchangeFailure(host + "/another-feed/all.txt", "HTTP 503 Service Unavailable");
}

} // namespace testsupport
