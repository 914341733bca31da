// viz4-screenshot OUT.png [DELAY_MS]: writes what the display shows (the whole screen, every window on
// it) as an image, for looking at the started program on a virtual display that no one watches.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: viz4-screenshot OUT.png [DELAY_MS]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    if (argc > 2)
        QThread::msleep(std::strtoul(argv[2], nullptr, 10));
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "viz4-screenshot: no screen\n");
        return 1;
    }
    if (!screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "viz4-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
