#pragma once
// Owners of the C handles of the package reader: libarchive readers, libxml2 documents, XPath objects
// and strings, OpenSSL digest contexts, keys, key contexts and memory BIOs, and plain descriptors, so every
// handle is freed on every path. Private to the image library: the third-party headers reach no other library
// through it. Threads: none; each owner belongs to the thread that made the handle.

#include <archive.h>
#include <archive_entry.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <openssl/bio.h>
#include <openssl/evp.h>

#include <unistd.h>

#include <memory>

namespace FirmwareHandles
{

struct ArchiveReadFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
struct XmlDocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XPathContextFree
{
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree
{
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};
struct XmlCharFree
{
    void operator()(xmlChar* text) const { xmlFree(text); }
};
struct MdContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct PKeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PKeyContextFree
{
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;
using XmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;
using XPathContext = std::unique_ptr<xmlXPathContext, XPathContextFree>;
using XPathObject = std::unique_ptr<xmlXPathObject, XPathObjectFree>;
using XmlText = std::unique_ptr<xmlChar, XmlCharFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, PKeyContextFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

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

} // namespace FirmwareHandles
