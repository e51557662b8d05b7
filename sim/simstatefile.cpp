/*
 * Loads and saves the flasher state as text; a read that does not recognise the content leaves the
 * caller's structure as it was.
 */
#include "sim/simstatefile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

bool ReadSimState(const std::string& path, SimPersistentState& out)
{
    std::ifstream in(path);
    std::string word;
    if (!(in >> word))
        return false;
    if (word == "normal")
    {
        out = SimPersistentState{};
        return true;
    }
    int rate = 0;
    if (word != "flasher" || !(in >> rate) || rate <= 0)
        return false;
    out.inFlasher = true;
    out.flasherRate = rate;
    return true;
}

bool WriteSimState(const std::string& path, const SimPersistentState& state)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (state.inFlasher)
            out << "flasher " << state.flasherRate << "\n";
        else
            out << "normal\n";
        // Flushed and checked before the rename, so a failed write leaves the previous state file
        // in place. The end of the block closes the stream first.
        out.flush();
        if (!out)
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}
