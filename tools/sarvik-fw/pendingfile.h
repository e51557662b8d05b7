#pragma once
// CPendingFile: a file being made beside its output, which becomes the output whole or not at all. It
// is an unnamed file in the output's directory (O_TMPFILE), so a killed run leaves nothing; where the
// file system has no unnamed files, a named temporary that is removed unless it became the output.
// Commit syncs the file before it is linked into place and the directory after, so after a crash the
// output is the old file or the whole new one.
// Threads: one thread at a time.

#include "packhandles.h"

#include <string>

class CPendingFile
{
public:
    // How a descriptor is synced (fsync; a test puts its own here to see the order).
    using SyncFunction = int (*)(int fd);

    explicit CPendingFile(SyncFunction sync = nullptr);
    ~CPendingFile();
    CPendingFile(const CPendingFile&) = delete;
    CPendingFile& operator=(const CPendingFile&) = delete;

    // Makes the file in the directory of output; false with errno.
    bool Create(const std::string& output);
    int Fd() const { return m_fd.get(); }
    // A path that opens this file, for a check before the commit.
    std::string Path() const;
    // Syncs the file and puts it at output: atomically replacing what is there with replace, else
    // failing (EEXIST) if anything is there by now, whatever was checked before; then syncs the
    // directory. False with errno, and the output untouched.
    bool Commit(const std::string& output, bool replace);

    // The directory of a path ("." for a bare name).
    static std::string DirectoryOf(const std::string& path);

private:
    // Syncs the directory that holds output.
    void SyncDirectory(const std::string& output) const;

    const SyncFunction m_sync;
    PackHandles::FileDescriptor m_fd;
    std::string m_named; // a name this run created, removed unless it became the output
};
