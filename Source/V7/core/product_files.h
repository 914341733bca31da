// Small helpers of the product loaders: a configured data host as the start of an address, whether a
// local file is there, and a number written with a fixed count of decimals ("0.0", "0.00").
#pragma once

#include "core/shared_value.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace core {

// The host of a [ServiceHosts] key without the slashes it may end with.
inline std::string ServiceHost(const TSharedText &key) {
    std::string host = key.load();
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

inline bool IsRegularFile(const std::string &path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

inline std::string FormatFixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace core
