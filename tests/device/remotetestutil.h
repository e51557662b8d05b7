#pragma once
// What the remote-control dialog shows, read back from its real widgets: the icon on a lamp button
// by comparing its pixels with the compiled-in lamp icons, and the bulb likewise.

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace RemoteTest
{
// Every lamp icon, by the name after ":/32x32/".
inline QStringList LampIconNames()
{
    QStringList names;
    for (const char* lamp : {"red", "yel-red", "yel", "grn"})
    {
        for (const char* state : {"off", "on", "defective"})
            names << QStringLiteral("%1-%2").arg(QLatin1String(lamp), QLatin1String(state));
    }
    return names;
}

inline QImage LampImage(const QString& name)
{
    return QIcon(QStringLiteral(":/32x32/") + name).pixmap(32, 32).toImage();
}

// The name of the lamp icon a button shows, "?" when it is none of them. The reference images are
// drawn once, so that watching a blinking lamp costs little between looks.
inline QString ShownIcon(const QAbstractButton* button)
{
    static const QList<QPair<QString, QImage>> references = []
    {
        QList<QPair<QString, QImage>> list;
        for (const QString& name : LampIconNames())
            list.append({name, LampImage(name)});
        return list;
    }();
    const QImage shown = button->icon().pixmap(32, 32).toImage();
    for (const auto& [name, image] : references)
    {
        if (image == shown)
            return name;
    }
    return QStringLiteral("?");
}

// "bulb" or "bulb-off" as the label shows it, "?" otherwise.
inline QString ShownBulb(const QLabel* label)
{
    const QImage shown = label->pixmap().toImage();
    for (const char* name : {"bulb", "bulb-off"})
    {
        if (QPixmap(QStringLiteral(":/16x16/") + QLatin1String(name)).toImage() == shown)
            return QLatin1String(name);
    }
    return QStringLiteral("?");
}
} // namespace RemoteTest
