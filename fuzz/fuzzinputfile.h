#pragma once
// What the fuzz targets that read their input from a file share: a check that ends the run, and one
// file per fuzzing process under TMPDIR (default /tmp), rewritten for every input and removed at exit.

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fuzzinput
{

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The name is kept in a plain array, which no destructor takes away before the one that removes the
// file runs.
inline char g_path[4096];

// The file's path, made on the first call as TMPDIR/sarvik-fuzz-NAME-XXXXXX.
inline const char* InputPath(const char* name)
{
    if (g_path[0] == '\0')
    {
        const char* dir = std::getenv("TMPDIR");
        std::snprintf(g_path, sizeof g_path, "%s/sarvik-fuzz-%s-XXXXXX", dir && *dir ? dir : "/tmp", name);
        const int fd = ::mkstemp(g_path);
        Check(fd >= 0);
        ::close(fd);
    }
    return g_path;
}

struct RemoveAtExit
{
    ~RemoveAtExit()
    {
        if (g_path[0] != '\0')
            ::unlink(g_path);
    }
};
inline RemoveAtExit g_removeAtExit;

} // namespace fuzzinput
