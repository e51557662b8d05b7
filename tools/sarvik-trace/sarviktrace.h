#pragma once
// sarvik-trace: records the traffic of a serial line to pcapng files without the window, and lists
// a capture as the trace table shows it. Each sub-command is a function over the arguments that
// follow its name; the table in main.cpp names them. Threads: the main thread (record's device and
// recorder threads are the libraries').

// Exit status shared by the sub-commands.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // the capture was refused, or recording failed (its message is printed)
constexpr int kExitUsage = 2;   // wrong usage
constexpr int kExitPort = 3;    // the serial device could not be opened

constexpr char kProgramName[] = "sarvik-trace";

// record: the window's link procedure and cyclic requests on a line, every telegram to pcapng.
int RunRecord(int argc, char** argv);
// show: one row per packet of a capture, as the trace table would show it.
int RunShow(int argc, char** argv);
