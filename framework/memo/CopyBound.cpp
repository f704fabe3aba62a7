/*
 * Bounds how much text a copy may take and handles what the user sees when a copy is too large,
 * slow or out of memory. The limit is one value for the whole program, counted in UTF-16 units and
 * shown to the user in bytes. A long copy holds a TCopyProgress and calls Step as it goes; Step
 * both moves the dialog and tells the copy whether to carry on.
 */
#include "CopyBound.h"

#include "Application.h"
#include "Exceptions.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Qt's own context for its progress dialog's Cancel, which Qt's translations translate; named
// apart so that lupdate leaves it to them.
const char *const QtProgressDialog = "QProgressDialog";

qsizetype limit = DefaultCopyLimit;

} // namespace

int TCopyProgress::DelayMs = 500;

qsizetype CopyLimit() {
    return limit;
}

// A negative bound becomes 0.
void SetCopyLimit(qsizetype characters) {
    limit = std::max<qsizetype>(characters, 0);
}

bool AskToSaveInstead(QWidget *parent, qsizetype characters, bool estimated) {
    // As the clipboard holds it: two bytes a character.
    const QLocale locale;
    // Widened before doubling, so that a 32-bit qsizetype cannot overflow. The default bound of 64
    // Mi characters comes to 128 MiB.
    const QString size = locale.formattedDataSize(int64_t(characters) * 2);
    const QString bound = locale.formattedDataSize(int64_t(CopyLimit()) * 2);
    const QString text =
        (estimated
             ? QCoreApplication::translate(
                   "CopyBound", "The copy would take about %1, more than the %2 a copy may take.")
             : QCoreApplication::translate(
                   "CopyBound", "The copy would take %1, more than the %2 a copy may take."))
            .arg(size, bound);
    QMessageBox box(QMessageBox::Warning,
                    Application ? Application->Title() : QCoreApplication::applicationName(), text,
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("CopyTooLarge"));
    box.setInformativeText(
        QCoreApplication::translate("CopyBound", "Save the selection to a file instead?"));
    QPushButton *save = box.addButton(QCoreApplication::translate("CopyBound", "Save As…"),
                                      QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(save);
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    // Cancel and Esc both leave another button as the clicked one, so they give false.
    return box.clickedButton() == save;
}

void ReportCopyOutOfMemory() {
    const Exception error(QCoreApplication::translate("CopyBound", "Cannot copy: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(ENOMEM))));
    if (Application)
        Application->ShowException(error);
}

// The dialog counts in thousandths because its range is int while a total is 64-bit. The total is
// at least 1, since Step divides by it.
TCopyProgress::TCopyProgress(QWidget *parent, const QString &label, int64_t total)
    : m_dialog(new QProgressDialog(label, QCoreApplication::translate(QtProgressDialog, "Cancel"),
                                   0, 1000, parent))
    , m_total(std::max<int64_t>(total, 1)) {
    m_dialog->setObjectName(QStringLiteral("CopyProgress"));
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setAutoReset(false);
    m_dialog->setAutoClose(false);
    m_dialog->setMinimumDuration(DelayMs);
    // The first value starts the clock that the minimum duration is measured on.
    m_dialog->setValue(0);
}

// The pointer is already null when the parent destroyed the dialog first, and deleting null does
// nothing.
TCopyProgress::~TCopyProgress() {
    delete m_dialog.data();
}

bool TCopyProgress::Step(int64_t done) {
    if (!m_dialog)
        return false;
    // The timer is invalid before the first step, so that step moves the dialog at once. Steps
    // within MoveMs skip the move but still report a cancel.
    if (!m_sinceMoved.isValid() || m_sinceMoved.hasExpired(MoveMs)) {
        m_sinceMoved.start();
        // A window-modal dialog runs the event loop as it is moved on, once it shows.
        m_dialog->setValue(int(std::clamp<int64_t>(done, 0, m_total) * 1000 / m_total));
    }
    // Looked up again because the events run by setValue may have destroyed the dialog.
    return m_dialog && !m_dialog->wasCanceled() && !(Application && Application->Ending());
}

void TCopyProgress::Hide() {
    if (m_dialog)
        m_dialog->hide();
}
