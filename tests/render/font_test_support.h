// Map-font tests: the application's font system (an offscreen one when no display is set) and a
// check that the fonts the map expects resolve to themselves.
#pragma once

#include <QApplication>
#include <QFont>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace fonttest {

inline void EnsureFontSystem() {
    if (QCoreApplication::instance())
        return;
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "viz4_tests";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// The family the font system gives for a requested family.
inline std::string ResolvedFamily(const std::string &family) {
    EnsureFontSystem();
    return QFontInfo(QFont(QString::fromStdString(family))).family().toStdString();
}

// Fails (naming the Debian package) when a family resolves to a fallback.
inline ::testing::AssertionResult Resolves(const std::string &family, const std::string &expected,
                                           const std::string &package) {
    const std::string got = ResolvedFamily(family);
    if (got == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << family << "\" resolves to \"" << got << "\", not \"" << expected
                                         << "\": install the Debian package " << package;
}

} // namespace fonttest
