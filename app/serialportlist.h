#pragma once
// CSerialPortList: the serial ports this machine has, offered beside the free-text device name of
// the options dialog. The ports come from Qt Serial Port's enumeration (built-in UARTs that exist
// as hardware, USB adapters /dev/ttyUSB* and /dev/ttyACM*, ...), each followed by its stable links
// under /dev/serial/by-id, which keep naming the same adapter whichever USB socket it is plugged
// into. Only the list uses Qt Serial Port; the link itself still runs on CAsyncW32.
// Virtual serial ports (a simulated device, a socat bridge) are pseudo-terminals that no enumeration
// reports; the environment variable SARVIK_SERIAL_LINKS names further directories (separated by ':')
// whose links to character devices are listed the same way.
//
// Threads: GUI thread (the options dialog), when the dialog opens and on Refresh.

#include <QList>
#include <QString>
#include <QStringList>

class QSerialPortInfo;

struct SerialPortEntry
{
    QString device; // what goes into the device name field: a path the port opens
    QString text;   // the device followed by what a technician recognises (maker, product, serial)
};

class CSerialPortList
{
public:
    // /dev/serial/by-id, then the directories of SARVIK_SERIAL_LINKS.
    static QStringList LinkDirectories();
    // Ports present now, in natural name order, each followed by the links that point at it; links
    // whose target the enumeration does not report come last. Only links to character devices count.
    static QList<SerialPortEntry> Present(const QStringList& linkDirectories = LinkDirectories());
    // Maker, product and serial number of a USB adapter; "built-in serial port" for a ttyS UART;
    // empty when the system tells nothing.
    static QString Describe(const QSerialPortInfo& info);
};
