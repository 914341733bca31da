// Placefile test helpers: parsing a text through a file, the parser's messages without their
// error codes, and PNG icon sheets and images written with Qt.
#pragma once

#include "gis/placefiles/placefile.h"
#include "gis_test_support.h"

#include <QColor>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace placefiletest {

namespace fs = std::filesystem;

// Parses the text as a placefile at path (a local placefile unless remote is set).
inline std::unique_ptr<TMapPlacefileLayer> ParseAt(const fs::path &path, const std::string &text, bool remote = false) {
    gistest::WriteText(path, text);
    auto layer = std::make_unique<TMapPlacefileLayer>(remote ? "http://127.0.0.1/x.txt" : path.string());
    layer->Parse(path.string());
    return layer;
}

// The messages in order, each without its " [code]" tail.
inline std::vector<std::string> Messages(const TMapPlacefileLayer &layer) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < layer.eMessages.size()) {
        size_t end = layer.eMessages.find("\r\n", start);
        if (end == std::string::npos)
            end = layer.eMessages.size();
        std::string m = layer.eMessages.substr(start, end - start);
        const size_t code = m.rfind(" [");
        if (code != std::string::npos)
            m.resize(code);
        out.push_back(m);
        start = end + 2;
    }
    return out;
}

template <class T> std::vector<T *> CommandsOf(const TMapPlacefileLayer &layer, TPlacefileCommandKind kind) {
    std::vector<T *> out;
    for (const auto &c : layer.Commands)
        if (c->Kind == kind)
            out.push_back(static_cast<T *>(c.get()));
    return out;
}

// A sheet of w x h pixels: opaque (black background with a white pixel per cell) or with alpha.
inline void WriteSheet(const fs::path &path, int w, int h, bool withAlpha) {
    QImage image(w, h, withAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB32);
    image.fill(withAlpha ? QColor(0, 0, 0, 128) : QColor(0, 0, 0));
    image.setPixelColor(0, 0, QColor(255, 255, 255));
    fs::create_directories(path.parent_path());
    image.save(QString::fromStdString(path.string()), "PNG");
}

} // namespace placefiletest
