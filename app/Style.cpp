// SPDX-License-Identifier: MIT
#include "Style.h"

#include "ErrorGuard.h"
#include "RubyGraphiteStyle.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QMessageBox>
#include <QPalette>

#include <utility>

// The resources live in a static library: this call keeps the linker from dropping them.
static void initResources() {
    Q_INIT_RESOURCE(kvelta);
}

namespace {

// The resource of the style built in, named in kvelta.qrc.
const QString kStyleResource = QStringLiteral(":/styles/RUBYGRAPHITE");

struct BuiltInStyle {
    QString name;
    QPalette palette;
};

// A style resource names itself ("@name ...") and lists the palette roles it wants
// ("@Window #rrggbb", ...), for every colour group, or for disabled controls alone
// ("@Disabled:Text #rrggbb"); other lines are comments.
bool readStyle(const QString &resource, BuiltInStyle &style) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromUtf8(file.readAll());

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
    static const QLatin1String kDisabled("Disabled:");
    style.palette = QPalette();
    QList<std::pair<QPalette::ColorRole, QColor>> disabled;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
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
        else if (tag.startsWith(kDisabled) && kRoles.contains(tag.sliced(kDisabled.size())))
            disabled.append({kRoles.value(tag.sliced(kDisabled.size())), QColor(value)});
    }
    // Whatever the order of the lines, a disabled colour outranks the role's own.
    for (const auto &[role, colour] : disabled)
        style.palette.setColor(QPalette::Disabled, role, colour);
    return !style.name.isEmpty();
}

} // namespace

bool selectStyle(const QString &name) {
    initResources();
    BuiltInStyle style;
    if (!readStyle(kStyleResource, style) || style.name != name)
        return false;
    // The look is drawn by the program itself over Fusion, so it is the same on every desktop,
    // whatever style the desktop would pick.
    QApplication::setStyle(new RubyGraphiteStyle);
    QApplication::setPalette(style.palette);
    return true;
}

void selectStyleOrReport(const QString &name) {
    if (selectStyle(name))
        return;
    // Without a screen the line on standard error is the report: nobody could press Close.
    showBoxAndWait(QStringLiteral("Style '%1' not found").arg(name), QMessageBox::Close);
}

QIcon applicationIcon() {
    // Decoded once and kept as the application's icon: the window and the tray share it.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        initResources();
        // Read as the PNGs they are: a reader left to guess would consult the MIME database
        // and load every image format plugin first.
        for (const int size : {16, 22, 24, 32, 48, 64}) {
            QImageReader reader(QStringLiteral(":/icons/%1").arg(size), "png");
            reader.setAutoDetectImageFormat(false);
            icon.addPixmap(QPixmap::fromImageReader(&reader));
        }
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
