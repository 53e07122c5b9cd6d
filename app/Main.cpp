// SPDX-License-Identifier: MIT
#include "Main.h"

#include "Accessibility.h"
#include "Autostart.h"
#include "BCPort.h"
#include "ErrorGuard.h"
#include "FileStore.h"
#include "IniFiles.h"
#include "IniText.h"
#include "LineUpdate.h"
#include "LoadBar.h"
#include "MemoryStatus.h"
#include "NativePath.h"
#include "PortKeeper.h"
#include "PortList.h"
#include "PortName.h"
#include "ProcessorSampler.h"
#include "RefreshMath.h"
#include "SettingsLocation.h"
#include "SettingsPanel.h"
#include "Style.h"
#include "TrayToolTip.h"
#include "WindowSystem.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <vector>

int16_t SettingsPanelOpen = 0;
int32_t PanelLeft = 0;
int32_t ThirdLineMode = 0;
QByteArray PortName;
bool ShowMainForm = true;
TForm1 *Form1 = nullptr;

namespace {

const QString kSection = QStringLiteral("settings");
const QString kPortKey = QStringLiteral("port");
const QString kShowMemKey = QStringLiteral("showmem");
const QString kDefaultPort = QStringLiteral("COM1");

QString settingsDirectoryOverride;

// xdg-shell has no minimized state and no place a program may choose: on native Wayland a
// window the compositor minimized is still shown as far as the program can tell, and where it
// comes back is the compositor's choice.
bool nativeWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

template <typename Widget>
Widget *place(QWidget *parent, const char *name, int left, int top, int width, int height) {
    auto *widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// Labels and radio buttons were laid out for Tahoma; where another face stands in, they grow to
// their text instead of clipping it. Their place stays where the layout puts it.
void fitText(QWidget *widget) {
    const QSize hint = widget->sizeHint();
    widget->resize(std::max(widget->width(), hint.width()),
                   std::max(widget->height(), hint.height()));
}

QLabel *label(QWidget *parent, const char *name, int left, int top, int width, int height,
              const QString &text) {
    auto *widget = place<QLabel>(parent, name, left, top, width, height);
    widget->setText(text);
    fitText(widget);
    return widget;
}

// A box's text with one more sentence after it.
std::string sentence(const char *text, const QString &more) {
    return (QString::fromUtf8(text) + QStringLiteral(". ") + more).toStdString();
}

QTimer *timer(QObject *owner, const char *name, int interval) {
    auto *t = new QTimer(owner);
    t->setObjectName(QLatin1String(name));
    t->setInterval(interval);
    return t;
}

} // namespace

QString SettingsFilePath() {
    if (!settingsDirectoryOverride.isEmpty())
        return settingsDirectoryOverride + QStringLiteral("/save.ini");
    return settingsFilePath();
}

void SetSettingsDirectoryForTests(const QString &directory) {
    settingsDirectoryOverride = directory;
}

TForm1::TForm1(QWidget *parent)
    // A fixed size alone leaves a Windows frame that can be dragged and maximized (Qt only
    // refuses the new size, and Wine's window manager is told the window is resizable): the
    // dialog frame is what Windows has for a window of one size. Other platforms ignore it.
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    // Before the window's first text: a text set asks the accessibility bridge, which comes up
    // at that moment.
    accessibility::install();
    setObjectName(QStringLiteral("Form1"));
    // Looked up once: the refresh cycle writes the line twice a second.
    m_memoryText = tr("загружена на %1 %");
    setWindowTitle(QStringLiteral("Kvelta"));
    setFixedSize(461, 160);
    setAttribute(Qt::WA_StyledBackground);
    trayAvailable = [this] { return TrayIcon1 && windowsystem::trayAvailable(); };
    m_clock.start();
    setBoxOwner(this);

    createComponents();
    connectHandlers();

    Timer1->start();
    Timer3->start();
    FormCreate(this);
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::createComponents() {
    BComPort1 = new TBComPort(this);
    BComPort1->setObjectName(QStringLiteral("BComPort1"));
    // A notice (a lock file left behind that only root may remove) is told in a box once per
    // run; every later open that meets it again is a line in the log.
    connect(BComPort1, &TBComPort::notice, this, [this](const QString &text) {
        if (m_noticesShown.contains(text))
            return logLine(text);
        m_noticesShown.insert(text);
        showException(EComPort(text.toStdString()));
    });
    connect(BComPort1, &TBComPort::remark, this, [](const QString &text) { logLine(text); });
    m_portKeeper = new PortKeeper(*BComPort1, this);
    // Nobody may be watching the window (a service with no screen): what became of the
    // indicator is written where such a program is read.
    connect(m_portKeeper, &PortKeeper::happened, this, [](const QString &text) { logLine(text); });
    // Another adapter under the indicator's name: its box goes once the indicator is back.
    connect(m_portKeeper, &PortKeeper::strangerFound, this, [](const QString &text) {
        EComPort stranger(text.toStdString());
        stranger.setPasses(true);
        showException(stranger);
    });

    ProgressBar1 = place<LoadBar>(this, "ProgressBar1", 120, 12, 323, 25);
    ProgressBar2 = place<LoadBar>(this, "ProgressBar2", 120, 60, 323, 25);
    for (QProgressBar *bar : {ProgressBar1, ProgressBar2}) {
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
    }
    Label1 = label(this, "Label1", 32, 24, 35, 13, tr("Ядро 1"));
    Label2 = label(this, "Label2", 32, 72, 35, 13, tr("Ядро 2"));
    Timer1 = timer(this, "Timer1", 500);

    // The icon is made as soon as that costs no wait on a tray host: here, unless a
    // StatusNotifierWatcher on the session bus has yet to answer (then once it has, the window
    // up and refreshing meanwhile). Its tooltip tells the figures after the title.
    TrayIcon1 = nullptr;
    m_trayToolTip = std::make_unique<TrayToolTip>(
        applicationTitle(), QStringList{Label1->text(), Label2->text(), tr("Память")});
    windowsystem::whenTrayCanBeMade(this, [this](bool item) { makeTrayIcon(item); });

    ApplicationEvents1 = new QObject(this);
    ApplicationEvents1->setObjectName(QStringLiteral("ApplicationEvents1"));

    Button1 = place<QPushButton>(this, "Button1", 328, 128, 115, 25);
    Button1->setText(tr(">> Настройки"));
    Timer2 = timer(this, "Timer2", 10);

    Panel1 = place<SettingsPanel>(this, "Panel1", 1, -10, 185, 177);
    Panel1->setAutoFillBackground(true);
    Panel1->setAttribute(Qt::WA_StyledBackground);
    Panel1->setAccessibleName(tr("Настройки"));
    // The port box has no caption on screen; this one, never shown, names it to a screen reader
    // as the box's label (an editable box is otherwise named by the text typed into it).
    auto *portCaption = label(Panel1, "PortCaption", 24, 0, 145, 13, tr("Порт индикатора"));
    portCaption->hide();
    ComboBox1 = place<QComboBox>(Panel1, "ComboBox1", 24, 15, 145, 21);
    portCaption->setBuddy(ComboBox1);
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    Button2 = place<QPushButton>(Panel1, "Button2", 56, 42, 75, 25);
    Button2->setText(tr("Открыть"));
    Timer3 = timer(this, "Timer3", 10);
    Label3 = label(Panel1, "Label3", 25, 94, 144, 13, tr("Использовать 3 строку для:"));
    RadioButton1 = place<QRadioButton>(Panel1, "RadioButton1", 24, 113, 144, 17);
    RadioButton1->setText(tr("Отображения 3 ядра"));
    fitText(RadioButton1);
    RadioButton2 = place<QRadioButton>(Panel1, "RadioButton2", 24, 136, 160, 17);
    RadioButton2->setText(tr("Отображения зан. памяти"));
    fitText(RadioButton2);

    Label4 = label(this, "Label4", 32, 120, 37, 13, tr("Память"));
    Label5 = label(this, "Label5", 120, 120, 153, 13, QStringLiteral("Label5"));
    // The switch is on the panel, which every desktop reaches: the notification icon of most
    // has no menu it could live in.
    CheckBox1 = place<QCheckBox>(Panel1, "CheckBox1", 24, 71, 145, 17);
    CheckBox1->setText(tr("Запускать при входе"));
    CheckBox1->setToolTip(tr("Kvelta запускается вместе с сеансом, в области уведомлений"));
    fitText(CheckBox1);

    // Captions are painted beneath windowed controls: the open panel covers the labels under it.
    Panel1->raise();

    // Each figure is named by the caption beside it, the line-3 choice by the caption above it.
    Label1->setBuddy(ProgressBar1);
    Label2->setBuddy(ProgressBar2);
    accessibility::describeFigure(Label5, Label4);
    Label4->setBuddy(Label5);
    accessibility::describeToggle(Button1, [] { return SettingsPanelOpen != 0; });
    accessibility::groupUnder(Label3, {RadioButton1, RadioButton2});
    accessibility::tabToChecked({RadioButton1, RadioButton2});

    setTabOrder(ProgressBar1, ProgressBar2);
    setTabOrder(ProgressBar2, Button1);
    setTabOrder(Button1, Panel1);
    setTabOrder(Panel1, ComboBox1);
    setTabOrder(ComboBox1, Button2);
    setTabOrder(Button2, CheckBox1);
    setTabOrder(CheckBox1, RadioButton1);
    setTabOrder(RadioButton1, RadioButton2);
}

void TForm1::makeTrayIcon(bool statusNotifierItem) {
    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(m_trayToolTip->text());
    // Until FormCreate sets the window's icon the tray shows the application's, never a blank.
    TrayIcon1->setIcon(windowIcon().isNull() ? applicationIcon() : windowIcon());
    // GNOME's hosts of a StatusNotifierItem open its menu on a plain click and activate it only
    // on a double one: a menu of one entry leads to the window there. It has no entry to quit,
    // since the program ends only with its window. An XEmbed icon keeps no menu: its right
    // button does nothing. The menu goes in before the icon is shown, as hosts read it then.
    if (statusNotifierItem) {
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("TrayMenu"));
        connect(menu->addAction(tr("Показать окно")), &QAction::triggered, this,
                [this] { guarded([this] { bringBack(); }); });
        TrayIcon1->setContextMenu(menu);
    }
    // A left click, or a double click, restores; the right button does nothing (no menu).
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    guarded([this] { TrayIcon1Click(TrayIcon1); });
            });
    TrayIcon1->show();
}

void TForm1::connectHandlers() {
    auto on = [this](auto *sender, auto signal, void (TForm1::*handler)(QObject *)) {
        connect(sender, signal, this,
                [this, sender, handler] { guarded([&] { (this->*handler)(sender); }, sender); });
    };
    on(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
    on(Timer2, &QTimer::timeout, &TForm1::Timer2Timer);
    on(Timer3, &QTimer::timeout, &TForm1::Timer3Timer);
    on(Button1, &QPushButton::clicked, &TForm1::Button1Click);
    on(Button2, &QPushButton::clicked, &TForm1::Button2Click);
    on(CheckBox1, &QCheckBox::clicked, &TForm1::CheckBox1Click);

    // A radio handler runs only when its button turns checked, by the user or by LoadSave.
    auto onChecked = [this](QRadioButton *button, void (TForm1::*handler)(QObject *)) {
        connect(button, &QRadioButton::toggled, this, [this, button, handler](bool checked) {
            if (checked)
                guarded([&] { (this->*handler)(button); }, button);
        });
    };
    onChecked(RadioButton1, &TForm1::RadioButton1Click);
    onChecked(RadioButton2, &TForm1::RadioButton2Click);
}

void TForm1::FormCreate(QObject *) {
    // The settings step reports its own errors, so that the icons are set and the panel is
    // parked whatever it meets: no blank tray icon, no panel hanging over the bars.
    guarded([this] { LoadSave(); });

    setWindowIcon(applicationIcon());
    if (TrayIcon1)
        TrayIcon1->setIcon(windowIcon());

    // The window's stored left is 0 while it is being created.
    Panel1->move(kPanelParkedLeft, 0);
    PanelLeft = kPanelParkedLeft;
    Panel1->hide();

    // A port that is not there yet opens when it appears; one the settings step did not get
    // to name is not looked for: the port object's own default names some other device.
    m_portKeeper->setWanted(SettingsPanelOpen == 0 && m_portNamed);
}

void TForm1::Timer1Timer(QObject *) {
    CollectProcessorSample();
    const int32_t visited = visitedIndexCount(ProcessorInstanceCount());
    if (visited == 0)
        return;

    std::vector<int32_t> values;
    for (int32_t i = 1; i <= visited; ++i)
        values.push_back(indicatorValue(showLoad(i, loadPercent(ProcessorLoadFraction(i)))));

    // One reading serves the whole run: the figure cannot change within it.
    const uint32_t memoryLoad = memoryLoadPercent();
    Label5->setText(m_memoryText.arg(memoryLoad));
    if (m_trayToolTip->show({ProgressBar1->value(), ProgressBar2->value(), int(memoryLoad)},
                            m_clock.elapsed()) &&
        TrayIcon1)
        TrayIcon1->setToolTip(m_trayToolTip->text());

    // The display is up to date before the first write: a failed write ends the indicator's
    // part of the run, never the window's, so the bars and the memory line go on refreshing
    // while the device is gone.
    // A stalled device gets nothing until it can take bytes again, and a vanished one is
    // released and watched for by the port keeper: either is reported once per outage, not
    // once per run.
    if (!BComPort1->readyToWrite())
        return;
    LineRun run;
    for (const LineMessage &message : routeRun(values, memoryLoad, ThirdLineMode))
        run.add(message.line, message.value);
    try {
        run.send(*BComPort1);
    } catch (const EComPort &) {
        if (m_portKeeper->reportOutage())
            throw;
        return;
    }
    m_portKeeper->runCarried();
    // The indicator has its readings again: a box about the port's outage has had its day.
    dismissPassingBoxes();
}

int32_t TForm1::showLoad(int32_t index, int32_t percent) {
    LoadBar *bar = findBar(index);
    if (!bar)
        return std::clamp(percent, 0, 100);
    // The bar keeps its position within its range; the indicator follows what it shows.
    bar->showValue(std::clamp(percent, bar->minimum(), bar->maximum()));
    return bar->value();
}

LoadBar *TForm1::findBar(int32_t index) const {
    // The window's components are fixed from its creation on: each name is looked up once, not
    // on every run, which would walk every child twice a second.
    const auto [found, isNew] = m_barsByIndex.try_emplace(index, nullptr);
    if (isNew) {
        const QString name = QStringLiteral("ProgressBar%1").arg(index);
        for (QProgressBar *bar : findChildren<QProgressBar *>())
            if (bar->objectName().compare(name, Qt::CaseInsensitive) == 0) {
                // Every bar of the window is a load bar (createComponents).
                found->second = dynamic_cast<LoadBar *>(bar);
                break;
            }
    }
    return found->second;
}

void TForm1::Button1Click(QObject *) {
    if (SettingsPanelOpen == 0) {
        // Close succeeds or raises: a device that has gone closes too, so the panel opens.
        BComPort1->Close();
        m_portKeeper->setWanted(false);
        Button1->setText(tr("<< Настройки"));
        Timer3->stop();
        Panel1->show();
        Timer2->start();
        SettingsPanelOpen += 1;
        accessibility::toggled(Button1);
        // The desktop's own autostart settings may have switched it meanwhile.
        CheckBox1->setChecked(autostart::enabled());
        QStringList names;
        ListPortNames(names);
        const QString typed = ComboBox1->currentText();
        ComboBox1->clear();
        // Each entry also tells what it is; the edit text stays the plain name that is stored.
        for (const PortEntry &entry : portEntries(names)) {
            ComboBox1->addItem(entry.name);
            ComboBox1->setItemData(ComboBox1->count() - 1, entry.details, Qt::ToolTipRole);
        }
        // A by-id name runs to 90 characters: the list opens as wide as its longest entry.
        ComboBox1->view()->setMinimumWidth(ComboBox1->view()->sizeHintForColumn(0));
        ComboBox1->setEditText(typed);
    } else {
        // An unchanged name opens the adapter it was last seen with, wherever that went; a
        // failure raises, and the panel stays open for the next try.
        m_portKeeper->open();
        m_portKeeper->userOpened();
        m_portKeeper->setWanted(true);
        Button1->setText(tr(">> Настройки"));
        Timer2->stop();
        Timer3->start();
        SettingsPanelOpen = 0;
        accessibility::toggled(Button1);
    }
}

// Each slide timer stops once its slide has ended: a timer ticking without effect would wake
// the program a hundred times a second for as long as it runs.
void TForm1::Timer2Timer(QObject *) {
    if (PanelLeft < kPanelOpenLeft) {
        PanelLeft += 1;
        Panel1->move(PanelLeft, Panel1->y());
    } else {
        Timer2->stop();
    }
}

void TForm1::Timer3Timer(QObject *) {
    if (PanelLeft > kPanelParkedLeft) {
        PanelLeft -= 1;
        Panel1->move(PanelLeft, Panel1->y());
    } else {
        Timer3->stop();
    }
    // Parked out of sight, the panel leaves the keyboard's focus chain: Tab must not reach a
    // port box and a button that nobody can see.
    if (PanelLeft <= kPanelParkedLeft)
        Panel1->hide();
}

void TForm1::Button2Click(QObject *) {
    BComPort1->Close();
    const QString text = ComboBox1->currentText();
    const QStringView typed = ini::trimBlanks(text);
    // A line break or another control character (a pasted block of text) names no device and
    // could not stand on one line of the settings file: it is refused before anything changes.
    if (std::any_of(typed.begin(), typed.end(),
                    [](QChar c) { return c.category() == QChar::Other_Control; })) {
        QString shown = typed.left(60).toString();
        for (QChar &c : shown)
            if (c.category() == QChar::Other_Control)
                c = QLatin1Char(' ');
        throw EComPort(tr("«%1» не может быть именем порта: в нём есть перевод строки или другой "
                          "управляющий знак. Порт остаётся прежним: %2")
                           .arg(shown, BComPort1->Port())
                           .toStdString());
    }
    const QByteArray name = cutPortName(typed);
    try {
        TIniFile(SettingsFilePath()).WriteString(kSection, kPortKey, QString::fromUtf8(name));
    } catch (const EIniFileException &error) {
        // Nothing has changed: the port keeps its name, and the user is told which one.
        throw EIniFileException(
            sentence(error.what(), tr("Порт остаётся прежним: %1").arg(BComPort1->Port())));
    }
    PortName = name;
    BComPort1->SetPort(QString::fromUtf8(PortName));
    m_portKeeper->nameConfirmed();
}

void TForm1::RadioButton1Click(QObject *) {
    ThirdLineMode = 1;
    writeThirdLineMode(1);
}

void TForm1::RadioButton2Click(QObject *) {
    ThirdLineMode = 0;
    writeThirdLineMode(0);
}

void TForm1::writeThirdLineMode(int32_t mode) {
    try {
        TIniFile(SettingsFilePath()).WriteInteger(kSection, kShowMemKey, mode);
    } catch (const EIniFileException &error) {
        throw EIniFileException(sentence(
            error.what(), tr("Выбор третьей строки действует до выхода из программы, но не "
                             "сохранён")));
    }
}

void TForm1::CheckBox1Click(QObject *) {
    // The box shows what the session will do, also after a switch that failed.
    const auto shown = qScopeGuard([this] { CheckBox1->setChecked(autostart::enabled()); });
    autostart::setEnabled(CheckBox1->isChecked());
}

void TForm1::TrayIcon1Click(QObject *) {
    TrayShow();
}

void TForm1::TrayShow() {
    // On native Wayland the program is never told that the compositor minimized it, so a window
    // that is "visible" may be out of sight: there the click brings it up unless it is the
    // active window. Elsewhere a click while the window is shown does nothing, unless the
    // window manager has taken it out of sight (a tiling manager's scratchpad has no minimize
    // the program could see): then only the manager can bring it back.
    if (!isVisible() || (nativeWayland() && !isActiveWindow()))
        WinMsgsHandler(kScRestore);
    else if (windowsystem::outOfSight(*this))
        windowsystem::bringToUser(*this);
}

void TForm1::bringBack() {
    if (!isVisible() || isMinimized() || (nativeWayland() && !isActiveWindow())) {
        WinMsgsHandler(kScRestore);
        return;
    }
    if (windowsystem::outOfSight(*this)) {
        windowsystem::bringToUser(*this);
        return;
    }
    raise();
    activateWindow();
}

void TForm1::WinMsgsHandler(uint32_t command) {
    if (command == kScMinimize) {
        // Without a notification area a hidden window could never be brought back: it stays
        // minimized the ordinary way, with its taskbar entry.
        if (!trayAvailable())
            return;
        // A window shown again after a hide is placed anew by the window manager, as new
        // windows are; the place the user left it at is asked for on the way back.
        if (windowHandle() && !nativeWayland())
            m_placeBeforeHide = windowHandle()->geometry().topLeft();
        hide();
        ShowMainForm = false;
    }
    if (command == kScRestore) {
        if (nativeWayland()) {
            // Only the compositor brings a window back from its minimize, on an activation it
            // may refuse to a program that has had no input; a toplevel made anew is shown.
            if (isVisible())
                hide();
        } else if (m_placeBeforeHide && !isVisible()) {
            // The place goes into the hints the window is mapped with, which window managers
            // (openbox, KWin) keep to. Leaving the minimized state first would map the window
            // at once, with the hints of its previous showing, which name no place: it would
            // be placed as a new window. So it is shown first, then made normal.
            windowHandle()->setPosition(*m_placeBeforeHide);
            show();
        }
        showNormal();
        raise();
        activateWindow();
        ShowMainForm = true;
    }
}

void TForm1::LoadSave() {
    const QString path = SettingsFilePath();
    // Root with a user's HOME (sudo -E) reads his settings but writes nothing of root's into his
    // folders: the run goes on with the choices in memory, and says where they would have gone.
    if (const QString owner = foreignOwner(pathToBytes(path)); !owner.isEmpty()) {
        keepInMemory(path);
        showException(EIniFileException(
            tr("Настройки не будут сохранены: Kvelta запущена от имени root, а файл настроек %1 "
               "находится в папке пользователя %2. Созданное там root принадлежало бы root, и %2 "
               "больше не смог бы сохранить свои настройки. Выбор на панели настроек действует до "
               "закрытия программы; чтобы он сохранялся, запускайте Kvelta от имени %2, без sudo")
                .arg(path, owner)
                .toStdString()));
    }
    if (filestore::exists(path)) {
        {
            const TIniFile ini(path);
            const QString port = ini.ReadString(kSection, kPortKey, kDefaultPort);
            PortName = cutPortName(port);
            ThirdLineMode = ini.ReadInteger(kSection, kShowMemKey, 1);
            // What the file held and what is used instead, where the two differ, for whoever
            // wonders why the file now says something else.
            if (const qsizetype stored = ini.StoredLength(kSection, kPortKey);
                stored > ini::kMaxReadChars)
                logLine(tr("%1: [settings] port длиной %2 знаков; прочитаны первые %3")
                            .arg(path)
                            .arg(stored)
                            .arg(ini::kMaxReadChars));
            if (QString::fromUtf8(PortName) != port)
                logLine((port.startsWith(QLatin1Char('/'))
                             ? tr("%1: [settings] port — путь длиннее предела системы; взято «%2»")
                             : tr("%1: [settings] port длиннее 23 знаков; взято «%2»"))
                            .arg(path, QString::fromUtf8(PortName)));
            const QString showMem = ini.ReadString(kSection, kShowMemKey, QString());
            if (!showMem.isEmpty() && !ini::parseInteger(showMem))
                logLine(tr("%1: [settings] showmem=%2 — не число; взято 1").arg(path, showMem));
            else if (ThirdLineMode != 0 && ThirdLineMode != 1)
                logLine(tr("%1: [settings] showmem=%2 — ни 0, ни 1; взято 0").arg(path, showMem));
        }
        ComboBox1->setEditText(QString::fromUtf8(PortName));
        // Checking a button that was unchecked runs its handler, which writes the key back.
        if (ThirdLineMode == 1) {
            RadioButton1->setChecked(true);
            RadioButton2->setChecked(false);
        } else {
            RadioButton2->setChecked(true);
            RadioButton1->setChecked(false);
        }
    } else {
        BComPort1->Close();
        {
            TIniFile ini(path);
            ini.WriteString(kSection, kPortKey, kDefaultPort);
            ini.WriteInteger(kSection, kShowMemKey, 1);
        }
        PortName = kDefaultPort.toUtf8();
    }
    // The indicator works right after start: the port takes the stored name and opens, and a
    // port that is not there or not free yet is the keeper's to take once it is.
    BComPort1->SetPort(QString::fromUtf8(PortName));
    m_portNamed = true;
    m_portKeeper->setWanted(true);
    BComPort1->Open();
}

void TForm1::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        // The window manager has minimized us; hiding from inside its state change would race
        // it, so the command is delivered once this event has been handled.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (isMinimized())
                    guarded([this] { WinMsgsHandler(kScMinimize); });
            },
            Qt::QueuedConnection);
    }
}

void TForm1::closeEvent(QCloseEvent *event) {
    event->accept();
    QCoreApplication::quit();
}
