// SPDX-License-Identifier: MIT
#include "ErrorGuard.h"

#include "Exception.h"
#include "SettingsLocation.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {
bool boxesAreShown = true;
std::FILE *logFile = nullptr;
QPointer<QWidget> boxOwner;

// Brings a box up again once its window has been shown: a box of start-up is on the screen
// before its window, and where the window system puts each newly shown window on top (Wine keeps
// the system's order of owned windows from the X server's window manager), the window would
// cover it. The window's show event comes before the window is on the screen, hence the queue.
class RaiseWhenOwnerShown : public QObject {
public:
    explicit RaiseWhenOwnerShown(QMessageBox *box) : QObject(box), m_box(box) {}

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, m_box, [box = m_box] {
                box->raise();
                box->activateWindow();
            });
        }
        return false;
    }

private:
    QMessageBox *m_box;
};

// The boxes up now whose fault passes by itself.
QList<QPointer<QMessageBox>> passingBoxes;
} // namespace

void logLine(const QString &text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (!logFile) {
        // Standard error is read where lines get their time already (the journal), in the
        // terminal's own encoding.
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    // A log file is read later, maybe days later: each line says when, in the user's own time,
    // and is written in UTF-8, which keeps every name whole whatever the system's code page.
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    std::fprintf(logFile, "%s %s\n", stamp.toUtf8().constData(), line.toUtf8().constData());
    std::fflush(logFile);
}

void setLogFile(std::FILE *file) {
    logFile = file;
}

void setBoxOwner(QWidget *window) {
    boxOwner = window;
}

void setBoxesShown(bool shown) {
    boxesAreShown = shown;
}

bool boxesShown() {
    return boxesAreShown;
}

void showBoxAndWait(const QString &text, QMessageBox::StandardButton button) {
    logLine(text);
    if (!boxesAreShown)
        return;
    QMessageBox box(QMessageBox::Critical, applicationTitle(), text, button, boxOwner);
    box.exec();
}

QString applicationTitle() {
    // Qt's own answer is empty when a folder on the way is not valid UTF-8; ours keeps the bytes.
    const QString file = QFileInfo(executableFilePath()).fileName();
    // "KVELTA.bin" gives the stem "KVELTA" and the title "Kvelta".
    const QString stem = file.section(QLatin1Char('.'), 0, 0);
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

QString errorBoxText(const QString &message) {
    // "Failed" gains a full stop; "Failed." and "Failed!" stay, since "!" (33) lies below "."
    // (46).
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void showException(const std::exception &error, const void *source) {
    static QSet<QString> shownTexts;
    static QSet<const void *> busySources;
    const QString text = errorBoxText(QString::fromUtf8(error.what()));
    const auto *ours = dynamic_cast<const Exception *>(&error);
    const QString line = ours ? errorBoxText(QString::fromUtf8(ours->logText())) : text;
    // The log is the record of what happened: one line per event, however the boxes go.
    logLine(line);
    if (!boxesAreShown)
        return;
    if (shownTexts.contains(text) || (source && busySources.contains(source)))
        return;
    shownTexts.insert(text);
    if (source)
        busySources.insert(source);

    auto *box =
        new QMessageBox(QMessageBox::Critical, applicationTitle(), text, QMessageBox::Ok, boxOwner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QObject::destroyed, [text, source] {
        shownTexts.remove(text);
        busySources.remove(source);
    });
    if (ours && ours->passes())
        passingBoxes.append(box);
    box->show();
    // The box has the user's attention: the keyboard goes to its button.
    box->raise();
    box->activateWindow();
    if (boxOwner && !boxOwner->isVisible())
        boxOwner->installEventFilter(new RaiseWhenOwnerShown(box));
}

void dismissPassingBoxes() {
    if (passingBoxes.isEmpty())
        return;
    const QList<QPointer<QMessageBox>> boxes = std::exchange(passingBoxes, {});
    for (const QPointer<QMessageBox> &box : boxes)
        if (box)
            box->close();
}
