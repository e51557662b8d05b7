#pragma once
// CPortReturnWatch: waits for a serial port that went away (an adapter unplugged, a simulator ended)
// to be there again. It looks for the port's device node once a second and reports the port back once
// the node has been there for a whole interval: udev gives a new adapter's node its permissions a
// moment later, and a program that makes a pseudo-terminal sets its line up after linking it. It
// watches only while the settings still name that port.
//
// Threads: GUI thread only; the settings are read through m_settings at every look.

#include <QObject>
#include <QSettings>
#include <QString>

class QTimer;

class CPortReturnWatch : public QObject
{
    Q_OBJECT
public:
    explicit CPortReturnWatch(QObject* parent = nullptr);

    // Starts (or starts again) watching for `device`, a name as the settings hold it.
    void Watch(const QString& device);
    void Stop();

signals:
    // The port has been there for a whole interval: it can be opened now. The watch goes on until
    // Stop or the next Watch, so a port that cannot be opened yet is reported again.
    void Back(const QString& qstrDevice);

private:
    void Look();

    QSettings m_settings;
    QTimer* m_timer = nullptr;
    QString m_device;
    bool m_seen = false; // the node was there at the last look
};
