<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>Autostart</name>
    <message>
        <source>Запуск при входе не включён: папка %1 принадлежит другому пользователю, а Kvelta не создаёт файлов в чужих папках.</source>
        <translation>The start at sign-in was not switched on: the folder %1 belongs to another user, and Kvelta makes no files in other users&apos; folders.</translation>
    </message>
    <message>
        <source>Запуск при входе не включён: не удалось создать папку %1: %2.</source>
        <translation>The start at sign-in was not switched on: the folder %1 could not be made: %2.</translation>
    </message>
    <message>
        <source>Запуск при входе не включён: путь к программе %1 нельзя записать так, чтобы рабочий стол запустил её при входе (в нём есть «%» или байты не в UTF-8).</source>
        <translation>The start at sign-in was not switched on: the program&apos;s path %1 cannot be written so that a desktop starts it at sign-in (it holds a &quot;%&quot;, or bytes that are not UTF-8).</translation>
    </message>
    <message>
        <source>Запуск при входе не включён: не удалось записать %1: %2.</source>
        <translation>The start at sign-in was not switched on: %1 could not be written: %2.</translation>
    </message>
    <message>
        <source>Запуск при входе не переключён: не задана домашняя папка (HOME).</source>
        <translation>The start at sign-in was not switched: there is no home folder (HOME).</translation>
    </message>
    <message>
        <source>Запуск при входе не выключен: не удалось удалить %1: %2.</source>
        <translation>The start at sign-in was not switched off: %1 could not be removed: %2.</translation>
    </message>
    <message>
        <source>Запуск при входе не выключен: не удалось удалить значение Kvelta в разделе HKCU\%1: %2.</source>
        <translation>The start at sign-in was not switched off: the value Kvelta under HKCU\%1 could not be removed: %2.</translation>
    </message>
    <message>
        <source>Запуск при входе не включён: не удалось записать значение Kvelta в раздел HKCU\%1: %2.</source>
        <translation>The start at sign-in was not switched on: the value Kvelta under HKCU\%1 could not be written: %2.</translation>
    </message>
</context>
<context>
    <name>Kvelta</name>
    <message>
        <source>Kvelta уже управляет индикатором без окна, как служба kvelta (PID %1). Чтобы открыть окно, остановите службу: systemctl --user stop kvelta</source>
        <translation>Kvelta already drives the indicator without a window, as the kvelta service (PID %1). To get the window, stop the service: systemctl --user stop kvelta</translation>
    </message>
    <message>
        <source>Kvelta уже работает на рабочем столе (PID %1) и управляет индикатором; этот запуск завершается</source>
        <translation>Kvelta already runs on the desktop (PID %1) and drives the indicator; this start ends</translation>
    </message>
    <message>
        <source>Kvelta уже работает без окна (PID %1) и управляет индикатором; этот запуск завершается</source>
        <translation>Kvelta already runs without a window (PID %1) and drives the indicator; this start ends</translation>
    </message>
    <message>
        <source>Загрузка процессоров: данные производительности из реестра.</source>
        <translation>Processor load: the registry&apos;s performance data.</translation>
    </message>
    <message>
        <source>Загрузка процессоров: время простоя каждого процессора по данным ядра (%1).</source>
        <translation>Processor load: the kernel&apos;s idle times of each processor (%1).</translation>
    </message>
    <message>
        <source>Kvelta: нет дисплея — не отвечают ни X11, ни Wayland. Без дисплея запускайте Kvelta как службу пользователя (systemctl --user enable --now kvelta.service) или с QT_QPA_PLATFORM=offscreen</source>
        <translation>Kvelta: no display: neither X11 nor Wayland answers. Without a display, run Kvelta as the user service (systemctl --user enable --now kvelta.service) or with QT_QPA_PLATFORM=offscreen</translation>
    </message>
    <message>
        <source>%1: неизвестный параметр «%2»; параметры: %1 --help</source>
        <translation>%1: unknown option &quot;%2&quot;; for the options, see %1 --help</translation>
    </message>
    <message>
        <source>%1: параметру «%2» нужно значение; параметры: %1 --help</source>
        <translation>%1: option &quot;%2&quot; needs a value; for the options, see %1 --help</translation>
    </message>
    <message>
        <source>%1: лишний аргумент «%2»: программа не принимает имён и файлов; параметры: %1 --help</source>
        <translation>%1: unexpected argument &quot;%2&quot;: the program takes no names or files; for the options, see %1 --help</translation>
    </message>
    <message>
        <source>Загрузка процессоров: ключи статистики динамических данных.</source>
        <translation>Processor load: the statistics keys of the dynamic data.</translation>
    </message>
    <message>
        <source>Использование: %1 [--hidden] [параметры Qt]
       %1 --help | --version

Kvelta %2: маленький монитор загрузки. Дважды в секунду он показывает в одном
небольшом окне загрузку второго и третьего процессоров (на машине с двумя
процессорами — второго и среднюю обоих) и долю занятой памяти и передаёт их
трёхстрочному индикатору через последовательный порт (9600 бод, 8N1, только
передача). При сворачивании окно прячется в область уведомлений; закрытие окна
или сигналы SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1 и SIGUSR2 завершают
программу и освобождают порт. Повторный запуск той же копии возвращает окно уже
работающей.

Порт и то, что показывает третья строка индикатора, выбираются на панели
настроек окна и хранятся в save.ini, в разделе [settings]: port — порт (COM1
значит /dev/ttyS0; ttyUSB0; путь вроде /dev/serial/by-id/...), showmem=1 —
третья строка показывает значение третьего процессора, showmem=0 — загрузку
памяти. Файл лежит рядом с программой, если её папка уже содержит его или
доступна для записи, иначе в $XDG_CONFIG_HOME/kvelta/ (~/.config/kvelta/, если
переменная не задана). Для этого пользователя и этой копии это:
  %3

Флажок «Запускать при входе» на панели настроек запускает эту копию вместе с
сеансом, в области уведомлений: это запись автозапуска
$XDG_CONFIG_HOME/autostart/io.github.kvelta.Kvelta.desktop, которую видят и
переключают и настройки автозапуска GNOME, KDE и Xfce.

Окно сделано для X11: постоянный размер, место, которое выбирает пользователь,
полное скрытие. Где рабочий стол предлагает и X11, и Wayland (заданы DISPLAY и
WAYLAND_DISPLAY), программа работает через XWayland, а у композитора без
сворачивания (sway, Hyprland, river) — на Wayland; без дисплея X11 — на Wayland.
Платформа, заданная в QT_QPA_PLATFORM, сохраняется: с QT_QPA_PLATFORM=wayland
программа работает на Wayland. Без дисплея запускайте её как службу
пользователя (systemctl --user enable --now kvelta.service) или на платформе
offscreen (QT_QPA_PLATFORM=offscreen): она по-прежнему измеряет загрузку и
управляет индикатором, а сообщения об ошибках пишет в стандартный поток ошибок.

  --hidden   запуститься в области уведомлений, не показывая окна (так её
             запускает вход в систему); где области уведомлений нет, окно
             открывается свёрнутым
  --help     показать этот текст
  --version  показать версию

Параметры Qt (-platform, -style, -display, -qwindowgeometry и другие) программа
принимает. Неизвестный параметр — ошибка: программа не запускается и
завершается с кодом 2.
</source>
        <translation>Usage: %1 [--hidden] [Qt options]
       %1 --help | --version

Kvelta %2: a small desktop monitor. Twice a second it shows the load of the
second and third processors (on a machine with two, the second and the average
of both) and the share of memory in use in one small window, and drives a
three-line indicator device over a serial port (9600 baud, 8N1, send only).
Minimizing hides the window to the notification area; closing it, or SIGTERM,
SIGINT, SIGHUP, SIGQUIT, SIGUSR1 or SIGUSR2, end the program and release the
port. Starting the same copy again brings back the window of the one that runs.

The port and what line 3 of the indicator shows are chosen in the window&apos;s
settings panel and kept in save.ini, section [settings]: port is the port (COM1
means /dev/ttyS0; ttyUSB0; a path such as /dev/serial/by-id/...), showmem=1 puts
the third processor&apos;s value on line 3, showmem=0 the memory load. The file lies
beside the program when its folder holds one or can be written, else in
$XDG_CONFIG_HOME/kvelta/ (~/.config/kvelta/ when that is unset). For this user
and this copy that is:
  %3

The &quot;Start at sign-in&quot; box in the settings panel makes the session start this
copy in the notification area: it is the autostart entry
$XDG_CONFIG_HOME/autostart/io.github.kvelta.Kvelta.desktop, which the autostart
settings of GNOME, KDE and Xfce show and switch too.

Its window is made for X11: a fixed size, a place of your choosing, withdrawn
while hidden. Where the desktop offers both X11 and Wayland (DISPLAY and
WAYLAND_DISPLAY set), it runs through XWayland, or on Wayland under a compositor
that has no minimize (sway, Hyprland, river); with no X display it runs on
Wayland. A platform named in QT_QPA_PLATFORM is kept: QT_QPA_PLATFORM=wayland
runs it on Wayland. Without a display, run it as the user service (systemctl
--user enable --now kvelta.service) or on Qt&apos;s offscreen platform
(QT_QPA_PLATFORM=offscreen): it still samples and drives the indicator, and
writes its error reports to standard error.

  --hidden   start in the notification area without showing the window (as the
             sign-in start does); where there is no notification area, the
             window opens minimized
  --help     show this text
  --version  show the version

Qt&apos;s own options (-platform, -style, -display, -qwindowgeometry and the like)
are taken. An unknown option is an error: the program does not start, and ends
with status 2.
</translation>
    </message>
    <message>
        <source>Использование: %1 [--hidden] [параметры Qt]
       %1 --help | --version

Kvelta %2: маленький монитор загрузки. Дважды в секунду он показывает в одном
небольшом окне загрузку второго и третьего процессоров (на машине с двумя
процессорами — второго и среднюю обоих) и долю занятой памяти и передаёт их
трёхстрочному индикатору через COM-порт (9600 бод, 8N1, только передача).
При сворачивании окно прячется в область уведомлений; щелчок по значку
возвращает его. Закрытие окна (кнопкой закрытия или Alt+F4) завершает программу
и освобождает порт; окно, спрятанное в область уведомлений, сначала верните
щелчком по значку. Выход из системы и выключение тоже завершают программу и
освобождают порт. Повторный запуск той же копии возвращает окно уже работающей.

Порт и то, что показывает третья строка индикатора, выбираются на панели
настроек окна и хранятся в save.ini, в разделе [settings]: port — порт (COM1,
COM5, ...), showmem=1 — третья строка показывает значение третьего процессора,
showmem=0 — загрузку памяти. Переносная копия (папка из архива zip) хранит
save.ini рядом с kvelta.exe; установленная (C:\Program Files\Kvelta) и любая
другая, в чью папку нельзя писать, — в %APPDATA%\Kvelta. Для этого пользователя
и этой копии это:
  %3
Сообщения об ошибках программа пишет в журнал kvelta.log в той же папке.

Флажок «Запускать при входе» на панели настроек запускает эту копию при входе в
Windows, в области уведомлений: это значение Kvelta в разделе реестра
HKCU\Software\Microsoft\Windows\CurrentVersion\Run, которое видно и в
диспетчере задач, на вкладке «Автозагрузка».

  --hidden   запуститься в области уведомлений, не показывая окна (так её
             запускает вход в систему)
  --help     показать этот текст
  --version  показать версию

Параметры Qt (-platform, -style, -qwindowgeometry и другие) программа принимает.
Неизвестный параметр — ошибка: программа не запускается и завершается с кодом 2.
</source>
        <translation>Usage: %1 [--hidden] [Qt options]
       %1 --help | --version

Kvelta %2: a small desktop monitor. Twice a second it shows the load of the
second and third processors (on a machine with two, the second and the average
of both) and the share of memory in use in one small window, and drives a
three-line indicator device over a COM port (9600 baud, 8N1, send only).
Minimizing hides the window to the notification area; a click on its icon brings
it back. Closing the window (its close button, or Alt+F4) ends the program and
releases the port; a window hidden in the notification area is brought back with
a click on its icon first. Signing out and shutting down end the program and
release the port too. Starting the same copy again brings back the window of the
one that runs.

The port and what line 3 of the indicator shows are chosen in the window&apos;s
settings panel and kept in save.ini, section [settings]: port is the port (COM1,
COM5, ...), showmem=1 puts the third processor&apos;s value on line 3, showmem=0 the
memory load. A portable copy (the folder from the zip file) keeps save.ini
beside kvelta.exe; the installed copy (C:\Program Files\Kvelta), and any other
whose folder cannot be written, in %APPDATA%\Kvelta. For this user and this copy
that is:
  %3
The program writes its error reports to the log kvelta.log in the same folder.

The &quot;Start at sign-in&quot; box in the settings panel makes Windows start this copy
at sign-in, in the notification area: it is the value Kvelta under the registry
key HKCU\Software\Microsoft\Windows\CurrentVersion\Run, which Task Manager
shows on its Startup tab too.

  --hidden   start in the notification area without showing the window (as the
             sign-in start does)
  --help     show this text
  --version  show the version

Qt&apos;s own options (-platform, -style, -qwindowgeometry and the like) are taken.
An unknown option is an error: the program does not start, and ends with
status 2.
</translation>
    </message>
</context>
<context>
    <name>PortKeeper</name>
    <message>
        <source>Порт %1 открыт</source>
        <translation>Port %1 is open</translation>
    </message>
    <message>
        <source>Порт %1 открыт под другим именем: %2</source>
        <translation>Port %1 is open under another name: %2</translation>
    </message>
    <message>
        <source>без сведений USB</source>
        <translation>no USB identity</translation>
    </message>
    <message>
        <source>%1, серийный номер %2</source>
        <translation>%1, serial number %2</translation>
    </message>
    <message>
        <source>%1 в гнезде %2</source>
        <translation>%1 in socket %2</translation>
    </message>
    <message>
        <source>Порт %1: вместо индикатора (%2) подключено другое устройство (%3). Если это индикатор, подтвердите порт кнопкой «Открыть» на панели настроек</source>
        <translation>Port %1: another device (%3) is there instead of the indicator (%2). If it is the indicator, confirm the port with &quot;Open&quot; in the settings panel</translation>
    </message>
</context>
<context>
    <name>TBComPort</name>
    <message>
        <source>Попытка открыть несуществующий COM-порт</source>
        <translation>There is no such serial port</translation>
    </message>
    <message>
        <source>Порт занят другой программой</source>
        <translation>The port is in use by another program</translation>
    </message>
    <message>
        <source>Ошибка функции SetupComm</source>
        <translation>The port could not be set up (SetupComm)</translation>
    </message>
    <message>
        <source>Ошибка функции SetCommState</source>
        <translation>The port refused its line settings (SetCommState)</translation>
    </message>
    <message>
        <source>Ошибка функции SetCommTimeouts</source>
        <translation>The port refused its time-outs (SetCommTimeouts)</translation>
    </message>
    <message>
        <source>Ошибка функции EscapeCommFunction</source>
        <translation>The port&apos;s DTR and RTS lines could not be dropped (EscapeCommFunction)</translation>
    </message>
    <message>
        <source>Ошибка функции PurgeComm</source>
        <translation>The port&apos;s queues could not be discarded (PurgeComm)</translation>
    </message>
    <message>
        <source>Ошибка записи в порт</source>
        <translation>Writing to the port failed</translation>
    </message>
    <message>
        <source>Нельзя менять свойство, пока порт открыт</source>
        <translation>The port&apos;s name cannot change while it is open</translation>
    </message>
    <message>
        <source>Ошибка обращения к системному реестру</source>
        <translation>The system&apos;s list of serial ports cannot be read</translation>
    </message>
    <message>
        <source>пуст</source>
        <translation>is empty</translation>
    </message>
    <message>
        <source>является каталогом</source>
        <translation>is a directory</translation>
    </message>
    <message>
        <source>является символической ссылкой</source>
        <translation>is a symbolic link</translation>
    </message>
    <message>
        <source>не является обычным файлом</source>
        <translation>is not a regular file</translation>
    </message>
    <message>
        <source>не содержит номера процесса</source>
        <translation>holds no process number</translation>
    </message>
    <message>
        <source>оставлен программой на другом компьютере (%1)</source>
        <translation>was left by a program on another computer (%1)</translation>
    </message>
    <message>
        <source>не читается: %1</source>
        <translation>cannot be read: %1</translation>
    </message>
    <message>
        <source>В папку блокировок %1 нельзя записать: порт %2 открыт без файла блокировки, только в монопольном режиме</source>
        <translation>The lock folder %1 cannot be written: port %2 is open without a lock file, held by its exclusive mode alone</translation>
    </message>
    <message>
        <source>Порта %1 сейчас нет</source>
        <translation>Port %1 is not there now</translation>
    </message>
    <message>
        <source>Имя порта не задано: введите его на панели настроек</source>
        <translation>No port is named: type one in the settings panel</translation>
    </message>
    <message>
        <source>Kvelta откроет его сама, как только устройство появится</source>
        <translation>Kvelta opens it by itself as soon as the device is there</translation>
    </message>
    <message>
        <source>Подключите устройство или выберите другой порт</source>
        <translation>Plug the device in or choose another port</translation>
    </message>
    <message>
        <source>Псевдотерминал, названный по номеру, Kvelta не ждёт: система отдаёт этот номер следующему терминалу. Чтобы Kvelta следовала за устройством, назовите его ссылкой: indicator-sim --link ПУТЬ или link=ПУТЬ у socat</source>
        <translation>Kvelta does not wait for a pseudo-terminal named by its number: the system gives that number to the next terminal. For Kvelta to follow the device, name it by a link: indicator-sim --link PATH, or socat&apos;s link=PATH</translation>
    </message>
    <message>
        <source>Порт %1 %2</source>
        <translation>Port %1 %2</translation>
    </message>
    <message>
        <source>Kvelta откроет его сама, как только он освободится</source>
        <translation>Kvelta opens it by itself as soon as it is free</translation>
    </message>
    <message>
        <source>Закройте ту программу или выберите другой порт</source>
        <translation>End that program or choose another port</translation>
    </message>
    <message>
        <source>Нет прав на доступ к порту %1</source>
        <translation>No permission to use port %1</translation>
    </message>
    <message>
        <source>%1 — не последовательный порт: это %2</source>
        <translation>%1 is no serial port: it is %2</translation>
    </message>
    <message>
        <source>Выберите порт индикатора на панели настроек</source>
        <translation>Choose the indicator&apos;s port in the settings panel</translation>
    </message>
    <message>
        <source>Порт %1 отключён или не отвечает</source>
        <translation>Port %1 is disconnected or does not answer</translation>
    </message>
    <message>
        <source>Kvelta откроет его снова сама, как только устройство вернётся</source>
        <translation>Kvelta opens it again by itself as soon as the device is back</translation>
    </message>
    <message>
        <source>Устройство на порту %1 не принимает данные. Kvelta продолжит передачу, как только оно их примет</source>
        <translation>The device on port %1 takes no data. Kvelta goes on sending as soon as it takes them again</translation>
    </message>
    <message>
        <source>имя, которое не ведёт к устройству</source>
        <translation>a name that leads to no device</translation>
    </message>
    <message>
        <source>обычный файл</source>
        <translation>a regular file</translation>
    </message>
    <message>
        <source>каталог</source>
        <translation>a directory</translation>
    </message>
    <message>
        <source>именованный канал (FIFO)</source>
        <translation>a named pipe (FIFO)</translation>
    </message>
    <message>
        <source>сокет</source>
        <translation>a socket</translation>
    </message>
    <message>
        <source>блочное устройство (диск)</source>
        <translation>a block device (a disk)</translation>
    </message>
    <message>
        <source>символьное устройство, но не терминал</source>
        <translation>a character device, but no terminal</translation>
    </message>
    <message>
        <source>терминал самой системы (консоль, /dev/tty или ptmx)</source>
        <translation>a terminal of the system itself (the console, /dev/tty or ptmx)</translation>
    </message>
    <message>
        <source>терминал, в котором работает %1 (PID %2)</source>
        <translation>the terminal that %1 (PID %2) runs in</translation>
    </message>
    <message>
        <source>держит %1 (PID %2)</source>
        <translation>is held by %1 (PID %2)</translation>
    </message>
    <message>
        <source>держит программа с PID %1</source>
        <translation>is held by the program with PID %1</translation>
    </message>
    <message>
        <source>держит другая копия Kvelta (PID %1)</source>
        <translation>is held by another copy of Kvelta (PID %1)</translation>
    </message>
    <message>
        <source>держит другая программа</source>
        <translation>is held by another program</translation>
    </message>
    <message>
        <source>держит файл блокировки %1, который %2</source>
        <translation>is kept by the lock file %1, which %2</translation>
    </message>
    <message>
        <source>Если порт свободен, удалите этот файл: %1</source>
        <translation>If the port is free, remove that file: %1</translation>
    </message>
    <message>
        <source>Добавьте пользователя в группу %1: sudo usermod -aG %1 %2, затем выйдите из системы и войдите снова</source>
        <translation>Add the user to the group %1: sudo usermod -aG %1 %2, then log out and in again</translation>
    </message>
    <message>
        <source>Пользователь %1 уже в группе %2, но этот сеанс начат раньше: выйдите из системы и войдите снова</source>
        <translation>The user %1 is in the group %2 already, but this session began before that: log out and in again</translation>
    </message>
    <message>
        <source>Устройство не разрешает чтение и запись ни одной группе: дайте его группе dialout правилом udev (GROUP=&quot;dialout&quot;, MODE=&quot;0660&quot;) и подключите снова</source>
        <translation>The device lets no group read and write it: give it to the group dialout with a udev rule (GROUP=&quot;dialout&quot;, MODE=&quot;0660&quot;) and plug it in again</translation>
    </message>
    <message>
        <source>Порт %1 открыт, но файл блокировки %2 остался от завершённой программы и не может быть удалён: удалите его командой sudo rm %2</source>
        <translation>Port %1 is open, but the lock file %2 was left by a program that has ended and cannot be removed: remove it with sudo rm %2</translation>
    </message>
    <message>
        <source>имя, которое не ведёт к порту: порты Windows называются COM1 … COM999</source>
        <translation>a name that leads to no port: Windows names its ports COM1 … COM999</translation>
    </message>
    <message>
        <source>имя, которое система отдала файлу или устройству без линии последовательного порта</source>
        <translation>a name the system gave to a file, or to a device without a serial line</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>загружена на %1 %</source>
        <translation>%1 % in use</translation>
    </message>
    <message>
        <source>Ядро 1</source>
        <translation>Core 1</translation>
    </message>
    <message>
        <source>Ядро 2</source>
        <translation>Core 2</translation>
    </message>
    <message>
        <source>&gt;&gt; Настройки</source>
        <translation>&gt;&gt; Settings</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Использовать 3 строку для:</source>
        <translation>Use line 3 for:</translation>
    </message>
    <message>
        <source>Отображения 3 ядра</source>
        <translation>The third core</translation>
    </message>
    <message>
        <source>Отображения зан. памяти</source>
        <translation>The memory in use</translation>
    </message>
    <message>
        <source>Память</source>
        <translation>Memory</translation>
    </message>
    <message>
        <source>&lt;&lt; Настройки</source>
        <translation>&lt;&lt; Settings</translation>
    </message>
    <message>
        <source>%1: [settings] port длиннее 23 знаков; взято «%2»</source>
        <translation>%1: [settings] port is longer than 23 characters; &quot;%2&quot; is used</translation>
    </message>
    <message>
        <source>%1: [settings] showmem=%2 — не число; взято 1</source>
        <translation>%1: [settings] showmem=%2 is not a number; 1 is used</translation>
    </message>
    <message>
        <source>%1: [settings] showmem=%2 — ни 0, ни 1; взято 0</source>
        <translation>%1: [settings] showmem=%2 is neither 0 nor 1; 0 is used</translation>
    </message>
    <message>
        <source>Показать окно</source>
        <translation>Show window</translation>
    </message>
    <message>
        <source>«%1» не может быть именем порта: в нём есть перевод строки или другой управляющий знак. Порт остаётся прежним: %2</source>
        <translation>&quot;%1&quot; cannot be a port&apos;s name: it holds a line break or another control character. The port stays as it was: %2</translation>
    </message>
    <message>
        <source>Порт остаётся прежним: %1</source>
        <translation>The port stays as it was: %1</translation>
    </message>
    <message>
        <source>Выбор третьей строки действует до выхода из программы, но не сохранён</source>
        <translation>The choice for line 3 holds until the program ends, but it is not saved</translation>
    </message>
    <message>
        <source>%1: [settings] port длиной %2 знаков; прочитаны первые %3</source>
        <translation>%1: [settings] port is %2 characters long; the first %3 are read</translation>
    </message>
    <message>
        <source>%1: [settings] port — путь длиннее предела системы; взято «%2»</source>
        <translation>%1: [settings] port is a path longer than the system&apos;s limit; &quot;%2&quot; is used</translation>
    </message>
    <message>
        <source>Настройки не будут сохранены: Kvelta запущена от имени root, а файл настроек %1 находится в папке пользователя %2. Созданное там root принадлежало бы root, и %2 больше не смог бы сохранить свои настройки. Выбор на панели настроек действует до закрытия программы; чтобы он сохранялся, запускайте Kvelta от имени %2, без sudo</source>
        <translation>Settings will not be saved: Kvelta runs as root, and the settings file %1 is in a folder of user %2. Whatever root made there would belong to root, and %2 could no longer save his own settings. The choices in the settings panel hold until Kvelta ends; to keep them, run Kvelta as %2, without sudo</translation>
    </message>
    <message>
        <source>Запускать при входе</source>
        <translation>Start at sign-in</translation>
    </message>
    <message>
        <source>Kvelta запускается вместе с сеансом, в области уведомлений</source>
        <translation>Kvelta starts with the session, in the notification area</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Порт индикатора</source>
        <translation>Indicator port</translation>
    </message>
</context>
<context>
    <name>filestore</name>
    <message>
        <source>файл не читается</source>
        <translation>the file cannot be read</translation>
    </message>
    <message>
        <source>значение нельзя сохранить</source>
        <translation>the value cannot be stored</translation>
    </message>
    <message>
        <source>нет прав на запись</source>
        <translation>no permission to write</translation>
    </message>
    <message>
        <source>файловая система только для чтения</source>
        <translation>the file system is read-only</translation>
    </message>
    <message>
        <source>на диске нет места</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>исчерпана дисковая квота</source>
        <translation>the disk quota is used up</translation>
    </message>
    <message>
        <source>папки нет</source>
        <translation>the folder does not exist</translation>
    </message>
    <message>
        <source>на месте файла папка</source>
        <translation>a folder stands where the file should be</translation>
    </message>
    <message>
        <source>на месте файла не обычный файл</source>
        <translation>something other than a regular file stands where the file should be</translation>
    </message>
</context>
</TS>
