#include "ErrorGuard.h"
#include "Main.h"
#include "ProcessorSampler.h"
#include "Style.h"

#include <QApplication>
#include <QMessageBox>

#include <optional>
#include <string>

int main(int argc, char *argv[]) {
    // The sampler starts before anything else; without it the program has nothing to show.
    std::optional<std::string> startupError;
    try {
        ProcessorSamplerStartup();
    } catch (const std::exception &error) {
        startupError = error.what();
    }

    // Shared-memory flushes to the X server cost a completion event, and so a wake-up, per
    // repaint of the bars; plain flushes of a window this small cost nothing noticeable.
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    if (startupError) {
        QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                        ErrorBoxText(QString::fromStdString(*startupError)), QMessageBox::Ok);
        box.exec();
        return 1;
    }
    // Error boxes come and go while the window may be hidden in the tray: only closing the
    // window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ApplicationIcon());
    ShowMainForm = true;
    InstallApplicationFont();
    SelectStyleOrReport(QStringLiteral("Ruby Graphite"));

    Form1 = new TForm1;
    if (ShowMainForm)
        Form1->show();
    const int code = app.exec();

    ProcessorSamplerShutdown();
    // Destroying the window removes the tray icon and closes the port.
    delete Form1;
    return code;
}
