// SPDX-License-Identifier: MIT
#pragma once

#include "SettingsPanel.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class LoadBar;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSystemTrayIcon;
class QTimer;
class PortKeeper;
class TBComPort;
class TrayToolTip;

// Window-wide state, shared by the refresh cycle, the settings panel and the settings file.
extern int16_t SettingsPanelOpen; // 0 closed, 1 open
extern int32_t PanelLeft;         // the panel's left edge during its slides
extern int32_t ThirdLineMode;     // line 3 of the indicator: 1 = processor value, 0 = memory
// The port name as stored, UTF-8: an absolute path whole, any other name at most 23 bytes.
extern QByteArray PortName;

// The application's show-main-form flag: false while the window lives in the notification area.
extern bool ShowMainForm;

// System commands the window reacts to, as the window manager's minimize and our restore.
constexpr uint32_t kScMinimize = 0xF020;
constexpr uint32_t kScRestore = 0xF120;

// Panel geometry in logical pixels, so it follows the screen's scaling.
constexpr int kPanelParkedLeft = -185;
constexpr int kPanelOpenLeft = 0;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Components in their creation order; each is a child named after itself.
    TBComPort *BComPort1;
    QProgressBar *ProgressBar1;
    QProgressBar *ProgressBar2;
    QLabel *Label1;
    QLabel *Label2;
    QTimer *Timer1;
    QSystemTrayIcon *TrayIcon1;
    QObject *ApplicationEvents1;
    QPushButton *Button1;
    QTimer *Timer2;
    SettingsPanel *Panel1;
    QComboBox *ComboBox1;
    QPushButton *Button2;
    QTimer *Timer3;
    QLabel *Label3;
    QRadioButton *RadioButton1;
    QRadioButton *RadioButton2;
    QLabel *Label4;
    QLabel *Label5;
    // On the panel under "Открыть": the start at sign-in, in the notification area.
    QCheckBox *CheckBox1;

    void FormCreate(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void Button1Click(QObject *Sender);
    void Timer2Timer(QObject *Sender);
    void Timer3Timer(QObject *Sender);
    void Button2Click(QObject *Sender);
    void RadioButton1Click(QObject *Sender);
    void RadioButton2Click(QObject *Sender);
    void CheckBox1Click(QObject *Sender);
    void TrayIcon1Click(QObject *Sender);
    void TrayShow();
    // Another start of this copy asks for the window: it comes back as from the notification
    // area, or to the front when it is on show.
    void bringBack();
    void WinMsgsHandler(uint32_t command);
    void LoadSave();

    // Brings the indicator's port back after the device went away; tests give it identities.
    PortKeeper &portKeeper() { return *m_portKeeper; }

    // Whether the desktop has a notification area right now. Tests put in their own answer.
    std::function<bool()> trayAvailable;

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Where the window was when it went to the notification area.
    std::optional<QPoint> m_placeBeforeHide;
    // The bars by processor index, as findBar found them (nullptr: no bar of that name).
    mutable std::map<int32_t, LoadBar *> m_barsByIndex;
    PortKeeper *m_portKeeper = nullptr;
    // The memory line's text in the user's language, "%1" standing for the load.
    QString m_memoryText;
    // Whether the settings step has given the port its name.
    bool m_portNamed = false;
    // The port's notices told in a box already in this run.
    QSet<QString> m_noticesShown;
    // What the notification-area icon says: the title, then the figures; and the clock that
    // spaces its changes.
    std::unique_ptr<TrayToolTip> m_trayToolTip;
    QElapsedTimer m_clock;

    void createComponents();
    // Makes TrayIcon1, with a menu for the hosts of a StatusNotifierItem.
    void makeTrayIcon(bool statusNotifierItem);
    void connectHandlers();
    // Stores the line-3 choice; when it cannot be stored, the box says it holds for this run.
    void writeThirdLineMode(int32_t mode);
    // Sets the bar of a processor index to a load and returns the position it shows; an index
    // without a bar shows nothing and counts as the position the bar would take.
    int32_t showLoad(int32_t index, int32_t percent);
    // The bar named "ProgressBar" + index, the name's ASCII case ignored.
    LoadBar *findBar(int32_t index) const;
};

extern TForm1 *Form1;

// Where the settings file lives: "save.ini" beside the executable, or in the user's
// configuration folder for a copy installed where the user may not write.
QString SettingsFilePath();
// The seam for tests: "save.ini" in this directory, whatever it is; empty restores the default.
void SetSettingsDirectoryForTests(const QString &directory);
