// Shared pieces of the settings tests: a clean start for both records and a value of every key
// that differs from its default.
#pragma once

#include "core/settings.h"
#include "globals_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace settingstest {

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Both records zero, no INI objects, the hooks empty; the same again at the end.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        core::FreeSettingsObjects();
        Settings = TZRK4Settings{};
        Configuration = TZRK4ConfigurationSettings{};
        core::NEXRADSiteIndexOf = nullptr;
        core::PrimaryScreenHeight = nullptr;
    }
    std::string settingsPath() const { return folder.path() + "/VIZ4Settings.ini"; }
    std::string configurationPath() const { return folder.path() + "/VIZ4ConfigurationSettings.ini"; }

    globalstest::TempFolder folder;
};

// A text of the key's encoding that is not its default, written the way the writer writes it.
template <class R> std::string otherValue(const core::TIniKey<R> &key) {
    using core::TIniKind;
    const std::string def = core::IniKeyDefault(key);
    switch (key.kind) {
    case TIniKind::Bool:
        return def == "1" ? "0" : "1";
    case TIniKind::Byte:
    case TIniKind::ShortInt:
    case TIniKind::Word:
    case TIniKind::SmallInt:
    case TIniKind::Integer: {
        const long v = std::stol(def);
        return std::to_string(v == 255 || v == 127 ? v - 1 : v + 1);
    }
    case TIniKind::Single:
        return platform::os::FormatIniSingle(std::stof(def) + 0.5f);
    case TIniKind::Double:
        return platform::os::FormatIniFloat(std::stod(def) + 0.5);
    case TIniKind::DateTime:
        return "4/12/2022 3:40:00 PM";
    case TIniKind::Text: {
        std::string text = def.empty() ? "x" : def;
        text.back() = text.back() == 'x' ? 'y' : 'x';
        return text;
    }
    case TIniKind::ColorRGB:
    case TIniKind::ColorOpaque:
        return def == "1,2,3" ? "3,2,1" : "1,2,3";
    case TIniKind::ColorRGBA:
        return def == "1,2,3,4" ? "4,3,2,1" : "1,2,3,4";
    }
    return {};
}

// Every key has a field of its own and a section/key name of its own (names compare without case).
template <class R> void expectOneKeyPerField(std::span<const core::TIniKey<R>> keys, R &record) {
    std::set<const void *> fields;
    std::set<std::string> names;
    for (const auto &key : keys) {
        fields.insert(key.field(record));
        std::string name = std::string(key.section) + "/" + key.key;
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(name);
    }
    EXPECT_EQ(fields.size(), keys.size());
    EXPECT_EQ(names.size(), keys.size());
}

} // namespace settingstest
