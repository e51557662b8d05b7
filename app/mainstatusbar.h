#pragma once
// MainStatusBar: the main window's status bar and its fields. Left, each in a label of its own so
// that neither a menu hover nor another field wipes it out: what the link is doing, the latest
// confirmation (options saved, address stored or changed, trace saved), the trace's own state
// (paused, resumed, a capture shown) and a refused command. Right, permanent: the device's unique
// identifier (copyable by click or keyboard), its versions, the port settings in use and the link
// icon. A field without text is hidden, so it takes no room from the others; every field says its
// whole text in its tool tip as well.
//
// Every text a field shows is also emitted once as Message, for the message log.
//
// Threads: GUI thread only.

#include <QPixmap>
#include <QStatusBar>
#include <QString>

class CCopy2ClipboardLabel;
class QLabel;
class QTimer;

class MainStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    explicit MainStatusBar(QWidget* parent = nullptr);

    // The link icon: connected or not, with its tool tip and accessible name.
    void SetLinkUp(bool bUp);
    // A link is offline (a capture from a file is shown): the icon says so instead of the link state.
    void SetOffline(bool bOffline, const QString& qstrWhat = QString());
    // "UID: ..." after the device told it; empty hides the field.
    void SetUID(const QString& qstrUID);
    void SetVersionText(const QString& qstrText);
    // Port, rate and address in use beside the icon (elided by the caller), and its tool tip.
    void SetLinkSettings(const QString& qstrText, const QString& qstrToolTip);
    // What the link is doing (connecting, no answer, port lost); stays until the next.
    void SetLinkStatus(const QString& qstrText);
    // The same, for a text that names a port (`qstrText` holds %1 for `qstrName`): the name's middle
    // gives way, now and whenever the bar is resized, so that the words around it stay in view
    // beside the other fields. The tool tip and the log have the whole name.
    void SetLinkStatus(const QString& qstrText, const QString& qstrName);
    QString LinkStatus() const;
    // A confirmation of something the user did, for `timeoutMs` (0: until the next one).
    void ShowConfirmation(const QString& qstrText, int timeoutMs = kConfirmationMs);
    QString Confirmation() const;
    // The trace's state (paused with its count, resumed, a capture shown); timeout 0 keeps it.
    void ShowTraceStatus(const QString& qstrText, int timeoutMs);
    // A command the device layer refused, for a few seconds.
    void ShowCommandNotSent(const QString& qstrText);
    CCopy2ClipboardLabel* UidLabel() const { return m_uid; }

    static constexpr int kConfirmationMs = 15000;
    static constexpr int kCommandNotSentMs = 5000;

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    // A text a field began to show (or a copy of the identifier), for the message log.
    void Message(const QString& qstrText);

private:
    // Shows `text` in `label` (hidden when empty) and starts or stops its timer.
    void Show(QLabel* label, QTimer* timer, const QString& text, int timeoutMs);
    QLabel* NewField(const char* name, int stretch);
    QTimer* NewClearTimer(QLabel* label);
    // The trace's state is shown while no confirmation covers it.
    void ShowTraceStatusBehindConfirmation();
    // Shows the link status text with its name elided to the room the link status field has.
    void FitLinkStatus();

    QPixmap m_connectedPixmap;
    QPixmap m_disconnectedPixmap;
    QPixmap m_offlinePixmap;
    bool m_linkUp = false;
    bool m_offline = false;
    QString m_offlineWhat;
    QLabel* m_linkStatus = nullptr;
    QString m_linkStatusText; // with %1 for m_linkStatusName; empty while the status names no port
    QString m_linkStatusName;
    QLabel* m_confirmation = nullptr;
    QTimer* m_confirmationTimer = nullptr;
    QLabel* m_traceStatus = nullptr;
    QTimer* m_traceStatusTimer = nullptr;
    QString m_traceStatusLogged; // the part before ":" of the trace state last logged
    QLabel* m_commandStatus = nullptr;
    QTimer* m_commandStatusTimer = nullptr;
    CCopy2ClipboardLabel* m_uid = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_linkSettings = nullptr;
    QLabel* m_connection = nullptr;
};
