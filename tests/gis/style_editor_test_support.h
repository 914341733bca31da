// The application object and the map scale the GIS editor tests need.
#pragma once

#include "render/render.h"

#include <QApplication>

namespace gistest {

inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "viz4_gis_tests";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

// A member placed before a fixture's widgets, so that the application exists first.
struct ApplicationReady {
    ApplicationReady() { EnsureApplication(); }
};

// Sets the map scale for the life of the object.
class MapScaleAt {
public:
    explicit MapScaleAt(float scale) : old_(MapScale) { MapScale = {scale, scale}; }
    ~MapScaleAt() { MapScale = old_; }
    MapScaleAt(const MapScaleAt &) = delete;
    MapScaleAt &operator=(const MapScaleAt &) = delete;

private:
    std::array<float, 2> old_;
};

} // namespace gistest
