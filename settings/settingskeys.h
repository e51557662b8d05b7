#pragma once
// The one list of settings keys and their defaults. Values are read at the moment of use through
// a QSettings handle of the reader's own and never cached. The keys are plain text so that
// Qt-free code can name them too.

namespace SettingsKeys
{
// key                                                 default when absent
constexpr char kInterfaceDevice[] = "interface/device";      // "COM1"
constexpr char kInterfaceBaudrate[] = "interface/baudrate";  // 9600
constexpr char kTraceEnabled[] = "trace/enabled";            // false
constexpr char kTraceLevel[] = "trace/level";                // 0 = OSI 7, 1 = OSI 2, 2 = raw serial
constexpr char kTraceLines[] = "trace/lines";                // 100; 0 = no row limit
constexpr char kAddressOsi2[] = "address/osi2";              // 1
constexpr char kAddressOsi7[] = "address/osi7";              // 1
constexpr char kAddressAssign[] = "address/assign";          // true
constexpr char kFlasherCyclePeriod[] = "flasher/cycleperiod";           // 1000 ms
constexpr char kFlasherSoftSyncCycles[] = "flasher/softsynccycles";     // 12
constexpr char kFlasherSyncOsi2Broadcast[] = "flasher/syncosi2broadcast"; // true
constexpr char kFlasherSyncOsi7Broadcast[] = "flasher/syncosi7broadcast"; // true
constexpr char kBehaviorIgnoreActVal[] = "behavior/ignoreactval";       // true
constexpr char kFirmwareBaudrate[] = "firmware/baudrate";               // 9600
constexpr char kFirmwareDirectory[] = "firmware/directory";             // empty
constexpr char kFirmwareWarnOutdated[] = "firmware/warnings/outdated";  // true
constexpr char kFirmwareWarnBaudrate[] = "firmware/warnings/baudrate";  // true
constexpr char kFirmwareWarnProgStart[] = "firmware/warnings/progstart"; // true
constexpr char kOptionsDlgSize[] = "options-dlg/size";                  // none: designed size
constexpr char kMainWindowSize[] = "mainwindow/size";                   // 400 x 400
constexpr char kMainWindowPosition[] = "mainwindow/position";           // (200, 200)
constexpr char kGeneralLanguage[] = "general/language";                 // "system"; read at start

constexpr char kDefaultDevice[] = "COM1";
constexpr int kDefaultBaudrate = 9600;
constexpr bool kDefaultTraceEnabled = false;
constexpr int kDefaultTraceLevel = 0;
constexpr int kDefaultTraceLines = 100;
constexpr int kDefaultAddressOsi2 = 1;
constexpr int kDefaultAddressOsi7 = 1;
constexpr bool kDefaultAddressAssign = true;
constexpr int kDefaultFlasherCyclePeriod = 1000;
constexpr int kDefaultFlasherSoftSyncCycles = 12;
constexpr bool kDefaultFlasherSyncOsi2Broadcast = true;
constexpr bool kDefaultFlasherSyncOsi7Broadcast = true;
constexpr bool kDefaultBehaviorIgnoreActVal = true;
constexpr int kDefaultFirmwareBaudrate = 9600;
constexpr bool kDefaultFirmwareWarning = true;
constexpr int kDefaultMainWindowWidth = 400;
constexpr int kDefaultMainWindowHeight = 400;
constexpr int kDefaultMainWindowX = 200;
constexpr int kDefaultMainWindowY = 200;
constexpr char kDefaultLanguage[] = "system";

// Values of general/language: the system locale's language, English, German.
constexpr char kLanguageSystem[] = "system";
constexpr char kLanguageEnglish[] = "en";
constexpr char kLanguageGerman[] = "de";

// Trace levels as stored in trace/level.
constexpr int kTraceLevelOsi7 = 0;
constexpr int kTraceLevelOsi2 = 1;
constexpr int kTraceLevelRaw = 2;
} // namespace SettingsKeys
