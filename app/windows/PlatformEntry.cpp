// SPDX-License-Identifier: MIT
// Windows: the session's end (log off, shut down, restart) is a message to the program's
// windows; the reports go to a log file, since a program started from the Start menu has no
// standard error; the copies meet over named pipes under the user's own temporary folder.

#include "PlatformEntry.h"

#include "ErrorGuard.h"
#include "PortDevice.h"
#include "SettingsLocation.h"
#include "WindowsSampler.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDir>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace entry {

namespace {

// A log that has grown this large (a port that failed on every refresh for days) starts anew at
// the next start, so the file never fills a disk.
constexpr qint64 kLogLimit = 1024 * 1024;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// A standard handle that leads somewhere: a console, a file or a pipe.
bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

class SessionEndFilter : public QAbstractNativeEventFilter {
public:
    explicit SessionEndFilter(std::function<void()> end) : m_end(std::move(end)) {}

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override {
        if (type != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        // The system ends the process as soon as every top-level window has answered this
        // message (Qt has several, hidden ones included): the window's close runs here, once,
        // and the port's lines are dropped before the answer, since the event loop may not
        // get to destroying the window.
        if (msg->message == WM_ENDSESSION && msg->wParam && !m_ended) {
            m_ended = true;
            m_end();
            releaseAllForExit();
        }
        return false;
    }

private:
    std::function<void()> m_end;
    bool m_ended = false;
};

std::unique_ptr<SessionEndFilter> sessionEnd;

// The sampler's sentence on its source, in the user's language like every other line of the
// log; the reason why the kernel stands in is the sampler's own error text, which stays as the
// sampler words it, as in its boxes.
QString sourceLine(const QString &source) {
    static const struct {
        const char *source;
        const char *line;
    } kWhole[] = {
        {"Processor load: the registry's performance data.",
         QT_TRANSLATE_NOOP("Kvelta", "Загрузка процессоров: данные производительности из "
                                     "реестра.")},
        {"Processor load: the statistics keys of the dynamic data.",
         QT_TRANSLATE_NOOP("Kvelta", "Загрузка процессоров: ключи статистики динамических "
                                     "данных.")},
    };
    static const QString kKernelStart =
        QStringLiteral("Processor load: the kernel's idle times of each processor (");
    static const QString kKernelEnd = QStringLiteral(").");
    for (const auto &whole : kWhole)
        if (source == QLatin1String(whole.source))
            return QCoreApplication::translate("Kvelta", whole.line);
    if (source.startsWith(kKernelStart) && source.endsWith(kKernelEnd))
        return QCoreApplication::translate("Kvelta", "Загрузка процессоров: время простоя "
                                                     "каждого процессора по данным ядра (%1).")
            .arg(source.mid(kKernelStart.size(),
                            source.size() - kKernelStart.size() - kKernelEnd.size()));
    return source;
}

} // namespace

std::span<const ToolkitOption> toolkitOptions() {
    // Qt's windows plugin reads its options from -platform's value only.
    return {};
}

const char *helpText() {
    return QT_TRANSLATE_NOOP(
        "Kvelta",
        "Использование: %1 [--hidden] [параметры Qt]\n"
        "       %1 --help | --version\n"
        "\n"
        "Kvelta %2: маленький монитор загрузки. Дважды в секунду он показывает в одном\n"
        "небольшом окне загрузку второго и третьего процессоров (на машине с двумя\n"
        "процессорами — второго и среднюю обоих) и долю занятой памяти и передаёт их\n"
        "трёхстрочному индикатору через COM-порт (9600 бод, 8N1, только передача).\n"
        "При сворачивании окно прячется в область уведомлений; щелчок по значку\n"
        "возвращает его. Закрытие окна (кнопкой закрытия или Alt+F4) завершает программу\n"
        "и освобождает порт; окно, спрятанное в область уведомлений, сначала верните\n"
        "щелчком по значку. Выход из системы и выключение тоже завершают программу и\n"
        "освобождают порт. Повторный запуск той же копии возвращает окно уже работающей.\n"
        "\n"
        "Порт и то, что показывает третья строка индикатора, выбираются на панели\n"
        "настроек окна и хранятся в save.ini, в разделе [settings]: port — порт (COM1,\n"
        "COM5, ...), showmem=1 — третья строка показывает значение третьего процессора,\n"
        "showmem=0 — загрузку памяти. Переносная копия (папка из архива zip) хранит\n"
        "save.ini рядом с kvelta.exe; установленная (C:\\Program Files\\Kvelta) и любая\n"
        "другая, в чью папку нельзя писать, — в %APPDATA%\\Kvelta. Для этого пользователя\n"
        "и этой копии это:\n"
        "  %3\n"
        "Сообщения об ошибках программа пишет в журнал kvelta.log в той же папке.\n"
        "\n"
        "Флажок «Запускать при входе» на панели настроек запускает эту копию при входе в\n"
        "Windows, в области уведомлений: это значение Kvelta в разделе реестра\n"
        "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run, которое видно и в\n"
        "диспетчере задач, на вкладке «Автозагрузка».\n"
        "\n"
        "  --hidden   запуститься в области уведомлений, не показывая окна (так её\n"
        "             запускает вход в систему)\n"
        "  --help     показать этот текст\n"
        "  --version  показать версию\n"
        "\n"
        "Параметры Qt (-platform, -style, -qwindowgeometry и другие) программа принимает.\n"
        "Неизвестный параметр — ошибка: программа не запускается и завершается с кодом 2.\n");
}

const char *noDisplayText() {
    // The system's own window system is always there: a plugin that fails is a broken copy.
    return nullptr;
}

bool tellUser(Channel channel, const QString &text) {
    // Output redirected to a file or a pipe, or handles inherited from a console program that
    // started us: the text goes there.
    HANDLE handle = GetStdHandle(channel == Channel::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    bool attached = false;
    if (!usable(handle)) {
        // A window program has no console of its own; started from a command prompt, it writes
        // to the prompt's console, as Windows window programs do. The prompt does not wait for
        // such a program: it has shown its next prompt by now, so the text begins on a line of
        // its own, and the prompt comes back with the next Enter.
        if (!AttachConsole(ATTACH_PARENT_PROCESS))
            return false;
        handle =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (!usable(handle))
            return false;
        attached = true;
    }
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    if (attached)
        lines.prepend(QLatin1String("\r\n"));
    DWORD mode = 0;
    DWORD written = 0;
    // A console takes the text as it is, whatever its code page; a file or a pipe gets UTF-8,
    // which keeps every character.
    if (GetConsoleMode(handle, &mode))
        return WriteConsoleW(handle, lines.utf16(), DWORD(lines.size()), &written, nullptr);
    const QByteArray bytes = lines.toUtf8();
    return WriteFile(handle, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
}

void openReports() {
    // Started from a console or with its output redirected, the program keeps that.
    if (usable(GetStdHandle(STD_ERROR_HANDLE)))
        return;
    const QString settings = settingsFilePath(FolderCreation::Create);
    const QString log = QDir::toNativeSeparators(
        settings.left(settings.lastIndexOf(QLatin1Char('\\')) + 1) + QStringLiteral("kvelta.log"));
    const std::wstring path = log.toStdWString();
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    const bool large =
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) &&
        (qint64(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow) > kLogLimit;
    // The lines are UTF-8 and the file says so with its byte-order mark, which is what tells
    // Notepad and the like. A log without one (empty, or in the code page an earlier version
    // wrote) starts anew rather than mix two encodings in one file.
    bool marked = false;
    if (std::FILE *old = _wfopen(path.c_str(), L"rb")) {
        char head[sizeof kByteOrderMark - 1] = {};
        marked = std::fread(head, 1, sizeof head, old) == sizeof head &&
                 std::memcmp(head, kByteOrderMark, sizeof head) == 0;
        std::fclose(old);
    }
    const bool anew = large || !marked;
    // The C library's standard error of a window program is tied to no file and cannot be
    // reopened; the reports are given the log instead. A folder that cannot be written leaves
    // them where they were: nowhere.
    if (std::FILE *file = _wfopen(path.c_str(), anew ? L"w" : L"a")) {
        if (anew)
            std::fputs(kByteOrderMark, file);
        setLogFile(file);
    }
}

QString runtimeDirectory() {
    // %TEMP% is the user's own; the pipe's name carries its path, and with it the user.
    return QDir::tempPath();
}

bool catchEndRequests() {
    return true;
}

void endOnRequest(QObject *, std::function<void()> end) {
    // The sampler has started by now: which source it runs on is worth a line, since the two
    // fail in different ways.
    logLine(sourceLine(QString::fromStdString(platform::snapshotSource())));
    sessionEnd = std::make_unique<SessionEndFilter>(std::move(end));
    QCoreApplication::instance()->installNativeEventFilter(sessionEnd.get());
}

// Qt's one platform plugin here is the system's own window system.
void chooseWindowSystem() {}

} // namespace entry
