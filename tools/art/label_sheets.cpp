// viz4-label-sheets: draws the label and icon sheets of the SPC/WPC layers with Qt's fonts (the
// Python icon script has none) into a folder; the PNGs are committed under Art/. Run once after a
// change of the captions: QT_QPA_PLATFORM=offscreen build/tools/viz4-label-sheets Art
//
// Text cells are white with a dark rim, so that the map tints them with a style's colour; the storm
// report icons keep their own colours.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <string>
#include <vector>

namespace {

QFont LabelFont(int pixelSize, bool condensed) {
    QFont font(condensed ? "Roboto Condensed" : "Roboto");
    font.setPixelSize(pixelSize);
    font.setBold(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// One text a row, centred in its cell, white over a dark rim.
QImage TextSheet(int cellWidth, int cellHeight, const std::vector<const char *> &texts, const QFont &font) {
    QImage sheet(cellWidth, cellHeight * int(texts.size()), QImage::Format_RGBA8888);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    for (size_t i = 0; i < texts.size(); ++i) {
        const QRectF cell(0, double(i) * cellHeight, cellWidth, cellHeight);
        const QFontMetricsF metrics(font);
        const QString text = QString::fromUtf8(texts[i]);
        const double x = cell.left() + (cell.width() - metrics.horizontalAdvance(text)) / 2;
        const double y = cell.top() + (cell.height() + metrics.ascent() - metrics.descent()) / 2;
        QPainterPath path;
        path.addText(QPointF(x, y), font, text);
        painter.strokePath(path, QPen(QColor(0, 0, 0, 210), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.fillPath(path, Qt::white);
    }
    return sheet;
}

struct TIcon {
    QColor fill;
    const char *letters;
    bool diamond;
};

// Icon n in the cell at column n / 4, row n % 4: a coloured badge with the report's letters.
QImage StormReportIcons() {
    const TIcon icons[16] = {
        {QColor(250, 210, 20), "L", true},    // 0 lightning
        {QColor(150, 110, 220), "IP", false}, // 1 sleet
        {QColor(90, 200, 250), "S", false},   // 2 snow
        {QColor(230, 30, 30), "T", true},     // 3 tornado
        {QColor(40, 90, 230), "G", false},    // 4 thunderstorm wind gust
        {QColor(110, 160, 240), "N", false},  // 5 non-thunderstorm wind gust
        {QColor(20, 40, 150), "D", false},    // 6 wind damage
        {QColor(30, 160, 160), "A", false},   // 7 high sustained wind
        {QColor(230, 230, 255), "B", false},  // 8 blizzard
        {QColor(20, 130, 60), "FL", false},   // 9 flood
        {QColor(240, 110, 190), "ZR", false}, // 10 ice / freezing rain
        {QColor(250, 140, 30), "F", true},    // 11 funnel cloud
        {QColor(40, 190, 70), "H", false},    // 12 hail
        {QColor(60, 170, 90), "R", false},    // 13 heavy rain
        {QColor(120, 200, 255), "FZ", false}, // 14 freeze
        {QColor(150, 150, 150), "?", false},  // 15 other
    };
    constexpr int cell = 32;
    QImage sheet(cell * 4, cell * 4, QImage::Format_RGBA8888);
    sheet.fill(Qt::transparent);
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int n = 0; n < 16; ++n) {
        const TIcon &icon = icons[n];
        const QRectF box(n / 4 * cell + 3, n % 4 * cell + 3, cell - 6, cell - 6);
        QPainterPath badge;
        if (icon.diamond) {
            const QPointF c = box.center();
            badge.moveTo(c.x(), box.top());
            badge.lineTo(box.right(), c.y());
            badge.lineTo(c.x(), box.bottom());
            badge.lineTo(box.left(), c.y());
            badge.closeSubpath();
        } else {
            badge.addEllipse(box.adjusted(1, 1, -1, -1));
        }
        painter.fillPath(badge, icon.fill);
        painter.strokePath(badge, QPen(QColor(0, 0, 0, 230), 1.6));
        const QColor ink = icon.fill.lightness() > 150 ? Qt::black : Qt::white;
        painter.setPen(ink);
        painter.setFont(LabelFont(std::string(icon.letters).size() > 1 ? 10 : 13, true));
        painter.drawText(box, Qt::AlignCenter, icon.letters);
    }
    return sheet;
}

bool Save(const QImage &image, const std::string &folder, const char *name) {
    const std::string path = folder + "/" + name;
    if (!image.save(QString::fromStdString(path), "PNG")) {
        std::fprintf(stderr, "viz4-label-sheets: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: viz4-label-sheets FOLDER\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const std::string folder = argv[1];
    // Mesoscale discussion categories, 128 x 24 a row, in the order of the category keywords.
    const QImage discussions = TextSheet(128, 24,
                                         {"Winter Mixed Precip", "Heavy Snow", "Blizzard", "Freezing Rain",
                                          "Severe Potential", "Severe Tstm Watch", "Tornado Watch", "Heavy Rainfall"},
                                         LabelFont(13, true));
    // Convective outlook categories (rows 0..95) and probabilities (rows 114..228), 32 x 19.
    const QImage convective =
        TextSheet(32, 19, {"TSTM", "MRGL", "SLGT", "ENH", "MDT", "HIGH", "2%", "5%", "10%", "15%", "30%", "45%", "60%"},
                  LabelFont(11, true));
    // Fire weather outlook categories, 64 x 19.
    const QImage fire =
        TextSheet(64, 19, {"ELEVATED", "CRITICAL", "EXTREME", "ISO DRYT", "SCT DRYT"}, LabelFont(11, true));
    // WPC outlook categories, 64 x 19: excessive rainfall risks (rows 0..57), then the winter weather
    // outlook's probabilities (rows 76..114).
    const QImage wpc = TextSheet(64, 19, {"MARGINAL", "SLIGHT", "MODERATE", "HIGH", "SLIGHT", "MODERATE", "HIGH"},
                                 LabelFont(11, true));
    const bool ok = Save(discussions, folder, "NWSMesoscaleDiscussionCaptions.png") &&
                    Save(wpc, folder, "WPCProbabilityLabels.png") &&
                    Save(convective, folder, "NWSConvectiveOutlookContourLabels.png") &&
                    Save(fire, folder, "NWSFireOutlookContourLabels.png") &&
                    Save(StormReportIcons(), folder, "NWSLSRIcons.png");
    return ok ? 0 : 1;
}
