#pragma once
// Answers the modal dialogs a GUI test runs into: every 10 ms it looks at the active modal widget and,
// once per dialog, records what it says and answers it the way the test asked. The upgrade dialog
// itself is application-modal but shown without a modal loop, so it is left alone.
//
// Threads: the GUI thread (the watcher's timer fires inside the dialogs' own modal loops).

#include "firmware/window/fwupgradedialog.h"
#include "firmware/window/warningabortdialog.h"
#include "firmware/window/warningdialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>

class CModalWatcher : public QObject
{
public:
    // What to do with a warning: its button, and whether to tick "Don't show this message in future".
    bool continueWarnings = true; // CWarningAbortDialog: Continue (else Abort)
    bool tickHide = false;
    // File dialog: the file to choose; empty cancels it.
    QString fileToChoose;
    // Filled when a file dialog is seen: its name filters and the one selected.
    QStringList fileFilters;
    QString selectedFilter;
    // Called with every dialog before the watcher answers it (after it recorded it).
    std::function<void(QWidget*)> onDialog;

    // One line per dialog seen: "Warning: <text>", "AbortWarning: <text>", "MessageBox: <title> | <text>
    // | <informative text>", "FileDialog: <title>".
    QStringList seen;

    CModalWatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, &CModalWatcher::Look);
        m_timer.start(10);
    }

private:
    void Look()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || qobject_cast<FWUpgradeDialog*>(w))
            return;
        // A file dialog is answered again on every look until it closes: an accept can come to
        // nothing when the dialog took focus first (then selectFile leaves the name field alone).
        if (auto* fd = qobject_cast<QFileDialog*>(w); fd && Handled(w))
        {
            AnswerFileDialog(fd);
            return;
        }
        if (Handled(w))
            return;
        m_handled.append(w);
        if (auto* d = qobject_cast<CWarningAbortDialog*>(w))
        {
            seen << "AbortWarning: " + d->findChild<QLabel*>("lblWarnText")->text();
            if (onDialog)
                onDialog(w);
            d->findChild<QCheckBox*>("checkBoxHide")->setChecked(tickHide);
            d->findChild<QPushButton*>(continueWarnings ? "btContinue" : "pbAbort")->click();
        }
        else if (auto* d = qobject_cast<CWarningDialog*>(w))
        {
            seen << "Warning: " + d->findChild<QLabel*>("lblWarnText")->text();
            if (onDialog)
                onDialog(w);
            d->findChild<QCheckBox*>("checkBoxHide")->setChecked(tickHide);
            d->findChild<QPushButton*>("btOk")->click();
        }
        else if (auto* box = qobject_cast<QMessageBox*>(w))
        {
            seen << "MessageBox: " + box->windowTitle() + " | " + box->text() + " | " +
                        box->informativeText();
            if (onDialog)
                onDialog(w);
            box->button(QMessageBox::Ok)->click();
        }
        else if (auto* fd = qobject_cast<QFileDialog*>(w))
        {
            seen << "FileDialog: " + fd->windowTitle();
            fileFilters = fd->nameFilters();
            selectedFilter = fd->selectedNameFilter();
            if (onDialog)
                onDialog(w);
            AnswerFileDialog(fd);
        }
    }

    void AnswerFileDialog(QFileDialog* fd)
    {
        if (fileToChoose.isEmpty())
        {
            fd->reject();
            return;
        }
        fd->selectFile(fileToChoose);
        // The widget dialog leaves its name field as it is while that field has focus: type it.
        if (auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(fileToChoose);
        static_cast<QDialog*>(fd)->accept();
    }

    // Dialogs live on the stack: a new one may take a gone one's address, so only live ones count.
    bool Handled(QWidget* w) const
    {
        for (const QPointer<QWidget>& p : m_handled)
            if (p == w)
                return true;
        return false;
    }

    QTimer m_timer;
    QList<QPointer<QWidget>> m_handled;
};
