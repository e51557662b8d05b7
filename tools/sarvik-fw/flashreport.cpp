#include "flashreport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace
{
// exit status, meaning (as --help lists them)
constexpr struct
{
    int code;
    const char* meaning;
} kMeanings[] = {
    {0, "done"},
    {kExitLoad, "package refused at loading"},
    {2, "wrong usage"},
    {kExitOtherProduct, "package for another product"},
    {kExitNotNewer, "package not newer"},
    {kExitLink, "link not established or device not identified"},
    {kExitSwitch, "switch to the flasher failed"},
    {kExitFlasher, "the flasher failed"},
    {kExitVerify, "the device does not report the package's version"},
    {kExitInterrupted, "interrupted"},
};

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}
} // namespace

const char* FlashExitMeaning(int code)
{
    for (const auto& entry : kMeanings)
    {
        if (entry.code == code)
            return entry.meaning;
    }
    return "failed";
}

void CFlashReport::SetPackage(std::string file, std::string product, std::string version,
                              std::string fingerprint)
{
    m_file = std::move(file);
    m_product = std::move(product);
    m_version = std::move(version);
    m_fingerprint = std::move(fingerprint);
}

bool CFlashReport::Write(const std::vector<FlashRow>& rows, bool interrupted, int exitCode,
                         std::string& error) const
{
    QJsonObject package{{"file", QFileInfo(Q(m_file)).absoluteFilePath()},
                        {"product", Q(m_product)},
                        {"version", Q(m_version)},
                        {"fingerprint", Q(m_fingerprint)}};
    QJsonArray devices;
    for (const FlashRow& row : rows)
    {
        QJsonObject device{{"port", Q(row.port)}, {"osi2", row.osi2}, {"done", row.done}};
        if (row.done)
        {
            device.insert("exitStatus", row.code);
            device.insert("result", QString::fromLatin1(FlashExitMeaning(row.code)));
            device.insert("outcome", Q(row.result));
        }
        else
        {
            device.insert("result", QStringLiteral("not done"));
        }
        if (!row.failedStep.empty())
            device.insert("failedStep", Q(row.failedStep));
        if (!row.message.empty())
            device.insert("message", Q(row.message));
        device.insert("product", Q(row.product));
        device.insert("identifier", Q(row.identifier));
        device.insert("versionBefore", Q(row.oldVersion));
        device.insert("versionAfter", Q(row.newVersion));
        device.insert("leftInFlasher", row.leftInFlasher);
        if (row.started != std::chrono::system_clock::time_point{})
        {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(row.started.time_since_epoch()).count();
            device.insert("start", QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs));
            device.insert("durationMs", static_cast<qint64>(row.duration.count()));
        }
        device.insert("bytesWritten", static_cast<qint64>(row.bytesWritten));
        device.insert("repetitions", static_cast<qint64>(row.repetitions));
        device.insert("timeouts", static_cast<qint64>(row.timeouts));
        device.insert("cause", Q(row.cause));
        device.insert("redoneRuns", static_cast<qint64>(row.redoneRuns));
        devices.append(device);
    }
    const QJsonObject root{{"package", package},
                           {"interrupted", interrupted},
                           {"exitStatus", exitCode},
                           {"result", QString::fromLatin1(FlashExitMeaning(exitCode))},
                           {"devices", devices}};
    QSaveFile file(Q(m_path));
    if (!file.open(QIODevice::WriteOnly))
    {
        error = file.errorString().toStdString();
        return false;
    }
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!file.commit())
    {
        error = file.errorString().toStdString();
        return false;
    }
    return true;
}
