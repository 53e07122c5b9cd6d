<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="ru_RU">
<context>
    <name>PortKeeper</name>
    <message>
        <source>Порт %1 потерян: устройство отключено</source>
        <translation>Port %1 lost: the device is gone</translation>
    </message>
    <message>
        <source>Порт %1 открыт</source>
        <translation>Port %1 is open</translation>
    </message>
    <message>
        <source>Порт %1 открыт под другим именем: %2</source>
        <translation>Port %1 is open under another name: %2</translation>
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
</context>
</TS>
