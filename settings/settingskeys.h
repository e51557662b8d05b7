#pragma once
// The one list of settings keys, each beside its default when absent. Values are read at the moment
// of use through a QSettings handle of the reader's own and never cached. The keys are plain text so
// that Qt-free code can name them too.

namespace SettingsKeys
{
constexpr char kInterfaceDevice[] = "interface/device";
constexpr char kDefaultDevice[] = "COM1";
constexpr char kInterfaceBaudrate[] = "interface/baudrate";
constexpr int kDefaultBaudrate = 9600;
// Added to every answer time-out on a network port (rfc2217://, socket://), in ms.
constexpr char kInterfaceExtraDelayMs[] = "interface/extradelayms";
constexpr int kDefaultExtraDelayMs = 0;
// The remote device names (rfc2217://, socket://) used last, newest first, for the port list.
constexpr char kInterfaceRecentRemote[] = "interface/recentremote";
constexpr int kRecentRemoteCount = 8;

constexpr char kTraceEnabled[] = "trace/enabled";
constexpr bool kDefaultTraceEnabled = false;
constexpr char kTraceLevel[] = "trace/level";
constexpr int kDefaultTraceLevel = 0; // kTraceLevelOsi7
constexpr char kTraceLines[] = "trace/lines";
constexpr int kDefaultTraceLines = 100; // 0 = no row limit

constexpr char kAddressOsi2[] = "address/osi2";
constexpr int kDefaultAddressOsi2 = 1;
constexpr char kAddressOsi7[] = "address/osi7";
constexpr int kDefaultAddressOsi7 = 1;
constexpr char kAddressAssign[] = "address/assign";
constexpr bool kDefaultAddressAssign = true;

constexpr char kFlasherCyclePeriod[] = "flasher/cycleperiod";
constexpr int kDefaultFlasherCyclePeriod = 1000; // ms
constexpr char kFlasherSoftSyncCycles[] = "flasher/softsynccycles";
constexpr int kDefaultFlasherSoftSyncCycles = 12;
constexpr char kFlasherSyncOsi2Broadcast[] = "flasher/syncosi2broadcast";
constexpr bool kDefaultFlasherSyncOsi2Broadcast = true;
constexpr char kFlasherSyncOsi7Broadcast[] = "flasher/syncosi7broadcast";
constexpr bool kDefaultFlasherSyncOsi7Broadcast = true;

constexpr char kBehaviorIgnoreActVal[] = "behavior/ignoreactval";
constexpr bool kDefaultBehaviorIgnoreActVal = true;

constexpr char kFirmwareBaudrate[] = "firmware/baudrate";
constexpr int kDefaultFirmwareBaudrate = 9600;
constexpr char kFirmwareDirectory[] = "firmware/directory"; // default: empty
// The three warnings of the upgrade, each shown unless turned off.
constexpr char kFirmwareWarnOutdated[] = "firmware/warnings/outdated";
constexpr char kFirmwareWarnBaudrate[] = "firmware/warnings/baudrate";
constexpr char kFirmwareWarnProgStart[] = "firmware/warnings/progstart";
constexpr bool kDefaultFirmwareWarning = true;
// The folder of the public keys whose package signatures are trusted; absent or empty: the folder
// kTrustedKeysFolderName in the per-user data directory (made on first use).
constexpr char kFirmwareTrustedKeys[] = "firmware/trustedkeys";
constexpr char kTrustedKeysFolderName[] = "trusted-keys";
// Program only packages signed by a trusted key; off: an unknown key or no signature is a warning.
constexpr char kFirmwareRequireSignature[] = "firmware/requiresignature";
constexpr bool kDefaultFirmwareRequireSignature = false;
// A device the window left in its flasher when a signal (logout, shutdown, a closed session) ended it
// mid-upgrade: written then, offered for the resume at the next start, removed when an upgrade completes.
constexpr char kFirmwareLeftInFlasher[] = "firmware/leftinflasher"; // the group of the keys below
constexpr char kFirmwareLeftPort[] = "firmware/leftinflasher/port";
constexpr char kFirmwareLeftOsi2[] = "firmware/leftinflasher/osi2";
constexpr char kFirmwareLeftProduct[] = "firmware/leftinflasher/product";
constexpr char kFirmwareLeftPackage[] = "firmware/leftinflasher/package";
constexpr char kFirmwareLeftUploadBaud[] = "firmware/leftinflasher/uploadbaud";

constexpr char kOptionsDlgSize[] = "options-dlg/size"; // default: the designed size
constexpr char kMainWindowSize[] = "mainwindow/size";
constexpr int kDefaultMainWindowWidth = 400;
constexpr int kDefaultMainWindowHeight = 400;
constexpr char kMainWindowPosition[] = "mainwindow/position";
constexpr int kDefaultMainWindowX = 200;
constexpr int kDefaultMainWindowY = 200;

// The language of the user interface, read at start: "system" follows the system locale. The group
// is spelled as the store gives it back: QSettings keeps the group "General" in the section
// "[%General]" of the file and reads it back capitalised, so a key "general/..." would be found only
// in the process that wrote it, never at the next start.
constexpr char kGeneralLanguage[] = "General/language";
constexpr char kDefaultLanguage[] = "system";
constexpr char kLanguageSystem[] = "system";
constexpr char kLanguageEnglish[] = "en";
constexpr char kLanguageGerman[] = "de";
// The ring of Record to File: a new file when the current one reaches the size (0: one file without
// limit), the oldest replaced when the ring holds the number of files (0: every file kept).
constexpr char kRecordFileSizeMiB[] = "record/filesize";
constexpr int kDefaultRecordFileSizeMiB = 100;
constexpr int kRecordFileSizeMaxMiB = 100000;
constexpr char kRecordFileCount[] = "record/files";
constexpr int kDefaultRecordFileCount = 10;
constexpr int kRecordFileCountMax = 100000;

// Trace levels as stored in trace/level.
constexpr int kTraceLevelOsi7 = 0;
constexpr int kTraceLevelOsi2 = 1;
constexpr int kTraceLevelRaw = 2;
} // namespace SettingsKeys
