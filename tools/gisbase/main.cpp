// viz4-gisbase: writes the map lines a new data folder starts with (US states, counties and lakes,
// the watch outlines' county file, world coastlines and country borders, their styles, settings and
// layer list) below OUTPUT, laid out as the data folder holds them.
// Usage: viz4-gisbase OUTPUT US_ATLAS_JSON WORLD_ATLAS_JSON LAKES_SHP
#include "base_layers.h"

#include <QFile>

#include <cstdio>
#include <exception>

namespace {

bool ReadWhole(const char *path, QByteArray &bytes) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "viz4-gisbase: cannot read %s\n", path);
        return false;
    }
    bytes = file.readAll();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: viz4-gisbase OUTPUT US_ATLAS_JSON WORLD_ATLAS_JSON LAKES_SHP\n");
        return 2;
    }
    QByteArray us, world;
    if (!ReadWhole(argv[2], us) || !ReadWhole(argv[3], world))
        return 1;
    std::string error;
    try {
        if (!gisbase::BuildBaseLayers(argv[1], us, world, argv[4], error)) {
            std::fprintf(stderr, "viz4-gisbase: %s\n", error.c_str());
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "viz4-gisbase: %s\n", e.what());
        return 1;
    }
    return 0;
}
