// Subcommands of viz4-inspect register themselves here, one source file each.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace inspect {

// Prints one JSON line per input and returns the exit status (non-zero when any input failed).
using Command = std::function<int(const std::vector<std::string> &files)>;

std::map<std::string, Command> &Commands();

struct Register {
    Register(const std::string &name, Command command) { Commands()[name] = std::move(command); }
};

// JSON string literal with the escapes JSON needs.
std::string JsonString(const std::string &text);

} // namespace inspect
