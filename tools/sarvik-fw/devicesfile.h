#pragma once
// The file of sarvik-fw flash --devices: one port a line, "NAME [RATE|- [LIST]]"; blank lines and
// comments (a "#" that begins a word, to the end of the line) are skipped, so a "#" inside a name
// ("/dev/serial/by-path/...#1") stays part of it. The file is bounded: it must be a regular file
// (a FIFO would block, /dev/zero never ends) of at most kMaxBytes, naming at most kMaxPorts ports,
// since every port gets a thread of its own. Ports are compared by the device they open (its device
// and inode numbers), so a symlink, "//" or "/../" naming a port already named is found, in linear
// time.
//
// Threads: the caller's; nothing is shared.

#include <cstddef>
#include <string>
#include <vector>

namespace DevicesFile
{
// Largest file read (far more than kMaxPorts lines need).
constexpr std::size_t kMaxBytes = 1 << 20;
// Most ports one run upgrades at once.
constexpr std::size_t kMaxPorts = 256;

// One port's line: its words as written, and where it stands.
struct Line
{
    int number = 0;
    std::string device;
    std::string rate; // empty when not given
    std::string list; // empty when not given
};

// Reads the lines naming a port; false with a message (in the user's language) when the file
// cannot be read, is not a regular file, is too large, names more than kMaxPorts ports or has a
// line of more than three words.
bool Read(const std::string& path, std::vector<Line>& lines, std::string& error);

// The identity of the device a port name opens: "dev:inode" of what it leads to, or, when it leads
// nowhere (yet), the name with "//", "/./" and "/../" resolved.
std::string Identity(const std::string& device);

// The first port (by index) that opens the same device as one before it, and that earlier one;
// false when every port is another device.
bool FindSame(const std::vector<std::string>& devices, std::size_t& later, std::size_t& earlier);
} // namespace DevicesFile
