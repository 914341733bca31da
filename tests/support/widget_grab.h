// Grabs a widget as the screen would show it and saves the picture in the build folder, so that a
// developer can look at what a UI test drove. Header-only: only the UI tests include it.
//
//   const QImage image = testsupport::GrabWidget(panel, "timeline_bar_playing");
//   // -> <build>/grabs/timeline_bar_playing.png
#pragma once

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QWidget>

#include <string>
#include <vector>

namespace testsupport {

// The one application object of a widget test program, made on first use.
inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "viz4_widget_tests";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
}

inline QImage GrabWidget(QWidget &widget, const std::string &name) {
    QApplication::processEvents();
    const QImage image = widget.grab().toImage();
    const QString dir = QString(VIZ4_BINARY_DIR) + "/grabs";
    QDir().mkpath(dir);
    image.save(dir + "/" + QString::fromStdString(name) + ".png");
    return image;
}

// Makes the widget text DejaVu Sans; False when that font does not resolve (fonts-dejavu-core).
inline bool UseDejaVuSans() {
    QFont font("DejaVu Sans", 9);
    QApplication::setFont(font);
    return QFontInfo(font).family() == "DejaVu Sans";
}

// The number of distinct colours (4 bits a channel): a blank grab has one or two, drawn text many.
inline int DistinctColours(const QImage &image) {
    QImage img = image.convertToFormat(QImage::Format_RGB32);
    std::vector<bool> seen(1 << 12, false);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            const int key = ((qRed(p) >> 4) << 8) | ((qGreen(p) >> 4) << 4) | (qBlue(p) >> 4);
            if (!seen[key]) {
                seen[key] = true;
                ++n;
            }
        }
    return n;
}

} // namespace testsupport
