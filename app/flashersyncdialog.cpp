/*
 * Sets up two buttons with tool tips and a visible focus, and hands them out unconnected.
 */
#include "app/flashersyncdialog.h"

#include "app/focusringstyle.h"

#include "ui_flashersyncdialog.h"

FlasherSyncDialog::FlasherSyncDialog(QWidget* parent) : QDialog(parent), m_ui(new Ui::FlasherSyncDialog)
{
    // Must come first: the tool tips need the buttons, and Apply reaches only children that
    // already exist.
    m_ui->setupUi(this);
    m_ui->pbSoftSync->setToolTip(tr("Soft: the flashers align step by step over the configured soft cycles; "
                                    "the lamps keep flashing evenly."));
    m_ui->pbHardSync->setToolTip(
        tr("Hard: the flashers restart their cycle at once; a flash may be cut short."));
    // Space presses the focused button, which sends a synchronisation: it must be seen which one.
    CFocusRingStyle::Apply(this);
}

FlasherSyncDialog::~FlasherSyncDialog()
{
    // Frees only the struct of pointers; the widgets are children that ~QWidget deletes
    // afterwards.
    delete m_ui;
}

QPushButton* FlasherSyncDialog::SoftSyncButton() const
{
    return m_ui->pbSoftSync;
}

QPushButton* FlasherSyncDialog::HardSyncButton() const
{
    return m_ui->pbHardSync;
}
