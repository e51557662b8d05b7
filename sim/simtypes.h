#pragma once
// The simulated device's public types: its configuration, what it is doing on the line, and the
// snapshot of its state and of the traffic it saw. Shared by the front (sim/zelsimulator.h), the units
// behind it and the programs and tests that configure and observe it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

using ZelSimBytes = std::vector<std::uint8_t>;
using ZelSimClock = std::chrono::steady_clock;

struct ZelSimConfig
{
    int osi2Address = 1; // FT1.2 address the device answers under (0..254)
    int osi7Address = 1; // DE channel of the signal function group
    // Product code = hardware major version. 2: flasher takes 24-bit addresses (block command 0x24)
    // and erases with 0xAA; any other value: 32-bit addresses (block command 0x32), erase 0xAB. The
    // other product's erase command is refused (0x15).
    int product = 2;
    int hardwareMinor = 1;
    int hardwareRevision = 0;
    int softwareMajor = 1;
    int softwareMinor = 0;
    int softwareRelease = 0;
    std::array<std::uint8_t, 12> identifier{0x5A, 0x45, 0x4C, 0x00, 0x00, 0x02,
                                            0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    std::vector<int> defects; // image codes reported defective (DE type 2)
    // Current each head draws while lit at full intensity, in 0.1 mA. The meters (DE type 130) report it
    // for the lit heads only (yellow-red lights two), scaled by the intensity level / 100, averaged over
    // the cycle of a flashing image (half lit for flashing yellow, a fifth for the yellow flasher), and
    // nothing for a dark or defective lamp.
    int currentRed = 1234;
    int currentYellow = 567;
    int currentGreen = 890;
    int intensity = 100;    // level reported by DE type 49 (100 full, 10 dim)
    int initialImage = 107; // actual value before the first setpoint: red, off
    int initialImageState = 0;
    // A command of application 5 (setpoint, intensity) is answered on a later poll by a command reply
    // (application 133) carrying the new actual value or intensity.
    bool commandReplies = true;
    int eraseMs = 500;             // time the flasher takes for an erase before it answers (up to 10 s)
    int flasherStartMs = 1000;     // pause between the firmware upload command and the flasher listening
    int restartMs = 200;           // time from the flasher's reset command to normal link operation
    bool flasherAckWithFF = false; // answer accepted flasher frames with 06 FF instead of 06
    // The firmware upload command is executed and recorded, but the device keeps its TLS link and never
    // starts its flasher, as a device whose firmware ignores the switch.
    bool ignoreUploadCommand = false;
    int flasherDelayMs = 0;        // the flasher's answers (only they) leave this much later
    // Start in the flasher, listening at flasherRate, as a device whose image is incomplete does after
    // a power cycle. The product code says which erase command and address mode it takes.
    bool startInFlasher = false;
    int flasherRate = 9600;
    // If set: where the device keeps, across a restart of the simulator, whether it is in its flasher.
    // It is in its flasher from the moment the flasher listens until a reset command; a simulator
    // started with a state file that says so starts in the flasher at the rate recorded there.
    std::string stateFile;
    std::string linkPath; // if set: a symlink to the slave path, removed by Stop
    // Wire-paced line: bytes are taken from the line and put on it no faster than the rate the product
    // set (which a pseudo-terminal keeps without pacing), 11 bit times per byte on the TLS link (8E1),
    // 10 for the flasher (8N1), so a transfer takes as long as on a cable. Off: as fast as the
    // pseudo-terminal goes.
    bool pace = false;
    // The rate (bit/s) the TLS station listens at: while the product's line runs at another, what
    // arrives is noise to it and gets no answer, as on a device at another rate. 0: any rate.
    int linkRate = 0;
    // Software version the device reports once a flash (an erase and at least one block) was completed
    // and the flasher's reset brought it back: a real device then runs the new firmware. Unset
    // (major < 0): the version stays.
    int flashedSoftwareMajor = -1;
    int flashedSoftwareMinor = 0;
    int flashedSoftwareRelease = 0;
    // Each record of traffic (frames, telegrams, answers) keeps at most this many entries, dropping the
    // oldest tenth when full, so a zel-sim left polling for days does not grow without end. Counters
    // are never trimmed.
    std::size_t recordLimit = 200000;
    // Receives one line per telegram received and sent, decoded, when verbose is true (zel-sim -v
    // passes stderr). Called with the lock held, on the simulator's thread (or on the caller's, for
    // SendNoise): keep it short and do not call the simulator from it.
    bool verbose = false;
    std::function<void(const std::string&)> log;
    // Keep the same decoded lines, without their time stamps, in ZelSimSnapshot::log (for tests that
    // assert on what the device understood). Independent of verbose.
    bool recordLog = false;
};

// What the simulator is doing on the line.
enum class ZelSimMode
{
    Link,               // TLS secondary station
    SwitchingToFlasher, // firmware upload command accepted: silent until the flasher listens
    Flasher,            // bootloader protocol
    Restarting,         // flasher reset received: silent until normal operation
    Vanished,           // master closed (Vanish) or not started
};

// Link procedure as the secondary sees it.
enum class ZelSimLinkState
{
    NotReset, // waiting for a reset of the remote link (RES0); polls get no answer
    Reset,    // reset acknowledged; the first poll is answered with 0xE5
    Up,       // first poll answered; polls and user data are served
};

struct ZelSimLamp
{
    int state = 0; // image state byte as last commanded (bits 0-1: 0 off, 1 on, 2 flashing)
    bool on = false;
    bool flashing = false;
    int periodMs = 0; // flashing cycle from bits 4-7 (units of 200 ms)
};

struct ZelSimFrame
{
    ZelSimBytes bytes; // the whole telegram (or flasher frame), start to end character
    ZelSimClock::time_point at;
};

struct ZelSimFlasherSync
{
    int count = 0; // synchronisations executed
    int cycles = 0;
    int second = 0;
    int channel = 0;        // DE channel it was addressed to (255 = all)
    bool broadcast = false; // came as a send/no-reply frame to OSI 2 address 255
};

struct ZelSimSnapshot
{
    ZelSimMode mode = ZelSimMode::Vanished;
    ZelSimLinkState linkState = ZelSimLinkState::NotReset;
    int slaveOpeners = 0; // opens of the slave path by others, not yet closed

    // Link traffic, in order. received: every well-formed telegram, whoever it was addressed to.
    std::vector<ZelSimFrame> received;
    std::vector<ZelSimFrame> sent;      // every link answer actually written (0xE5 is one byte)
    int statusRequests = 0;             // RQS to our address
    int resets = 0;                     // RES0 to our address
    int polls = 0;                      // RQD3 to our address, repetitions included
    int userData = 0;                   // D (send/confirm) to our address, repetitions included
    int broadcasts = 0;                 // frames to address 255
    int repetitions = 0;                // FCV frames with the FCB of the previous one: not executed
    int foreignFrames = 0;              // well-formed telegrams to another address
    int badFrames = 0;                  // wrong checksum, end or length: dropped without answer
    int answersDropped = 0;             // answers withheld by the drop faults
    int answersCorrupted = 0;           // answers sent with a flipped byte (the corruption faults)
    int noiseBursts = 0;                // noise written before answers (SetNoiseBeforeAnswers)
    int noiseBytes = 0;                 // bytes of those bursts
    int malformedTelegrams = 0;         // user data that is no well-formed OSI 7 telegram
    std::vector<ZelSimBytes> telegrams; // OSI 7 telegrams executed (user data), in order
    std::vector<ZelSimBytes> answers;   // OSI 7 answers queued (user data), in order
    int pendingAnswers = 0;             // OSI 7 answers waiting for a poll
    int linkBytesAtWrongRate = 0;       // bytes that came while the line ran at another than linkRate

    // Device state.
    int osi2Address = 0;
    int osi7Address = 0;
    std::map<int, ZelSimLamp> lamps; // image code -> lamp; one image lit at a time
    int currentImage = 0;            // image of the last setpoint (reported as actual value)
    int intensity = 0;
    std::vector<int> defects;
    int currentRed = 0, currentYellow = 0, currentGreen = 0; // drawn when lit (see ZelSimConfig)
    int product = 0, hardwareMinor = 0, hardwareRevision = 0;
    int softwareMajor = 0, softwareMinor = 0, softwareRelease = 0;
    std::array<std::uint8_t, 12> identifier{};
    ZelSimFlasherSync flasherSync;
    int addressAssignments = 0; // DE type 33 received
    int assignmentP1 = 0, assignmentP2 = 0;
    int osi2AddressChanges = 0; // DE type 132 executed
    int currentMeterRequests = 0;
    int uploadCommands = 0; // DE type 254 executed
    int uploadPortId = 0, uploadBaudCode = 0, uploadPortFeatures = 0;

    // Flasher.
    bool flasherActive = false;
    int flasherRate = 0;             // bit/s the flasher listens at (from the upload command's baud code)
    int flasherBytesAtWrongRate = 0; // bytes that came while the line was set to another rate: ignored
    std::vector<ZelSimFrame> flasherReceived; // every flasher frame or enquiry, in order (garbage too)
    std::vector<ZelSimFrame> flasherSent;     // every flasher answer written
    int enquiries = 0;
    int erases = 0;
    int lastEraseCommand = 0;        // 0xAA or 0xAB
    int blocksWritten = 0;           // accepted blocks (a retransmitted block counts again)
    int flasherRefusals = 0;         // 0x15 answers
    int flasherRefusalsInjected = 0; // of them, by RefuseNextFlasherAnswers
    int flasherAnswersDropped = 0;   // answers withheld by DropNextFlasherAnswers
    int flasherResets = 0;
    int flashesCompleted = 0; // resets after an erase and at least one block

    // The decoded log lines (ZelSimConfig::recordLog), oldest first, without time stamps.
    std::vector<std::string> log;
};
