// Deterministic tests of CZELDevice's link procedure (the OSI 2 primary station): establishment,
// polling and its FCB, repetitions and link loss, requests and broadcasts as the procedure sends
// them, stale timer expiries and receivers that re-enter the device. The recording device runs on
// the test's clock and fires the timer expiries itself.

#include "recordingdevice.h"
#include "tests/common/ft12frames.h"

#include <QtTest>

#include <string>
#include <vector>

namespace
{
// What answers the poll in pollFollowsEveryAnswerAfter250ms.
enum Answer
{
    AnswerAck,
    AnswerFixed,
    AnswerTelegram,
    AnswerUserData, // a request goes out on the poll's answer and is acknowledged
};
} // namespace

class TestZelDeviceLink : public QObject
{
    Q_OBJECT

private slots:
    void establishmentSequence();
    void fixedLengthAnswerToFirstPollIsIgnored();
    void answersOutOfPlaceAreIgnored();
    void pollsAlternateTheFcb();
    void pollFollowsEveryAnswerAfter250ms_data();
    void pollFollowsEveryAnswerAfter250ms();
    void fiveTransmissionsThenLinkLoss_data();
    void fiveTransmissionsThenLinkLoss();
    void linkIsReestablishedAfterLoss();
    void requestWithConfirmation();
    void requestDuringOutstandingExchangeWaitsForTheAnswer();
    void repeatedRequestKeepsFrameAndFcb();
    void broadcastGetsNoAnswerAndNextPollFollows();
    void commandAfterBroadcastGoesOutAtOnce();
    void longFrameWhileLinkDownIsNotHandedUp();
    void disconnectWhilePending();
    void pendingRequestSurvivesLinkLoss();
    void staleExpiriesDoNothing();
    void reentryFromUpwardCalls();
};

// Connect sends RQS; S1 is answered by RES0, 0xE5 by the first RQD3 (FCB 1), and only the 0xE5 to
// that poll brings the link up, followed 250 ms later by a poll with FCB 0.
void TestZelDeviceLink::establishmentSequence()
{
    RecordingDevice dev;
    dev.Connect(1, 3);
    QCOMPARE(dev.Take(), Ft12::RequestStatus());
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    dev.OnShortFrame(0x0B, 1);
    QCOMPARE(dev.Take(), Ft12::ResetLink());
    dev.OnAck();
    QCOMPARE(dev.Take(), Ft12::Poll(true));
    QVERIFY(!dev.IsLinkUp());
    dev.OnAck();
    QVERIFY(dev.IsLinkUp());
    QCOMPARE(dev.linkStates, (std::vector<bool>{false, true}));
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(249);
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(1);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
}

// A fixed-length answer to the first RQD3 does not bring the link up; the time-out repeats the poll.
void TestZelDeviceLink::fixedLengthAnswerToFirstPollIsIgnored()
{
    RecordingDevice dev;
    dev.Connect(1, 3);
    dev.OnShortFrame(0x0B, 1);
    dev.OnAck();
    dev.Clear();
    dev.OnShortFrame(0x00, 1);
    QVERIFY(!dev.IsLinkUp());
    QVERIFY(dev.frames.empty());
    dev.ExpireResponse(100);
    QCOMPARE(dev.Take(), Ft12::Poll(true));
    dev.OnAck();
    QVERIFY(dev.IsLinkUp());
}

// 0xE5 in state 0, S1 in state 2 and a long frame before link-up change nothing.
void TestZelDeviceLink::answersOutOfPlaceAreIgnored()
{
    RecordingDevice dev;
    dev.Connect(1, 3);
    dev.Clear();
    dev.OnAck();
    dev.OnShortFrame(0x08, 1);
    dev.Long("00 07 04 15 01 01 02 03 37");
    QVERIFY(dev.frames.empty());
    dev.OnShortFrame(0x0B, 1);
    QCOMPARE(dev.Take(), Ft12::ResetLink());
    dev.OnShortFrame(0x0B, 1);
    QVERIFY(dev.frames.empty());
    QVERIFY(dev.traces.empty());
    QVERIFY(dev.telegrams.empty());
}

// With nothing to send, answered polls alternate between 10 58 and 10 78, 250 ms apart.
void TestZelDeviceLink::pollsAlternateTheFcb()
{
    RecordingDevice dev;
    dev.BringUp();
    for (int i = 0; i < 6; ++i)
    {
        dev.ExpirePoll(250);
        QCOMPARE(dev.Take(), Ft12::Poll(i % 2 == 1));
        if (i % 2 == 0)
            dev.OnAck();
        else
            dev.OnShortFrame(0x09, 1); // any fixed-length answer counts in state 4
    }
    QVERIFY(dev.frames.empty());
}

void TestZelDeviceLink::pollFollowsEveryAnswerAfter250ms_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("next"); // the frame that follows 250 ms after the answer
    QTest::newRow("0xE5 to a poll") << int(AnswerAck) << QString::fromStdString(Ft12::Poll(true));
    QTest::newRow("fixed-length answer to a poll")
        << int(AnswerFixed) << QString::fromStdString(Ft12::Poll(true));
    QTest::newRow("telegram answering a poll")
        << int(AnswerTelegram) << QString::fromStdString(Ft12::Poll(true));
    QTest::newRow("0xE5 to user data") << int(AnswerUserData) << QString::fromStdString(Ft12::Poll(false));
}

// After an ordinary answer (to a poll or to user data) nothing is repeated, and the next frame goes
// out 250 ms after the answer, not a millisecond earlier.
void TestZelDeviceLink::pollFollowsEveryAnswerAfter250ms()
{
    QFETCH(int, answer);
    QFETCH(QString, next);
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
    switch (answer)
    {
    case AnswerAck:
        dev.OnAck();
        break;
    case AnswerFixed:
        dev.OnShortFrame(0x09, 1);
        break;
    case AnswerTelegram:
        dev.Long("00 07 04 85 01 01 02 03 37");
        QCOMPARE(dev.telegrams.size(), std::size_t(1));
        break;
    case AnswerUserData:
        QVERIFY(dev.RequestCurrentMeters());
        dev.OnAck(); // the poll's answer sends the request at once
        QCOMPARE(dev.Take(), Ft12::UserData(true, 1, "00 07 04 12 01 01 02 03 82"));
        dev.OnAck();
        break;
    }
    dev.ExpireResponse(100); // the response timer was stopped by the answer
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(149); // 249 ms after the answer
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(1);
    QCOMPARE(dev.Take(), next.toStdString());
    QVERIFY(dev.frames.empty());
    QVERIFY(dev.linkStates.empty());
}

void TestZelDeviceLink::fiveTransmissionsThenLinkLoss_data()
{
    QTest::addColumn<bool>("linkUp");
    QTest::addColumn<QString>("frame");
    QTest::newRow("status request while down") << false << QString::fromStdString(Ft12::RequestStatus());
    QTest::newRow("poll while up") << true << QString::fromStdString(Ft12::Poll(false));
}

// An unanswered frame goes out five times, 100 ms apart and unchanged; then the link is reported
// lost once and the next status request follows 250 ms later.
void TestZelDeviceLink::fiveTransmissionsThenLinkLoss()
{
    QFETCH(bool, linkUp);
    QFETCH(QString, frame);
    RecordingDevice dev;
    if (linkUp)
    {
        dev.BringUp();
        dev.ExpirePoll(250);
    }
    else
    {
        dev.Connect(1, 3);
        dev.linkStates.clear();
    }
    QCOMPARE(dev.Take(), frame.toStdString());
    for (int i = 0; i < 4; ++i)
    {
        dev.ExpireResponse(99);
        QVERIFY(dev.frames.empty());
        dev.ExpireResponse(1);
        QCOMPARE(dev.Take(), frame.toStdString());
    }
    QVERIFY(dev.linkStates.empty());
    dev.ExpireResponse(100);
    QVERIFY(dev.frames.empty());
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    QVERIFY(!dev.IsLinkUp());
    dev.ExpireResponse(0); // the response timer is not armed any more
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(249);
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(1);
    QCOMPARE(dev.Take(), Ft12::RequestStatus());
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
}

// After a link loss the next series of status requests brings the link up again when answered.
void TestZelDeviceLink::linkIsReestablishedAfterLoss()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    for (int i = 0; i < 5; ++i)
        dev.ExpireResponse(100);
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    dev.frames.clear();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::RequestStatus());
    dev.OnShortFrame(0x0B, 1);
    QCOMPARE(dev.Take(), Ft12::ResetLink());
    dev.OnAck();
    QCOMPARE(dev.Take(), Ft12::Poll(true));
    dev.OnAck();
    QCOMPARE(dev.linkStates, (std::vector<bool>{false, true}));
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(false)); // FCB starts again from 0
}

// A command accepted between exchanges repeats the last poll 1 ms later; the answer to it sends the
// request as user data with the FCB opposite to the previous FCV frame, traced once.
void TestZelDeviceLink::requestWithConfirmation()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
    dev.OnAck();
    QVERIFY(dev.SetSetpoint(107, 1));
    QVERIFY(dev.IsRequestPending());
    QVERIFY(dev.frames.empty());
    dev.ExpireResponse(1);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
    QVERIFY(dev.traces.empty());
    dev.OnAck();
    QCOMPARE(dev.Take(), Ft12::UserData(true, 1, "00 0A 04 05 01 01 05 03 37 01 6B 01"));
    QVERIFY(!dev.IsRequestPending());
    QCOMPARE(dev.traces.size(), std::size_t(1));
    QCOMPARE(dev.traces[0].direction, 1);
    QCOMPARE(dev.traces[0].layer, 13);
    QCOMPARE(dev.traces[0].fg, std::string("Signal"));
    QCOMPARE(dev.traces[0].application, std::string("Command"));
    dev.OnAck();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
    QVERIFY(dev.linkStates.empty());
}

// A command accepted while a poll is outstanding hurries nothing: the poll's answer sends it.
void TestZelDeviceLink::requestDuringOutstandingExchangeWaitsForTheAnswer()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
    QVERIFY(dev.RequestCurrentMeters());
    dev.ExpireResponse(1); // the response timer still waits for the poll's answer
    QVERIFY(dev.frames.empty());
    dev.OnAck();
    QCOMPARE(dev.Take(), Ft12::UserData(true, 1, "00 07 04 12 01 01 02 03 82"));
}

// An unanswered request is repeated with its bytes and FCB unchanged and traced only once.
void TestZelDeviceLink::repeatedRequestKeepsFrameAndFcb()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    dev.OnAck();
    dev.Clear();
    QVERIFY(dev.SetIntensityLevel(true));
    dev.ExpireResponse(1);
    dev.OnAck();
    dev.frames.erase(dev.frames.begin());
    const std::string request = dev.Take();
    QCOMPARE(request, Ft12::UserData(true, 1, "00 09 04 05 01 01 04 03 31 64 00"));
    for (int i = 0; i < 4; ++i)
    {
        dev.ExpireResponse(100);
        QCOMPARE(dev.Take(), request);
    }
    QCOMPARE(dev.traces.size(), std::size_t(1));
    dev.OnAck();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
}

// A broadcast goes out with function 4 to address 255, awaits no answer, and the next poll
// follows 250 ms later.
void TestZelDeviceLink::broadcastGetsNoAnswerAndNextPollFollows()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    dev.OnAck();
    dev.Clear();
    QVERIFY(dev.SyncFlashers(true, true, 12, 0));
    dev.ExpireResponse(1);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
    dev.OnAck();
    QCOMPARE(dev.Take(), Ft12::Broadcast(true, "00 09 04 05 01 01 04 FF 83 0C 00"));
    dev.ExpireResponse(0); // no answer is awaited
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(249);
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(1);
    QCOMPARE(dev.Take(), Ft12::Poll(false));
    QVERIFY(dev.linkStates.empty());
}

// A command accepted in the poll interval after a broadcast goes out at once as user data to the
// device, without repeating the broadcast and without a link loss.
void TestZelDeviceLink::commandAfterBroadcastGoesOutAtOnce()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    dev.OnAck();
    QVERIFY(dev.SyncFlashers(true, true, 0, 0));
    dev.ExpireResponse(1);
    dev.OnAck();
    dev.Clear();
    QVERIFY(dev.SetSetpoint(109, 1));
    dev.ExpireResponse(1); // nothing awaits an answer: no repetition of any kind
    QVERIFY(dev.frames.empty());
    dev.ExpirePoll(1);
    QCOMPARE(dev.Take(), Ft12::UserData(false, 1, "00 0A 04 05 02 01 05 03 37 01 6D 01"));
    dev.OnAck();
    QVERIFY(dev.linkStates.empty());
    QVERIFY(dev.IsLinkUp());
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::Poll(true));
}

// User data received while the link is not up are neither traced nor handed up.
void TestZelDeviceLink::longFrameWhileLinkDownIsNotHandedUp()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.Disconnect();
    dev.Clear();
    dev.Long("00 0A 04 85 07 01 05 03 37 01 6C 02");
    QVERIFY(dev.traces.empty());
    QVERIFY(dev.telegrams.empty());
    QVERIFY(dev.frames.empty());
}

// Disconnect with a request pending: nothing more is sent; a new Connect starts with an empty slot.
void TestZelDeviceLink::disconnectWhilePending()
{
    RecordingDevice dev;
    dev.BringUp();
    QVERIFY(dev.SyncFlashers(true, true, 12, 0));
    dev.Disconnect();
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    dev.ExpireResponse(1000);
    dev.ExpirePoll(1000);
    dev.OnAck();
    QVERIFY(dev.frames.empty());
    dev.BringUp();
    QVERIFY(!dev.IsRequestPending());
    // The broadcast flag went with the request: the next command is sent to the device itself.
    QVERIFY(dev.SetSetpoint(107, 1));
    dev.ExpireResponse(1);
    dev.OnAck();
    QCOMPARE(dev.frames.back(), Ft12::UserData(false, 1, "00 0A 04 05 02 01 05 03 37 01 6B 01"));
}

// A request accepted just before the link dropped is sent at the first poll after link-up.
void TestZelDeviceLink::pendingRequestSurvivesLinkLoss()
{
    RecordingDevice dev;
    dev.BringUp();
    dev.ExpirePoll(250);
    QVERIFY(dev.SetSetpoint(109, 1));
    for (int i = 0; i < 5; ++i)
        dev.ExpireResponse(100);
    QCOMPARE(dev.linkStates, std::vector<bool>{false});
    QVERIFY(dev.IsRequestPending());
    dev.ExpirePoll(250);
    dev.OnShortFrame(0x0B, 1);
    dev.OnAck();
    dev.OnAck();
    dev.Clear();
    dev.ExpirePoll(250);
    QCOMPARE(dev.Take(), Ft12::UserData(false, 1, "00 0A 04 05 01 01 05 03 37 01 6D 01"));
}

// An expiry that lost the race to an answer (it fires at its old due time after the answer
// re-armed or cancelled the timer) sends nothing.
void TestZelDeviceLink::staleExpiriesDoNothing()
{
    RecordingDevice dev;
    dev.Connect(1, 3);
    dev.now += std::chrono::milliseconds(100); // the RQS time-out is due ...
    dev.OnShortFrame(0x0B, 1);                 // ... but the status answer got the lock first
    dev.Clear();
    dev.ExpireResponse(0); // the expiry of the RQS arming
    QVERIFY(dev.frames.empty());
    dev.ExpireResponse(100); // the RES0 arming expires normally
    QCOMPARE(dev.Take(), Ft12::ResetLink());
    dev.OnAck();
    dev.OnAck();
    dev.Clear();
    dev.now += std::chrono::milliseconds(250);
    dev.Disconnect();
    dev.ExpirePoll(0); // poll expiry behind a Disconnect
    QVERIFY(dev.frames.empty());
    dev.Connect(1, 3);
    dev.Clear();
    dev.ExpirePoll(1000); // and behind a new Connect, which armed only the response timer
    QVERIFY(dev.frames.empty());
}

// A receiver called back on the same thread may re-enter Disconnect, Connect or a builder; the
// nested call's outcome stands.
void TestZelDeviceLink::reentryFromUpwardCalls()
{
    {
        // The bridge's habit on link-up: address assignment and five cyclic requests.
        RecordingDevice dev;
        dev.onLinkState = [&dev](bool up)
        {
            if (!up)
                return;
            QVERIFY(dev.AssignOSI7Address(1, 4, 3));
            for (unsigned code = 0; code < 5; ++code)
                dev.QueueRequest(code);
        };
        dev.BringUp();
        dev.ExpireResponse(1);
        QCOMPARE(dev.Take(), Ft12::Poll(true));
        dev.OnAck();
        QCOMPARE(dev.Take(), Ft12::UserData(false, 1, "00 0B FE 03 01 01 06 01 21 01 01 04 03"));
        dev.OnAck();
        dev.ExpirePoll(250);
        QCOMPARE(dev.Take(), Ft12::UserData(true, 1, "00 07 04 15 02 01 02 03 37"));
    }
    {
        // Disconnect from inside LinkStateChanged(true): no poll follows.
        RecordingDevice dev;
        dev.onLinkState = [&dev](bool up)
        {
            if (up)
                dev.Disconnect();
        };
        dev.BringUp();
        QVERIFY(!dev.IsLinkUp());
        dev.ExpirePoll(1000);
        dev.ExpireResponse(1000);
        QVERIFY(dev.frames.empty());
    }
    {
        // Connect from inside the link-down report of a link loss: one fresh RQS, nothing else.
        RecordingDevice dev;
        dev.BringUp();
        dev.ExpirePoll(250);
        int reconnects = 0;
        dev.onLinkState = [&](bool up)
        {
            if (!up && reconnects++ == 0)
                dev.Connect(1, 3);
        };
        for (int i = 0; i < 5; ++i)
            dev.ExpireResponse(100);
        dev.frames.erase(dev.frames.begin(), dev.frames.begin() + 5);
        QCOMPARE(dev.frames, std::vector<std::string>{Ft12::RequestStatus()});
        dev.ExpirePoll(1000); // the loss's poll timer was cancelled by the nested Connect
        QCOMPARE(dev.frames.size(), std::size_t(1));
        dev.ExpireResponse(100);
        QCOMPARE(dev.frames.size(), std::size_t(2));
    }
    {
        // Disconnect from inside OnTelegram and from inside the trace of a request sent.
        RecordingDevice dev;
        dev.BringUp();
        dev.ExpirePoll(250);
        QVERIFY(dev.RequestCurrentMeters());
        dev.onTelegram = [&dev] { dev.Disconnect(); };
        dev.Clear();
        dev.Long("00 07 04 85 01 01 02 03 37");
        QVERIFY(dev.frames.empty()); // the pending request did not go out
        dev.onTelegram = nullptr;
        dev.BringUp();
        QVERIFY(dev.SetSetpoint(107, 1));
        dev.onTrace = [&dev] { dev.Disconnect(); };
        dev.ExpireResponse(1);
        dev.frames.clear();
        dev.OnAck();
        QVERIFY(dev.frames.empty());
        dev.ExpireResponse(1000);
        dev.ExpirePoll(1000);
        QVERIFY(dev.frames.empty());
    }
}

QTEST_GUILESS_MAIN(TestZelDeviceLink)
#include "tst_zeldevice_link.moc"
