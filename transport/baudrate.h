#pragma once
// Baud-rate ids of the serial port and the device's own port codes for the firmware upload command.

// Ids accepted by ConfigurePort; any other id leaves the rate unchanged.
enum BAUD_ID
{
    BAUD_110 = 0,
    BAUD_300 = 1,
    BAUD_600 = 2,
    BAUD_1200 = 3,
    BAUD_2400 = 4,
    BAUD_4800 = 5,
    BAUD_9600 = 6,
    BAUD_19200 = 7,
    BAUD_38400 = 8,
    BAUD_57600 = 9,
    BAUD_115200 = 10,
};

// Bits per second of a BAUD_ID, or 0 for an id outside the table.
int BaudIdToRate(int baudId);

// What BaudRateToId gives for a rate that is none of the eleven.
constexpr int kUnknownBaudId = -1;

// Id of one of the eleven rates; kUnknownBaudId for every other rate, which a caller must refuse or
// map itself (a port opened with it would keep whatever rate it had).
int BaudRateToId(int bitsPerSecond);
// BaudRateToId with BAUD_115200 for a rate outside the table: what the window's connect, the station
// scan and the upgrade's port have always opened at for a stored rate the options dialog never offers.
int BaudRateToIdOr115200(int bitsPerSecond);

// Port codes the device expects with the firmware upload command.
constexpr int kDevicePortId = 0;        // the device's only serial port
constexpr int kDevicePortFeatures = 31; // 8N1, no handshake: what the flasher speaks

// The device's baud-rate code (nBaudrateID): 2 = 4800 ... 7 = 115200, 1 for any other rate.
int DeviceBaudRateCode(int bitsPerSecond);
