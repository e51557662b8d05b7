/*
 * Builds a list of serial device paths with readable captions from two sources, Qt's port
 * enumeration and the symbolic links in given directories. Present sorts the enumerated ports,
 * gathers the links through PortLinks and writes each port followed by the links that resolve to
 * it. Links are taken out of the working list as they are placed, so what remains can be appended
 * at the end. Nothing is kept between calls; each result describes the moment of the call.
 */
#include "app/serialportlist.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

#include <sys/stat.h>

namespace
{
// "ttyS10" after "ttyS9": the name's stem, then its trailing number.
bool NaturalLess(const QString& a, const QString& b)
{
    const auto split = [](const QString& s)
    {
        int i = int(s.size());
        while (i > 0 && s.at(i - 1).isDigit())
            --i;
        // "ttyS10" splits into "ttyS" and 10. A name without trailing digits gets -1, so it sorts
        // before the same stem followed by 0.
        return std::make_pair(s.left(i), i < s.size() ? s.mid(i).toLongLong() : -1LL);
    };
    return split(a) < split(b);
}

QString EntryText(const QString& device, const QString& what)
{
    return what.isEmpty() ? device : device + QStringLiteral(" \u2014 ") + what;
}

struct PortLink
{
    QString path;   // the link itself
    QString target; // the device it resolves to
};

bool IsCharacterDevice(const QString& path)
{
    // stat() follows links, so the type tested is that of the final target; a path that cannot be
    // examined counts as no device.
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

QList<PortLink> PortLinks(const QStringList& directories)
{
    QList<PortLink> links;
    for (const QString& directory : directories)
    {
        // System also lets device nodes and dangling links into the listing, and the test below
        // sorts them out. A directory that does not exist lists nothing and adds no links.
        const QFileInfoList infos =
            QDir(directory).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& info : infos)
        {
            // A dangling link names an adapter that has gone; a plain file or folder is no port.
            const QString target = info.canonicalFilePath();
            if (info.isSymLink() && !target.isEmpty() && IsCharacterDevice(target))
                links.append({info.absoluteFilePath(), target});
        }
    }
    return links;
}
} // namespace

QString CSerialPortList::Describe(const QSerialPortInfo& info)
{
    QStringList parts;
    const QString maker = info.manufacturer().trimmed();
    const QString product = info.description().trimmed();
    // The maker is left out when the product text already contains it in any letter case: "abc"
    // with "ABC Adapter" gives just "ABC Adapter".
    if (!maker.isEmpty() && !product.contains(maker, Qt::CaseInsensitive))
        parts << maker;
    if (!product.isEmpty())
        parts << product;
    // The numeric identifiers stand in only when both names are empty, each padded to four hex
    // digits: 0x1a and 0x2b give "USB 001a:002b".
    if (parts.isEmpty() && info.hasVendorIdentifier())
        parts << QStringLiteral("USB %1:%2")
                     .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                     .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
    QString text = parts.join(QLatin1Char(' '));
    const QString serial = info.serialNumber().trimmed();
    if (!serial.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(", ")) +
                QCoreApplication::translate("CSerialPortList", "serial %1").arg(serial);
    if (text.isEmpty() && info.portName().startsWith(QLatin1String("ttyS")))
        text = QCoreApplication::translate("CSerialPortList", "built-in serial port");
    return text;
}

QStringList CSerialPortList::LinkDirectories()
{
    QStringList directories{QStringLiteral("/dev/serial/by-id")};
    const QString extra = qEnvironmentVariable("SARVIK_SERIAL_LINKS");
    // An unset variable reads as an empty string and adds nothing; empty parts, as in "a::b", are
    // skipped.
    directories << extra.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return directories;
}

QList<SerialPortEntry> CSerialPortList::Present(const QStringList& linkDirectories)
{
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(),
              [](const QSerialPortInfo& a, const QSerialPortInfo& b)
              { return NaturalLess(a.systemLocation(), b.systemLocation()); });
    QList<PortLink> links = PortLinks(linkDirectories);

    QList<SerialPortEntry> entries;
    for (const QSerialPortInfo& port : ports)
    {
        const QString device = port.systemLocation();
        entries.append({device, EntryText(device, Describe(port))});
        // Link targets are fully resolved, while the reported location may itself be a link, so
        // both forms are compared.
        const QString canonical = QFileInfo(device).canonicalFilePath();
        for (auto it = links.begin(); it != links.end();)
        {
            if (it->target == device || it->target == canonical)
            {
                entries.append({it->path, EntryText(it->path, device)});
                // erase() returns the following element, so the iterator must not be advanced as
                // well. Removing the link also keeps it from being listed a second time.
                it = links.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (const PortLink& link : links)
        entries.append({link.path, EntryText(link.path, link.target)});
    return entries;
}
