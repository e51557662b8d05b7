#pragma once
// Owners of the C handles pack writes with: libarchive writers and entries, libxml2 documents and
// strings, plain descriptors, so every handle is freed on every path. The reading side has its own
// owners inside the image library, which keeps its third-party headers to itself.
// Threads: none; each owner belongs to the thread that made the handle.

#include <archive.h>
#include <archive_entry.h>
#include <libxml/tree.h>

#include <unistd.h>

#include <memory>

namespace PackHandles
{

struct ArchiveWriteFree
{
    void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveEntryFree
{
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};
struct XmlDocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlCharFree
{
    void operator()(xmlChar* text) const { xmlFree(text); }
};

using ArchiveWriter = std::unique_ptr<archive, ArchiveWriteFree>;
using ArchiveEntry = std::unique_ptr<archive_entry, ArchiveEntryFree>;
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;
using XmlText = std::unique_ptr<xmlChar, XmlCharFree>;

// A descriptor closed with its owner (-1 owns nothing).
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes the descriptor now and owns fd instead; returns what close returned (0 when nothing was owned).
    int Reset(int fd = -1)
    {
        const int old = m_fd;
        m_fd = fd;
        return old >= 0 ? ::close(old) : 0;
    }

private:
    int m_fd;
};

} // namespace PackHandles
