#pragma once
// A real, small file system for one test: a tmpfs of a given size mounted on a temporary folder,
// so a write past its room fails with ENOSPC as on a full disk. Mounting needs root (or
// CAP_SYS_ADMIN); SkipReason() says why it could not be had, for QSKIP. Unmounted when it goes.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

class SmallTmpfs
{
public:
    explicit SmallTmpfs(unsigned kib)
    {
        if (!m_dir.isValid())
        {
            m_reason = "no temporary folder to mount on";
            return;
        }
        if (geteuid() != 0)
        {
            m_reason = "mounting a small tmpfs for a full disk needs root";
            return;
        }
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0777";
        if (::mount("tmpfs", m_dir.path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0)
        {
            m_reason = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_dir.path().toLocal8Bit().constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool ok() const { return m_mounted; }
    const char* SkipReason() const { return m_reason.c_str(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return QDir(m_dir.path()).filePath(name); }
    // Fills the file system up to its last byte with one file; true when it is full.
    bool Fill(const QString& name = QStringLiteral("filler")) const
    {
        QFile filler(filePath(name));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size())
        {
        }
        // The last block may have gone in part: top up byte by byte until nothing more fits.
        while (filler.write("x", 1) == 1)
        {
        }
        return true;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    std::string m_reason;
};
