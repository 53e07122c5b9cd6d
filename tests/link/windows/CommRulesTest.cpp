// SPDX-License-Identifier: MIT
// The Windows port's rules that Wine cannot show through a real port: the line state record as
// the system receives it, the time-outs, which port names may reach the device namespace, how
// the system's errors read (Wine enforces no exclusive open, so "busy" never comes from it), and
// what a device instance id tells of the adapter.

#include "windows/ComDevice.h"
#include "windows/CommState.h"
#include "windows/SerialComm.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

TEST(CommState, NoParityIsTheRecordOfFlags0x1011) {
    const DCB dcb = com::commStateOf(LineState{});
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    // fBinary, DTR enabled, RTS enabled; no parity check, no handshake, no XON/XOFF, no error
    // replacement, no NUL stripping, no abort on error.
    EXPECT_EQ(com::commStateFlags(dcb), 0x1011u);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XoffChar, 0x13);
    EXPECT_EQ(dcb.XonLim, 0);
    EXPECT_EQ(dcb.XoffLim, 0);
    EXPECT_EQ(dcb.ErrorChar, 0);
    EXPECT_EQ(dcb.EofChar, 0);
    EXPECT_EQ(dcb.EvtChar, 0);
    EXPECT_EQ(dcb.wReserved, 0);
    EXPECT_EQ(dcb.wReserved1, 0);
}

TEST(CommState, AnyParitySwitchesTheParityCheckOn) {
    for (const Parity parity : {Parity::Odd, Parity::Even, Parity::Mark, Parity::Space}) {
        LineState state;
        state.parity = parity;
        const DCB dcb = com::commStateOf(state);
        EXPECT_EQ(com::commStateFlags(dcb), 0x1013u) << int(parity);
        EXPECT_EQ(dcb.Parity, BYTE(parity)) << "ODDPARITY is 1 ... SPACEPARITY 4";
    }
}

TEST(CommState, ReadsReturnAtOnceAndAWriteIsBoundedByItsLimit) {
    const COMMTIMEOUTS timeouts = com::commTimeoutsOf(1300);
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 1300u);
}

struct NameCase {
    std::string name;
    QString port;
    QString device; // empty: stands for no port
};
void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.name;
}

class PortNames : public testing::TestWithParam<NameCase> {};

TEST_P(PortNames, OnlyComNamesReachTheDeviceNamespace) {
    EXPECT_EQ(com::devicePath(GetParam().port), GetParam().device);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PortNames,
    testing::Values(
        NameCase{"Com1", "COM1", "\\\\.\\COM1"},
        // The plain name "COM10" opens nothing: only the device path reaches ports above 9.
        NameCase{"Com10", "COM10", "\\\\.\\COM10"}, NameCase{"Com256", "COM256", "\\\\.\\COM256"},
        NameCase{"LowerCase", "com5", "\\\\.\\COM5"}, NameCase{"Com0", "COM0", ""},
        NameCase{"LeadingZero", "COM05", ""}, NameCase{"TooLong", "COM1000", ""},
        NameCase{"Empty", "", ""}, NameCase{"Disk", "PhysicalDrive0", ""},
        NameCase{"DevicePathOfADisk", "\\\\.\\PhysicalDrive0", ""},
        NameCase{"DevicePathOfAPort", "\\\\.\\COM5", "\\\\.\\COM5"},
        NameCase{"OtherDevicePath", "\\\\?\\COM5", ""}, NameCase{"File", "C:\\save.ini", ""},
        NameCase{"ComWithPath", "COM5\\..\\C:", ""}, NameCase{"Blank", " COM5", ""}),
    [](const testing::TestParamInfo<NameCase> &info) { return info.param.name; });

TEST(SystemErrors, OpenReadsMissingBusyOrFailed) {
    EXPECT_EQ(com::openResultOf(ERROR_FILE_NOT_FOUND), com::OpenResult::Missing);
    EXPECT_EQ(com::openResultOf(ERROR_PATH_NOT_FOUND), com::OpenResult::Missing);
    // Another program holds the port: the system's answer to a second open.
    EXPECT_EQ(com::openResultOf(ERROR_ACCESS_DENIED), com::OpenResult::Busy);
    EXPECT_EQ(com::openResultOf(ERROR_SHARING_VIOLATION), com::OpenResult::Busy);
    EXPECT_EQ(com::openResultOf(ERROR_GEN_FAILURE), com::OpenResult::Failed);
    EXPECT_EQ(com::openResultOf(ERROR_INVALID_NAME), com::OpenResult::Failed);
}

// Whatever a driver answers after an unplug or a hang-up (Wine's hung-up terminal: ERROR_NOT_READY)
// is a failure, which releases the port; only the time-out keeps it.
TEST(SystemErrors, EveryWriteErrorButTheTimeOutIsAFailure) {
    for (const DWORD error :
         {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_BAD_COMMAND), DWORD(ERROR_GEN_FAILURE),
          DWORD(ERROR_DEVICE_REMOVED), DWORD(ERROR_DEVICE_NOT_CONNECTED),
          DWORD(ERROR_INVALID_HANDLE), DWORD(ERROR_NOT_READY), DWORD(ERROR_INVALID_PARAMETER)})
        EXPECT_EQ(com::writeOutcomeOf(error), WriteOutcome::Failed) << error;
    EXPECT_EQ(com::writeOutcomeOf(ERROR_SEM_TIMEOUT), WriteOutcome::TimedOut);
    EXPECT_EQ(com::writeOutcomeOf(ERROR_TIMEOUT), WriteOutcome::TimedOut);
}

TEST(SystemErrors, ADeviceWithoutModemLinesDoesNotStopTheClose) {
    EXPECT_EQ(com::answerOf(ERROR_INVALID_FUNCTION), Answer::Unsupported);
    EXPECT_EQ(com::answerOf(ERROR_NOT_SUPPORTED), Answer::Unsupported);
    for (const DWORD error :
         {DWORD(ERROR_GEN_FAILURE), DWORD(ERROR_NOT_READY), DWORD(ERROR_INVALID_PARAMETER)})
        EXPECT_EQ(com::answerOf(error), Answer::Failed) << error;
}

struct InstanceCase {
    std::string name;
    QString instanceId;
    std::optional<quint16> vendor, product;
    QString serial;
};
void PrintTo(const InstanceCase &c, std::ostream *os) {
    *os << c.name;
}

class InstanceIds : public testing::TestWithParam<InstanceCase> {};

TEST_P(InstanceIds, VendorProductAndOnlyARealSerialNumber) {
    const serialcomm::InstanceIdentity identity =
        serialcomm::identityOfInstance(GetParam().instanceId);
    EXPECT_EQ(identity.vendor, GetParam().vendor);
    EXPECT_EQ(identity.product, GetParam().product);
    EXPECT_EQ(identity.serial, GetParam().serial);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, InstanceIds,
    testing::Values(
        // A CH340 has no serial number: the last part is the system's own, with "&" in it.
        InstanceCase{"Ch340", "USB\\VID_1A86&PID_7523\\5&2A3B1C9&0&2", 0x1a86, 0x7523, ""},
        InstanceCase{"Cp2102", "USB\\VID_10C4&PID_EA60\\0001", 0x10c4, 0xea60, "0001"},
        InstanceCase{"LowerCaseHex", "USB\\VID_2341&PID_0043\\85439313330351D0A1B2", 0x2341, 0x0043,
                     "85439313330351D0A1B2"},
        InstanceCase{"Ftdi", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", 0x0403, 0x6001,
                     "A50285BIA"},
        // A composite device's serial interface: the serial number sits on the parent.
        InstanceCase{"CompositeInterface", "USB\\VID_2E8A&PID_000A&MI_00\\6&1F8D2B43&0&0000",
                     0x2e8a, 0x000a, ""},
        InstanceCase{"BuiltIn", "ACPI\\PNP0501\\1", std::nullopt, std::nullopt, ""},
        InstanceCase{"Empty", "", std::nullopt, std::nullopt, ""}),
    [](const testing::TestParamInfo<InstanceCase> &info) { return info.param.name; });

} // namespace
