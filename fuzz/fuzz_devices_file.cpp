// libFuzzer target: the --devices file of sarvik-fw flash. The input is written as the file and read
// with DevicesFile::Read, then checked against a plain reading of the same text that follows the
// file's rules word by word: one port a line, at most three words, a word that begins with "#" and
// everything after it a comment, at most kMaxPorts ports. The ports it returns then go through
// FindSame, which must name the first port that opens a device named before it, and none when every
// port is another device.

#include "devicesfile.h"
#include "fuzzinputfile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using fuzzinput::Check;

// The characters that part words (those of the "C" locale's isspace).
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The file read the plain way: false where Read must refuse it (a line of four words, one port too many).
bool ReadPlainly(const std::string& text, std::vector<DevicesFile::Line>& lines)
{
    std::size_t at = 0;
    for (int number = 1; at < text.size(); ++number)
    {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> words;
        std::size_t i = at;
        while (i < end)
        {
            while (i < end && IsBlank(text[i]))
                ++i;
            if (i == end || text[i] == '#')
                break;
            const std::size_t start = i;
            while (i < end && !IsBlank(text[i]))
                ++i;
            words.push_back(text.substr(start, i - start));
        }
        at = end + 1;
        if (words.empty())
            continue;
        if (words.size() > 3 || lines.size() == DevicesFile::kMaxPorts)
            return false;
        DevicesFile::Line line;
        line.number = number;
        line.device = words[0];
        line.rate = words.size() > 1 ? words[1] : std::string();
        line.list = words.size() > 2 ? words[2] : std::string();
        lines.push_back(line);
    }
    return true;
}

bool SameLines(const std::vector<DevicesFile::Line>& a, const std::vector<DevicesFile::Line>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].number != b[i].number || a[i].device != b[i].device || a[i].rate != b[i].rate ||
            a[i].list != b[i].list)
            return false;
    return true;
}

// FindSame's answer against the identities taken one by one.
void CheckFindSame(const std::vector<std::string>& devices)
{
    std::vector<std::string> identities;
    for (const std::string& device : devices)
        identities.push_back(DevicesFile::Identity(device));
    // The first port whose identity came before, by a set: the plain answer.
    std::set<std::string> seen;
    std::size_t firstRepeat = devices.size();
    for (std::size_t i = 0; i < identities.size() && firstRepeat == devices.size(); ++i)
        if (!seen.insert(identities[i]).second)
            firstRepeat = i;

    std::size_t later = devices.size();
    std::size_t earlier = devices.size();
    const bool found = DevicesFile::FindSame(devices, later, earlier);
    Check(found == (firstRepeat < devices.size()));
    if (!found)
        return;
    Check(later == firstRepeat);
    Check(earlier < later);
    Check(identities[earlier] == identities[later]);
    // The same name twice is always the same device.
    for (std::size_t i = 0; i < later; ++i)
        for (std::size_t j = i + 1; j < later; ++j)
            Check(devices[i] != devices[j]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    FILE* file = std::fopen(fuzzinput::InputPath("devices"), "wb");
    Check(file != nullptr);
    Check(std::fwrite(text.data(), 1, text.size(), file) == text.size());
    std::fclose(file);

    std::vector<DevicesFile::Line> lines;
    std::string error;
    const bool ok = DevicesFile::Read(fuzzinput::InputPath("devices"), lines, error);
    std::vector<DevicesFile::Line> plain;
    const bool plainOk = ReadPlainly(text, plain);
    Check(ok == plainOk);
    if (!ok)
    {
        Check(!error.empty());
        return 0;
    }
    Check(error.empty());
    Check(lines.size() <= DevicesFile::kMaxPorts);
    Check(SameLines(lines, plain));
    std::vector<std::string> devices;
    for (const DevicesFile::Line& line : lines)
    {
        Check(!line.device.empty() && line.device[0] != '#');
        Check(line.list.empty() || !line.rate.empty());
        devices.push_back(line.device);
    }
    CheckFindSame(devices);
    return 0;
}
