<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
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
        <source>Нет прав на доступ к порту %1: добавьте пользователя в группу %2 и войдите в систему заново</source>
        <translation>No permission to use port %1: add the user to the group %2 and log in again</translation>
    </message>
    <message>
        <source>Нет прав на доступ к порту %1: устройство не разрешает чтение и запись ни одной группе</source>
        <translation>No permission to use port %1: the device lets no group read and write it</translation>
    </message>
    <message>
        <source>Порт %1 открыт, но файл блокировки %2 остался от завершённой программы и не может быть удалён: удалите его</source>
        <translation>Port %1 is open, but the lock file %2 was left by a program that has ended and cannot be removed: remove it</translation>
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
        <source>Порт %1 занят: файл блокировки %2 %3. Если порт свободен, удалите этот файл</source>
        <translation>Port %1 is busy: the lock file %2 %3. If the port is free, remove that file</translation>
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
        <source>%1 — терминал, в котором работает %2 (PID %3), а не порт индикатора</source>
        <translation>%1 is the terminal that %2 (PID %3) runs in, not the indicator&apos;s port</translation>
    </message>
    <message>
        <source>В папку блокировок %1 нельзя записать: порт %2 открыт без файла блокировки, только в монопольном режиме</source>
        <translation>The lock folder %1 cannot be written: port %2 is open without a lock file, held by its exclusive mode alone</translation>
    </message>
    <message>
        <source>устройство отключено</source>
        <translation>the device is gone</translation>
    </message>
    <message>
        <source>устройство не принимает данные</source>
        <translation>the device takes no data</translation>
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
        <source>Настройки не будут сохранены: Kvelta запущена от имени root, а файл настроек %1 находится в папке пользователя %2. Созданное там root принадлежало бы root, и %2 больше не смог бы сохранить свои настройки. Выбор на панели настроек действует до закрытия программы; чтобы он сохранялся, запускайте Kvelta от имени %2, без sudo</source>
        <translation>Settings will not be saved: Kvelta runs as root, and the settings file %1 is in a folder of user %2. Whatever root made there would belong to root, and %2 could no longer save his own settings. The choices in the settings panel hold until Kvelta ends; to keep them, run Kvelta as %2, without sudo</translation>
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
