#pragma once
// CSerialPortList: the serial ports this machine has, offered beside the free-text device name of
// the options dialog. The ports come from Qt Serial Port's enumeration (built-in UARTs that exist
// as hardware, USB adapters /dev/ttyUSB* and /dev/ttyACM*, ...), each followed by its stable links
// under /dev/serial/by-id, which keep naming the same adapter whichever USB socket it is plugged
// into. Only the list uses Qt Serial Port; the link itself still runs on CAsyncW32.
//
// Threads: GUI thread (the options dialog), when the dialog opens and on Refresh.

#include <QList>
#include <QString>

class QSerialPortInfo;

struct SerialPortEntry
{
    QString device; // what goes into the device name field: a path the port opens
    QString text;   // the device followed by what a technician recognises (maker, product, serial)
};

class CSerialPortList
{
public:
    // Ports present now, in natural name order, each followed by the by-id links that point at it;
    // links whose target the enumeration does not report come last. `byIdDirectory` is where the
    // stable links live (a test passes a directory of its own).
    static QList<SerialPortEntry> Present(const QString& byIdDirectory = QStringLiteral("/dev/serial/by-id"));
    // Maker, product and serial number of a USB adapter; "built-in serial port" for a ttyS UART;
    // empty when the system tells nothing.
    static QString Describe(const QSerialPortInfo& info);
};
