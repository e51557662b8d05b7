#include "devicesfile.h"

#include "language.h"
#include "transport/asyncw32.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace DevicesFile
{
namespace
{
// Closes the descriptor when it goes.
struct Fd
{
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// "a//b/./c/../d" as "a/b/d": the names that lead nowhere are compared this way.
std::string Lexical(const std::string& name)
{
    std::vector<std::string> parts;
    std::stringstream in(name);
    std::string part;
    while (std::getline(in, part, '/'))
    {
        if (part.empty() || part == ".")
            continue;
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else if (!(part == ".." && !name.empty() && name[0] == '/'))
            parts.push_back(part);
    }
    std::string out = !name.empty() && name[0] == '/' ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    return out;
}

// The characters that part the words of a line, as the stream that reads them takes them (a CR of a
// CR LF line end among them).
bool PartsWords(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Cuts a comment: a "#" at the start of a word and the rest of the line.
void CutComment(std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '#' && (i == 0 || PartsWords(text[i - 1])))
        {
            text.erase(i);
            return;
        }
    }
}
} // namespace

bool Read(const std::string& path, std::vector<Line>& lines, std::string& error)
{
    // Non-blocking: a FIFO without a writer is refused, not waited for.
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info
    {
    };
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0)
    {
        error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--devices: cannot read '%1'"), {path}) + ": " +
                std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode))
    {
        error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--devices: '%1' is not a regular file"), {path});
        return false;
    }
    const std::string cap = std::to_string(kMaxBytes / 1024);
    if (std::uint64_t(info.st_size) > kMaxBytes)
    {
        error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--devices: '%1' is larger than %2 KiB"), {path, cap});
        return false;
    }
    // Read at most one byte past the cap: a file that grows meanwhile is still bounded.
    std::string text;
    char chunk[65536];
    for (;;)
    {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--devices: cannot read '%1'"), {path}) + ": " +
                    std::strerror(errno);
            return false;
        }
        if (n == 0)
            break;
        text.append(chunk, std::size_t(n));
        if (text.size() > kMaxBytes)
        {
            error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--devices: '%1' is larger than %2 KiB"), {path, cap});
            return false;
        }
    }
    std::istringstream in(text);
    std::string row;
    for (int number = 1; std::getline(in, row); ++number)
    {
        CutComment(row);
        std::istringstream words(row);
        Line line;
        line.number = number;
        if (!(words >> line.device))
            continue;
        words >> line.rate >> line.list;
        std::string extra;
        if (words >> extra)
        {
            error = path + ":" + std::to_string(number) + ": " +
                    Tr(QT_TRANSLATE_NOOP("sarvik-fw", "more than NAME, RATE and LIST"));
            return false;
        }
        if (lines.size() == kMaxPorts)
        {
            error =
                Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--devices: '%1' names more than %2 ports, the most one "
                                                  "run upgrades at once"),
                   {path, std::to_string(kMaxPorts)});
            return false;
        }
        lines.push_back(std::move(line));
    }
    return true;
}

std::string Identity(const std::string& device)
{
    // The port opens the name as the serial port does ("COM1" and bare names under /dev).
    const std::string path = CAsyncW32::DevicePath(device);
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) == 0)
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    return Lexical(path);
}

bool FindSame(const std::vector<std::string>& devices, std::size_t& later, std::size_t& earlier)
{
    std::unordered_map<std::string, std::size_t> seen;
    seen.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i)
    {
        const auto [at, fresh] = seen.emplace(Identity(devices[i]), i);
        if (!fresh)
        {
            later = i;
            earlier = at->second;
            return true;
        }
    }
    return false;
}
} // namespace DevicesFile
