// sarvik-fw keygen: makes an Ed25519 key pair for signing packages: NAME.pem, the private key (mode
// 0600, as openssl genpkey -algorithm ed25519 writes it), and NAME.pub.pem, the public key that goes
// into the trusted-keys folder of every machine that is to trust the packages.

#include "firmware/image/packagesignature.h"
#include "pendingfile.h"
#include "sarvikfw.h"
#include "tools/common/commandline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// Makes a signing key pair and puts it on disk as two files that appear together or not at all, as
// far as the error paths can manage. RunKeygen refuses names already taken, generates both keys in
// memory, writes each to a pending file and only then commits them to their names, private key
// first. If the public key's commit fails, the private key's file is removed again. Helpers report
// failure through their result and errno, which the messages turn into text.
const CommandSpec kKeygen = {
    "keygen",
    QT_TRANSLATE_NOOP("sarvik-fw", "Usage: sarvik-fw keygen -o NAME\n"),
    QT_TRANSLATE_NOOP(
        "sarvik-fw",
        "Makes an Ed25519 key pair for signing firmware upgrade packages (pack --sign NAME.pem):\n"
        "NAME.pem, the private key, readable by its owner only (mode 0600), and NAME.pub.pem, the\n"
        "public key to put into the trusted-keys folder of each machine that is to trust the\n"
        "packages. Neither file is replaced: an existing one is an error. The private key is never\n"
        "printed.\n"),
    {
        {"output", 'o', "NAME", QT_TRANSLATE_NOOP("sarvik-fw", "the key pair's file name without .pem"),
         QT_TRANSLATE_NOOP("sarvik-fw", "{} needs a file")},
    },
    QT_TRANSLATE_NOOP("sarvik-fw", "Exit status: 0 written, 1 the key could not be made or written, "
                                   "2 wrong usage.\n"),
};

// Loops because write may take less than it was given: if 60 of 100 bytes go out, done becomes 60
// and the next call offers the remaining 40. An interrupted call is repeated; a result of 0 counts
// as failure, so the loop cannot spin without progress.
bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes text to a new file with the mode; nothing is there when it fails.
bool WriteNew(CPendingFile& file, const std::string& path, const std::string& text, mode_t mode)
{
    // The order matters: the mode is set while the file is still empty, so the key's text is never
    // in it under another mode. fchmod also ignores the umask, which makes the mode exact.
    return file.Create(path) && ::fchmod(file.Fd(), mode) == 0 && WriteAll(file.Fd(), text);
}

int Failure(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", kProgramName, text.c_str());
    return kExitFailure;
}

} // namespace

int RunKeygen(int argc, char** argv)
{
    CommandLine line(kProgramName, kKeygen, TrIn);
    if (const auto status = line.ParseOrExit(argc, argv))
        return *status;
    // A name given without -o is refused here rather than ignored.
    if (!line.Operands().empty())
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "keygen takes no operand, only -o NAME")));
    const auto name = line.Value("output");
    // An empty name would produce the hidden files .pem and .pub.pem, so it is treated like a
    // missing one.
    if (!name || name->empty())
        return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "no output given (-o NAME)")));
    // The suffix is always appended: release gives release.pem and release.pub.pem, while
    // release.pem would give release.pem.pem.
    const std::string privatePath = *name + ".pem";
    const std::string publicPath = *name + ".pub.pem";
    for (const std::string& path : {privatePath, publicPath})
    {
        // The struct keyword is needed because stat is also a function's name. Only lstat's result
        // is used, not the contents.
        struct stat existing
        {
        };
        // lstat does not follow links, so a symbolic link whose target is missing still counts as
        // existing. The check comes before key generation and ends with the usage status.
        if (::lstat(path.c_str(), &existing) == 0)
            return line.UsageError(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "'%1' exists already"), {path}));
    }

    std::string privatePem;
    std::string publicPem;
    std::string keyId;
    std::string error;
    if (!PackageSignature::GenerateKey(privatePem, publicPem, keyId, error))
        return Failure(error);
    // Both files are made whole before either gets its name; the private key's is readable by its
    // owner only from the start.
    CPendingFile privateFile;
    CPendingFile publicFile;
    const bool written = WriteNew(privateFile, privatePath, privatePem, 0600) &&
                         WriteNew(publicFile, publicPath, publicPem, 0644);
    std::fill(privatePem.begin(), privatePem.end(), '\0');
    if (!written)
        return Failure(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "cannot write the key '%1': %2"),
                          {*name, std::strerror(errno)}));
    if (!privateFile.Commit(privatePath, false))
        return Failure(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "cannot write the key '%1': %2"),
                          {privatePath, std::strerror(errno)}));
    if (!publicFile.Commit(publicPath, false))
    {
        // Saved first because unlink may overwrite errno, and the message must name the commit's
        // failure. Removing the private file leaves no half pair, whose name would make the next
        // run stop at the existence check.
        const int cause = errno;
        ::unlink(privatePath.c_str());
        return Failure(Tr(QT_TRANSLATE_NOOP("sarvik-fw", "cannot write the key '%1': %2"),
                          {publicPath, std::strerror(cause)}));
    }
    // The single argument fills both places of %1; only the path is shown, not the key.
    std::printf("%s\n", Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Private key: %1 (keep it secret; pack --sign %1)"),
                           {privatePath})
                            .c_str());
    std::printf("%s\n",
                Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Public key:  %1 (put it into the trusted-keys folder)"),
                   {publicPath})
                    .c_str());
    std::printf("%s\n", Tr(QT_TRANSLATE_NOOP("sarvik-fw", "Key id:      %1"), {keyId}).c_str());
    return kExitOk;
}
