// SPDX-License-Identifier: MIT
#include "ErrorGuard.h"

#include "Exception.h"
#include "SettingsLocation.h"

#include <QFileInfo>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSet>

#include <cstdio>
#include <utility>

namespace {
bool boxesAreShown = true;
std::FILE *logFile = nullptr;
QPointer<QWidget> boxOwner;
// The boxes up now whose fault passes by itself.
QList<QPointer<QMessageBox>> passingBoxes;
} // namespace

void logLine(const QString &text) {
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::FILE *out = logFile ? logFile : stderr;
    std::fprintf(out, "%s\n", line.toLocal8Bit().constData());
    std::fflush(out);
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
    const QString stem = file.section(QLatin1Char('.'), 0, 0);
    if (stem.isEmpty())
        return stem;
    return stem.left(1) + stem.mid(1).toLower();
}

QString errorBoxText(const QString &message) {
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
}

void dismissPassingBoxes() {
    if (passingBoxes.isEmpty())
        return;
    const QList<QPointer<QMessageBox>> boxes = std::exchange(passingBoxes, {});
    for (const QPointer<QMessageBox> &box : boxes)
        if (box)
            box->close();
}
