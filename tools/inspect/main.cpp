#include "inspect_registry.h"

#include <cstdio>
#include <iostream>

namespace inspect {

std::map<std::string, Command> &Commands() {
    static std::map<std::string, Command> commands;
    return commands;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

} // namespace inspect

int main(int argc, char **argv) {
    auto &commands = inspect::Commands();
    if (argc < 2 || !commands.count(argv[1])) {
        std::cerr << "usage: viz4-inspect <command> FILE...\ncommands:";
        for (auto &[name, _] : commands)
            std::cerr << ' ' << name;
        std::cerr << '\n';
        return 2;
    }
    std::vector<std::string> files(argv + 2, argv + argc);
    return commands[argv[1]](files);
}
