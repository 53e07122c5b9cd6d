// SPDX-License-Identifier: MIT
#include "SerialComm.h"

#include <QRegularExpression>

#include <windows.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <setupapi.h>

#include <vector>

namespace serialcomm {
namespace {

// The registry's own limits for the names of the list's values and for its port names.
constexpr DWORD kMaxValueName = 255;
constexpr DWORD kMaxPortName = 127;

// Owns one registry key and closes it on every way out of the scope. out() hands over the bare
// handle slot without closing what it holds, so fill it once per object.
class Key {
public:
    ~Key() {
        if (m_key)
            RegCloseKey(m_key);
    }
    HKEY *out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Gives an empty text when the property is missing, does not fit or has another type than
// expected. For a REG_MULTI_SZ list, the conversion stops at the first NUL and so returns only the
// first entry.
QString stringProperty(HDEVINFO set, SP_DEVINFO_DATA &device, DWORD property,
                       DWORD expected = REG_SZ) {
    wchar_t buffer[512] = {};
    DWORD type = 0;
    // The size is in bytes: of the 1024, the last four are withheld and stay zero, room for the
    // two NULs that end a list.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                           reinterpret_cast<BYTE *>(buffer), sizeof buffer - 4,
                                           nullptr) ||
        type != expected)
        return {};
    buffer[std::size(buffer) - 1] = L'\0';
    return QString::fromWCharArray(buffer);
}

// Reads the port name, such as COM5, from the device's own registry key; empty when there is none,
// it is over-long or it is not a plain string.
QString portNameOf(HDEVINFO set, SP_DEVINFO_DATA &device) {
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // SetupAPI reports failure with INVALID_HANDLE_VALUE, not with a null key.
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t buffer[kMaxPortName + 1] = {};
    // One character is held back, so the text always ends in a NUL even if the stored value has
    // none.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS answer =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(key);
    if (answer != ERROR_SUCCESS || type != REG_SZ)
        return {};
    // The returned size counts a stored NUL too; section() cuts the name at the first one.
    return QString::fromWCharArray(buffer, int(size / sizeof(wchar_t))).section(QChar(0), 0, 0);
}

} // namespace

// All or nothing: one unreadable entry discards the names gathered so far, so a caller never takes
// a partial list for the whole.
std::optional<QStringList> portNames() {
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                      key.out()) != ERROR_SUCCESS)
        return std::nullopt;
    QStringList names;
    for (DWORD index = 0;; ++index) {
        // One character more than each limit, so that a longer entry shows as too long instead
        // of being cut to fit.
        wchar_t valueName[kMaxValueName + 2];
        // Both lengths are input and output: the call overwrites them, so they are set afresh for
        // each entry. This one counts characters, dataSize counts bytes.
        DWORD valueNameLength = DWORD(std::size(valueName));
        wchar_t data[kMaxPortName + 2] = {};
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LSTATUS answer = RegEnumValueW(key.get(), index, valueName, &valueNameLength, nullptr,
                                             &type, reinterpret_cast<BYTE *>(data), &dataSize);
        if (answer == ERROR_NO_MORE_ITEMS)
            break;
        // A value name of 256 characters still fits the 257 with its NUL and is refused here; a
        // longer one already fails the call.
        if (answer != ERROR_SUCCESS || valueNameLength > kMaxValueName || type != REG_SZ)
            return std::nullopt;
        // The data may or may not end in its NUL.
        QString name = QString::fromWCharArray(data, int(dataSize / sizeof(wchar_t)));
        name = name.section(QChar(0), 0, 0);
        // A 128-character name with its NUL fills the buffer exactly and is caught here.
        if (name.size() > int(kMaxPortName))
            return std::nullopt;
        names.append(name);
    }
    return names;
}

// Collects what SetupAPI knows, keyed by port name. Failure to get the device set gives an empty
// hash, the same as no devices, and a property that cannot be read leaves its text empty.
QHash<QString, Device> devices() {
    QHash<QString, Device> found;
    const HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return found;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks cbSize and refuses the structure unless it is set before the first call.
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        const QString port = portNameOf(set, device);
        if (port.isEmpty())
            continue;
        // If two devices claim the same port name, they share this entry and the later one's texts
        // replace the earlier one's.
        Device &entry = found[port];
        entry.friendlyName = stringProperty(set, device, SPDRP_FRIENDLYNAME);
        entry.manufacturer = stringProperty(set, device, SPDRP_MFG);
        // A list of paths, the first one the socket's own.
        entry.location = stringProperty(set, device, SPDRP_LOCATION_PATHS, REG_MULTI_SZ);
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (SetupDiGetDeviceInstanceIdW(set, &device, id, DWORD(std::size(id)), nullptr))
            entry.instanceId = QString::fromWCharArray(id);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// For USB\VID_1A86&PID_7523\5&2A3B1C&0&2 this gives vendor 0x1A86, product 0x7523 and no serial,
// as the last part holds "&". Each field is found independently, so one may be set without the
// other.
InstanceIdentity identityOfInstance(const QString &instanceId) {
    InstanceIdentity identity;
    static const QRegularExpression kVendor(QStringLiteral("VID_([0-9A-F]{4})"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kProduct(QStringLiteral("PID_([0-9A-F]{4})"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Exactly four hex digits are captured, so the value is at most 0xFFFF and fits quint16.
    if (const auto match = kVendor.match(instanceId); match.hasMatch())
        identity.vendor = quint16(match.captured(1).toUInt(nullptr, 16));
    if (const auto match = kProduct.match(instanceId); match.hasMatch())
        identity.product = quint16(match.captured(1).toUInt(nullptr, 16));

    const QStringList parts = instanceId.split(QLatin1Char('\\'));
    if (parts.size() < 3)
        return identity;
    if (parts[0].compare(QLatin1String("FTDIBUS"), Qt::CaseInsensitive) == 0) {
        // "VID_0403+PID_6001+A50285BIA" splits into three fields, and the third is the serial;
        // with fewer fields it stays empty.
        const QStringList fields = parts[1].split(QLatin1Char('+'));
        if (fields.size() >= 3)
            identity.serial = fields[2];
    } else if (parts[0].compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0 &&
               !parts[2].contains(QLatin1Char('&')) && !parts[2].isEmpty()) {
        identity.serial = parts[2];
    }
    return identity;
}

} // namespace serialcomm
