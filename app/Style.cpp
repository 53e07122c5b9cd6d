#include "Style.h"

#include "ErrorGuard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>

// The resources live in a static library: this call keeps the linker from dropping them.
static void initResources() { Q_INIT_RESOURCE(kvelta); }

namespace {

struct BuiltInStyle {
    QString name;
    QString sheet;
    QPalette palette;
};

// A style resource names itself in its header ("@name ...") and lists the palette roles it
// wants ("@Window #rrggbb", ...); everything else in it is an ordinary style sheet.
bool readStyle(const QString &resource, BuiltInStyle &style) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    style.sheet = QString::fromUtf8(file.readAll());

    static const QMap<QString, QPalette::ColorRole> kRoles = {
        {"Window", QPalette::Window},
        {"WindowText", QPalette::WindowText},
        {"Base", QPalette::Base},
        {"AlternateBase", QPalette::AlternateBase},
        {"Text", QPalette::Text},
        {"Button", QPalette::Button},
        {"ButtonText", QPalette::ButtonText},
        {"Highlight", QPalette::Highlight},
        {"HighlightedText", QPalette::HighlightedText},
        {"ToolTipBase", QPalette::ToolTipBase},
        {"ToolTipText", QPalette::ToolTipText},
        {"PlaceholderText", QPalette::PlaceholderText},
        {"Link", QPalette::Link},
    };
    style.palette = QPalette();
    // Tags stand at the start of a comment line: " * @Tag value".
    for (QStringView line : QStringView(style.sheet).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        while (line.startsWith(QLatin1Char('*')))
            line = line.sliced(1).trimmed();
        if (!line.startsWith(QLatin1Char('@')))
            continue;
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space < 0)
            continue;
        const QString tag = line.sliced(1, space - 1).toString();
        const QString value = line.sliced(space + 1).trimmed().toString();
        if (tag == QLatin1String("name"))
            style.name = value;
        else if (kRoles.contains(tag))
            style.palette.setColor(kRoles.value(tag), QColor(value));
    }
    return !style.name.isEmpty();
}

} // namespace

bool selectStyle(const QString &name) {
    initResources();
    const QDir dir(QStringLiteral(":/styles"));
    for (const QString &entry : dir.entryList(QDir::Files)) {
        BuiltInStyle style;
        if (!readStyle(dir.filePath(entry), style) || style.name != name)
            continue;
        // Fusion draws every control from the palette and the sheet alike, so the look is the
        // same on every desktop.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(style.palette);
        qApp->setStyleSheet(style.sheet);
        return true;
    }
    return false;
}

void selectStyleOrReport(const QString &name) {
    if (selectStyle(name))
        return;
    QMessageBox box(QMessageBox::Critical, applicationTitle(),
                    QStringLiteral("Style '%1' not found").arg(name), QMessageBox::Close);
    box.exec();
}

QIcon applicationIcon() {
    // Decoded once and kept as the application's icon: the window and the tray share it.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        initResources();
        for (const int size : {16, 22, 24, 32, 48, 64})
            icon.addFile(QStringLiteral(":/icons/%1").arg(size), QSize(size, size));
        QApplication::setWindowIcon(icon);
    }
    return icon;
}

void installApplicationFont() {
    // Debian's fonts-wine keeps its Tahoma outside the fontconfig path.
    static const char *const kTahoma = "/usr/share/wine/fonts/tahoma.ttf";
    if (QFile::exists(QString::fromLatin1(kTahoma)))
        QFontDatabase::addApplicationFont(QString::fromLatin1(kTahoma));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    // Where Tahoma is missing, fontconfig picks the closest sans face with Cyrillic.
    font.setStyleHint(QFont::SansSerif);
    QApplication::setFont(font);
}
