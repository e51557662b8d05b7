#pragma once
// The simulated ZEL device: a TLS secondary station (FT1.2 link, OSI 7 station) and, after the firmware
// upload command, the device's firmware flasher, on the master side of a pseudo-terminal. The product
// opens SlavePath() like a serial device.
//
// It is a peer of the product, not a copy: framing, OSI 7 encoding and the bootloader frames are its
// own (sim/simframing.h, sim/simosi7.h), so tests hold two independent readings of the protocol.
//
// This class is the front of four units, each in its own file: the line (sim/simline.h: pseudo-terminal,
// thread, timed actions, faults), the secondary's link procedure (sim/simlinkstation.h), the OSI 7
// device (sim/simdevice.h) and the flasher (sim/simflasher.h). They have no locks of their own.
//
// Threads: the simulator's own thread (started by Start) reads the line, answers and runs the timed
// actions (answer delay, flasher start, erase time, restart). Every public operation may be called from
// any thread. Guarded by the simulator's one lock: the whole state (device model, link and flasher state,
// faults, the record of traffic, the flash memory); snapshots are copies taken under it. A condition is
// signalled after every event, so WaitFor can wake on it.

#include "sim/simtypes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class ZelSimulator
{
public:
    explicit ZelSimulator(ZelSimConfig cfg = {});
    ~ZelSimulator(); // stops the thread, closes the pseudo-terminal, removes the symlink
    ZelSimulator(const ZelSimulator&) = delete;
    ZelSimulator& operator=(const ZelSimulator&) = delete;

    // Creates the pseudo-terminal (raw, a slave kept open), the symlink, and starts the thread.
    bool Start();
    // Stops the thread and closes everything; the slave path disappears.
    void Stop();
    // Path the product opens (/dev/pts/N); empty before Start.
    std::string SlavePath() const;

    // Link faults. A dropped answer is one the device computed (the request was executed) but that
    // never reaches the line; the master's repetition then gets it again.
    void DropNextAnswers(int n);
    void SetDropRatio(double share, unsigned seed);    // each link answer dropped with this probability
    void CorruptNextAnswer();                          // one byte of the next link answer flipped
    void CorruptNextAnswers(int n);                    // the same for the next n link answers
    void SetCorruptRatio(double share, unsigned seed); // each link answer corrupted with this probability
    void SendNoise(const ZelSimBytes& bytes);          // written at once, in any mode
    // Before each link answer, with this probability, 1 to 8 random bytes go out first (they may hold
    // start characters and so hide the answer from the master's assembler).
    void SetNoiseBeforeAnswers(double share, unsigned seed);
    void SetAnswerDelayMs(int ms); // link and flasher answers leave this much later
    void SetSilent(bool silent);   // link: telegrams recorded, neither executed nor answered
    void Vanish();                 // closes the master at once: the product sees a hang-up

    // Flasher faults.
    void RefuseNextFlasherAnswers(int n); // the next n accepted frames are answered 0x15, not executed
    void DropNextFlasherAnswers(int n);   // the next n answers are withheld (the frames are executed)
    void SetFlasherSilent(bool silent);   // flasher neither executes nor answers
    void SetFlasherAnswerDelayMs(int ms); // the flasher's answers leave this much later (link's do not)

    // Device state changes from outside (what the device would measure).
    void SetDefects(const std::vector<int>& imageCodes);
    void SetCurrents(int red, int yellow, int green);

    // Observation: a copy of everything under the lock.
    ZelSimSnapshot Snapshot() const;
    // Waits until pred(state) holds or the timeout passes; returns the last result of pred. pred sees
    // the live state under the lock (no copy): it must not call back into the simulator.
    bool WaitFor(const std::function<bool(const ZelSimSnapshot&)>& pred,
                 std::chrono::milliseconds timeout) const;
    // Clears the record of traffic (frames, telegrams, answers, counters), not the device state.
    void ClearRecord();

    // Flash memory of the flasher. Unprogrammed bytes read 0xFF.
    ZelSimBytes ReadFlash(std::uint32_t address, std::size_t length) const;
    // Programmed bytes as contiguous runs: start address -> bytes.
    std::map<std::uint32_t, ZelSimBytes> FlashSegments() const;
    // Writes the programmed bytes: raw binary from the lowest to the highest programmed address (gaps
    // 0xFF) when the path ends in ".bin", otherwise S-records (S2 for product 2, S3 otherwise).
    bool WriteFlash(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
