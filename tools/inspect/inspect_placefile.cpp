// viz4-inspect placefile FILE...: one JSON line per placefile: its title, refresh intervals, the
// number of drawing commands of each kind in file order of first appearance, and the parser's
// messages.
#include "inspect_registry.h"

#include "gis/placefiles/placefile.h"

#include <iostream>
#include <map>

namespace {

using inspect::JsonString;

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind. A value outside the enumeration falls through to "?".
const char *KindName(TPlacefileCommandKind kind) {
    switch (kind) {
    case TPlacefileCommandKind::TimeRange:
        return "TimeRange";
    case TPlacefileCommandKind::Threshold:
        return "Threshold";
    case TPlacefileCommandKind::Color:
        return "Color";
    case TPlacefileCommandKind::Icon:
        return "Icon";
    case TPlacefileCommandKind::ObjectBegin:
        return "ObjectBegin";
    case TPlacefileCommandKind::ObjectEnd:
        return "ObjectEnd";
    case TPlacefileCommandKind::Text:
        return "Text";
    case TPlacefileCommandKind::Line:
        return "Line";
    case TPlacefileCommandKind::Triangle:
        return "Triangle";
    case TPlacefileCommandKind::Image:
        return "Image";
    case TPlacefileCommandKind::Polygon:
        return "Polygon";
    case TPlacefileCommandKind::Place:
        return "Place";
    }
    return "?";
}

// Parses each file into a layer of its own and prints its line whether or not the layer can be
// rendered. One layer that is not renderable makes the exit status 1, and the files after it are
// still read.
int InspectPlacefiles(const std::vector<std::string> &files) {
    int status = 0;
    for (const std::string &file : files) {
        TMapPlacefileLayer layer(file);
        layer.Parse(file);
        // The map sorts by name, so the order of first appearance has to be kept beside it.
        std::vector<std::string> order;
        std::map<std::string, int> counts;
        for (const auto &command : layer.Commands) {
            const std::string name = KindName(command->Kind);
            // A new name starts at 0 in the map, and the test sees the count before it is raised,
            // so a name is put in the order once. Color, Line, Color gives the order Color, Line
            // and the output "Color":2,"Line":1.
            if (counts[name]++ == 0)
                order.push_back(name);
        }
        std::string out = "{\"file\":" + JsonString(file) + ",\"title\":" + JsonString(layer.Title) +
                          ",\"refresh\":" + std::to_string(layer.Refresh.load()) +
                          ",\"refresh_seconds\":" + std::to_string(layer.RefreshSeconds.load()) + ",\"commands\":{";
        for (size_t i = 0; i < order.size(); ++i)
            out += (i ? "," : "") + JsonString(order[i]) + ":" + std::to_string(counts[order[i]]);
        out += "},\"messages\":[";
        size_t start = 0;
        bool first = true;
        // Splits the messages at each CR LF. "a\r\nb\r\n" has 6 characters: the starts are 0, 3
        // and 6, so two messages come out and no empty one after the last break. Text without a
        // final break ends at the string's size, and an empty text gives an empty list.
        while (start < layer.eMessages.size()) {
            size_t end = layer.eMessages.find("\r\n", start);
            if (end == std::string::npos)
                end = layer.eMessages.size();
            out += (first ? "" : ",") + JsonString(layer.eMessages.substr(start, end - start));
            first = false;
            start = end + 2;
        }
        out += "]}";
        std::cout << out << "\n";
        if (!layer.Renderable.load())
            status = 1;
    }
    return status;
}

const inspect::Register registerPlacefile("placefile", InspectPlacefiles);

} // namespace
