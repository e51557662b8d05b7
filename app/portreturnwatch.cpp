#include "app/portreturnwatch.h"

#include "settings/settingskeys.h"
#include "transport/deviceport.h"

#include <QFileInfo>
#include <QTimer>

namespace
{
// How often a lost port is looked for.
constexpr int kPortReturnPollMs = 1000;
} // namespace

CPortReturnWatch::CPortReturnWatch(QObject* parent) : QObject(parent)
{
    m_timer = new QTimer(this);
    m_timer->setInterval(kPortReturnPollMs);
    connect(m_timer, &QTimer::timeout, this, &CPortReturnWatch::Look);
}

void CPortReturnWatch::Watch(const QString& device)
{
    m_device = device;
    m_seen = false;
    m_timer->start();
}

void CPortReturnWatch::Stop()
{
    m_timer->stop();
}

void CPortReturnWatch::Look()
{
    // The same port only: the settings may have changed meanwhile (Options disconnects anyway).
    const QString device =
        m_settings.value(SettingsKeys::kInterfaceDevice, QString::fromLatin1(SettingsKeys::kDefaultDevice))
            .toString();
    if (device != m_device)
    {
        m_timer->stop();
        return;
    }
    if (!QFileInfo::exists(QString::fromStdString(CDevicePort::DevicePath(device.toStdString()))))
    {
        m_seen = false;
        return;
    }
    // Opened once it has been there for a whole interval.
    if (!m_seen)
    {
        m_seen = true;
        return;
    }
    m_seen = false;
    emit Back(device);
}
