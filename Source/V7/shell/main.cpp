#include "shell/main.h"

#include <QApplication>
#include <QLabel>

int VIZ4Main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("VIZ4");
    QLabel window("VIZ4");
    window.resize(1024, 768);
    window.show();
    return app.exec();
}
