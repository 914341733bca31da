// Inputs of the subcommands that read the data feeds: the file's bytes, and the time the readers
// take as now. Readers that keep only recent data (the storm index, fire detections) or place a
// day-of-month in its month (discussions, surface bulletins) read a file as of the time given with
// "--now=YYYY-MM-DDTHH:MMZ" before the files; without it, as of the clock.
#pragma once

#include "core/globals.h"
#include "core/globals_files.h"
#include "core/globals_time.h"
#include "hazards/nws_products.h"
#include "inspect_registry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace inspect {

struct TFeedInput {
    TDateTime nowUTC = 0;
    std::vector<std::string> files;
    bool valid = true;
};

inline TFeedInput ReadFeedArguments(const std::vector<std::string> &arguments) {
    TFeedInput input;
    input.nowUTC = NowUTC();
    for (const std::string &argument : arguments) {
        if (argument.rfind("--now=", 0) != 0) {
            input.files.push_back(argument);
            continue;
        }
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        char zone = 0;
        if (std::sscanf(argument.c_str() + 6, "%4d-%2d-%2dT%2d:%2d%c", &year, &month, &day, &hour, &minute, &zone) !=
                6 ||
            zone != 'Z' || !core::TryEncodeDateTime(year, month, day, hour, minute, 0, 0, input.nowUTC)) {
            std::cerr << "--now wants YYYY-MM-DDTHH:MMZ\n";
            input.valid = false;
        }
    }
    return input;
}

// Takes every argument equal to the flag out of the list; whether there was one.
inline bool TakeFlag(std::vector<std::string> &arguments, const std::string &flag) {
    const size_t before = arguments.size();
    arguments.erase(std::remove(arguments.begin(), arguments.end(), flag), arguments.end());
    return arguments.size() != before;
}

constexpr const char *kRequestsUsage =
    "With --requests in place of the files: one run a line of standard input (its arguments separated by "
    "tabs), the lines of each run followed by {\"end\":STATUS}; what the command starts, it starts once, and "
    "each file is read as if alone.\n";

// Many runs in one process: each line of standard input is the arguments of one run, separated by tabs;
// after the lines a run prints comes {"end":STATUS}, flushed, so that a caller may keep the process (its
// renderer and loaders started once) for file after file. The status is the highest of the runs'.
template <class TRun> int RunEachRequest(TRun run) {
    int status = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> request;
        size_t start = 0;
        while (start <= line.size()) {
            size_t end = line.find('\t', start);
            if (end == std::string::npos)
                end = line.size();
            if (end > start)
                request.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        const int ran = request.empty() ? 2 : run(request);
        status = std::max(status, ran);
        std::cout << "{\"end\":" << ran << "}\n" << std::flush;
    }
    return status;
}

// Without files: prints the subcommand's usage and fields, and true.
inline bool ShowUsage(const std::vector<std::string> &files, const char *usage) {
    if (!files.empty())
        return false;
    std::cerr << usage;
    return true;
}

// What a subcommand read of one file: whether it was whole (with the reason when not) and the JSON
// fields after "file" and "complete" (",\"systems\":[...]"), or an error when it could not read it.
struct TFeedLine {
    bool complete = true;
    std::string reason;
    std::string fields;
    std::string error;
};

// One JSON line per file from read(file, bytes) (bytes empty unless readBytes); the exit status is 1
// when a file could not be read or was not whole.
template <class TRead> int InspectEachFile(const std::vector<std::string> &files, bool readBytes, TRead read) {
    int status = 0;
    for (const std::string &file : files) {
        std::string bytes;
        if (readBytes && !core::ReadFileBytes(file, bytes)) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":\"cannot read the file\"}\n";
            status = 1;
            continue;
        }
        const TFeedLine line = read(file, bytes);
        if (!line.error.empty()) {
            std::cout << "{\"file\":" << JsonString(file) << ",\"error\":" << JsonString(line.error) << "}\n";
            status = 1;
            continue;
        }
        std::cout << "{\"file\":" << JsonString(file) << ",\"complete\":" << (line.complete ? "true" : "false")
                  << (line.complete ? std::string() : ",\"reason\":" + JsonString(line.reason)) << line.fields << "}\n";
        if (!line.complete)
            status = 1;
    }
    return status;
}

// A JSON list of the items, each made by json(item).
template <class TItems, class TJson> std::string JsonList(const TItems &items, TJson json) {
    std::string out = "[";
    for (const auto &item : items)
        out += (out.size() > 1 ? "," : "") + json(item);
    return out + "]";
}

// A number that is not finite (a damaged field reading "nan") has no JSON form: null.
inline std::string JsonNumber(double value) {
    return std::isfinite(value) ? core::FloatToText(value) : "null";
}

// A single-precision value with the digits that tell it apart (20.85, not 20.850000381469727).
inline std::string JsonNumber(float value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::isfinite(value) && ec == std::errc() ? std::string(text, end) : "null";
}

inline std::string JsonTime(TDateTime t) {
    return t == 0 ? "null" : JsonString(nws::FormatISOTime(t));
}

// A colour kept blue, green, red, as [red, green, blue].
inline std::string JsonColor(const uint8_t (&bgr)[3]) {
    return "[" + std::to_string(bgr[2]) + "," + std::to_string(bgr[1]) + "," + std::to_string(bgr[0]) + "]";
}

inline std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

} // namespace inspect
