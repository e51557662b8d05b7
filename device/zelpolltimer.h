#pragma once
// The poll timer shares its file pair with the response timer: the two are one idea (a CTimerW32
// whose expiry calls one pure operation of CZELDevice) and differ only in that operation's name.

#include "device/zelcommonitortimer.h"
