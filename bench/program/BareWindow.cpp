// SPDX-License-Identifier: MIT
// The toolkit's floor for the whole-program figures: a Qt Widgets window of the program's size
// with one 500 ms timer that does nothing. Whatever it costs, any Qt window ticking at the
// program's rate costs too.
//
//   bare_window [--label]
//
// With --label the window shows one line of Cyrillic text as well, which is what brings in the
// font machinery (fontconfig, FreeType, HarfBuzz) that a window without text never loads: it
// tells the share of the program's figures that any window with text pays.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setFixedSize(461, 160);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0)
        (new QLabel(QStringLiteral("Ядро 1"), &window))->move(32, 24);
    QTimer timer;
    timer.setInterval(500);
    QObject::connect(&timer, &QTimer::timeout, [] {});
    timer.start();
    window.show();
    return app.exec();
}
