#include "pendingfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace
{
// A name beside the output that nothing else uses: ".NAME.XXXXXX".
std::string TemporaryName(const std::string& output)
{
    const auto slash = output.rfind('/');
    const std::string base = slash == std::string::npos ? output : output.substr(slash + 1);
    return CPendingFile::DirectoryOf(output) + "/." + base + ".XXXXXX";
}
} // namespace

CPendingFile::CPendingFile(SyncFunction sync) : m_sync(sync ? sync : ::fsync) {}

CPendingFile::~CPendingFile()
{
    if (!m_named.empty())
        ::unlink(m_named.c_str());
}

std::string CPendingFile::DirectoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool CPendingFile::Create(const std::string& output)
{
    m_fd.Reset(::open(DirectoryOf(output).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    if (m_fd.get() >= 0)
        return true;
    std::string name = TemporaryName(output);
    m_fd.Reset(::mkostemp(name.data(), O_CLOEXEC));
    if (m_fd.get() < 0)
        return false;
    m_named = name;
    // mkostemp makes it 0600; a package is as readable as any file the user writes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(m_fd.get(), 0666 & ~mask);
    return true;
}

std::string CPendingFile::Path() const
{
    return m_named.empty() ? "/proc/self/fd/" + std::to_string(m_fd.get()) : m_named;
}

void CPendingFile::SyncDirectory(const std::string& output) const
{
    // The new directory entry is on disk too. A file system that cannot sync a directory has no
    // better way: the entry is as safe as it gets there.
    PackHandles::FileDescriptor directory(
        ::open(DirectoryOf(output).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        m_sync(directory.get());
}

bool CPendingFile::Commit(const std::string& output, bool replace)
{
    // The data first: a name must never point at a file whose blocks are not on disk yet.
    if (m_sync(m_fd.get()) != 0)
        return false;
    std::string named = m_named;
    if (named.empty())
    {
        const std::string self = Path();
        if (!replace)
        {
            // linkat never replaces: an output that appeared since the early check is refused here.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, output.c_str(), AT_SYMLINK_FOLLOW) != 0)
                return false;
            SyncDirectory(output);
            return true;
        }
        // An unnamed file is given a temporary name first; rename then replaces the output at once.
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            named = TemporaryName(output);
            PackHandles::FileDescriptor probe(::mkostemp(named.data(), O_CLOEXEC));
            if (probe.get() < 0)
                return false;
            ::unlink(named.c_str());
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST)
                return false;
            named.clear();
        }
        if (named.empty())
            return false;
        m_named = named;
    }
    if (replace)
    {
        if (::rename(named.c_str(), output.c_str()) != 0)
            return false;
    }
    else
    {
        if (::link(named.c_str(), output.c_str()) != 0)
            return false;
        ::unlink(named.c_str());
    }
    m_named.clear();
    SyncDirectory(output);
    return true;
}
