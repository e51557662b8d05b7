/*
 * Gathers the trusted public keys and the signature policy from the command line and the window's
 * settings, then judges a firmware image's signature by them. ReadTrust has to fill the CliTrust
 * first; both checks hand its keys to the image and let Decide turn the resulting state into going
 * on, warning or refusing. One check prints its verdict and returns an exit status, the other
 * prints nothing and fills a report row. Texts travel as a pair, English for the report and
 * translated for the user.
 */
#include "trust.h"

#include "firmware/trust/trustedkeysfolder.h"
#include "flashreport.h"
#include "sarvikfw.h"
#include "settings/settingskeys.h"

#include <QFileInfo>
#include <QSettings>

#include <cstdio>

using namespace PackageSignature;

namespace
{

// The window's text of the upgrade (context CFirmwareUpgrade) with its arguments, both ways.
Said SayUpgrade(const char* source, std::initializer_list<std::string> args)
{
    // Both texts get the same arguments, so an argument that is itself translated suits only the
    // shown one.
    return {Filled(QString::fromUtf8(source), args),
            Filled(QCoreApplication::translate("CFirmwareUpgrade", source), args)};
}

std::string FileName(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

void Warn(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", kProgramName,
                 Tr(QT_TRANSLATE_NOOP("sarvik-fw", "warning: %1"), {text}).c_str());
}

} // namespace

OptionSpec TrustOption()
{
    return {"trust", 0, "PATH",
            QT_TRANSLATE_NOOP("sarvik-fw",
                              "also trust the Ed25519 public key in PEM of a file, or those of a\n"
                              "folder; may be given several times (beside the setting\n"
                              "firmware/trustedkeys)"),
            QT_TRANSLATE_NOOP("sarvik-fw", "{} needs a file or folder")};
}

OptionSpec RequireSignatureOption()
{
    return {"require-signature", 0, nullptr,
            QT_TRANSLATE_NOOP("sarvik-fw",
                              "refuse a package not signed by a trusted key (default: the setting\n"
                              "firmware/requiresignature)")};
}

// Adds the keys of --trust, then those of the settings folder. A --trust path that fails returns
// false with error set; an unreadable settings folder or a skipped key only warns. Without
// withPolicy, trust.require is left as the caller had it.
bool ReadTrust(const CommandLine& line, bool withPolicy, CliTrust& trust, std::string& error)
{
    for (const std::string& path : line.Values("trust"))
    {
        if (path.empty() || !trust.keys.Add(path))
        {
            error = Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--trust: '%1' is no file or folder that can be read"),
                       {path});
            return false;
        }
    }
    // main gave the application the window's identity: this is the window's folder and policy.
    QSettings settings;
    QString folder;
    if (!TrustedKeysFolder::AddFolder(settings, trust.keys, folder))
        Warn(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "the trusted-keys folder '%1' cannot be read"),
                {folder.toStdString()}));
    for (const SkippedKey& skipped : trust.keys.Skipped())
        Warn(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "trusted keys: '%1' skipped: %2"),
                {skipped.file, TrIn("CFirmwareUpgrade", skipped.reason)}));
    // Either source is enough: the option can switch the demand on, but leaving it out does not
    // switch the setting off.
    if (withPolicy)
        trust.require = line.Has("require-signature") ||
                        settings
                            .value(QString::fromLatin1(SettingsKeys::kFirmwareRequireSignature),
                                   SettingsKeys::kDefaultFirmwareRequireSignature)
                            .toBool();
    return true;
}

Said SignatureSaid(const Result& result)
{
    return SayUpgrade(StateText(result.state), {result.keyId, FileName(result.keyFile)});
}

void PrintSignature(const Result& result)
{
    std::printf(
        "%s\n",
        Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Signature:       %1"), {SignatureSaid(result).shown}).c_str());
}

// Returns 0 to go on, also after a warning, or kExitSignature when the package is refused.
int CheckPackageSignature(const CFirmwareImage& image, const CliTrust& trust)
{
    const Result result = image.CheckSignature(trust.keys);
    const Said state = SignatureSaid(result);
    switch (Decide(result.state, trust.require))
    {
    case Verdict::kGoOn:
        return 0;
    case Verdict::kWarn:
        Warn(SayUpgrade(kWarningText, {state.shown}).shown);
        return 0;
    case Verdict::kRefuse:
        break;
    }
    std::fprintf(stderr, "%s: %s\n", kProgramName, SayUpgrade(kRefusalText, {state.shown}).shown.c_str());
    if (result.state != State::kMismatch)
        std::fprintf(stderr, "%s: %s\n", kProgramName,
                     Tr(QT_TRANSLATE_NOOP("sarvik-fw", "--require-signature or the setting %1 is on"),
                        {SettingsKeys::kFirmwareRequireSignature})
                         .c_str());
    return kExitSignature;
}

// Fills the row before deciding, so an accepted package leaves its signature in the report too;
// refusal is set only on false.
bool CheckDeviceSignature(const CFirmwareImage& image, const CliTrust& trust, FlashRow& row, Said& refusal)
{
    const Result result = image.CheckSignature(trust.keys);
    row.signature = StateName(result.state);
    row.signatureKeyId = result.keyId;
    row.signatureKeyFile = result.keyFile;
    row.signatureText = SignatureSaid(result).english;
    if (Decide(result.state, trust.require) != Verdict::kRefuse)
        return true;
    const Said state = SignatureSaid(result);
    // Not built by SayUpgrade, which would put one and the same state text into both: the English
    // refusal needs the English state, the translated one the translated state.
    refusal = Said{Filled(QString::fromUtf8(kRefusalText), {state.english}),
                   Filled(QCoreApplication::translate("CFirmwareUpgrade", kRefusalText), {state.shown})};
    // The report keeps why it does not match.
    if (!result.detail.empty())
        refusal.english += " (" + result.detail + ")";
    return false;
}
