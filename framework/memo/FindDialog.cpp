/*
 * Builds the Find dialog and passes its buttons and keys on to two callbacks, OnFindNext and
 * OnStop; the searching itself is the owner's. The owner reads the options through the getters and
 * reports back through SetStatus and SetProgress. Either callback may be unset. Close, Esc and the
 * window's close button each call OnStop, but only Esc heeds its answer and may leave the dialog
 * open.
 */
#include "FindDialog.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <limits>

TFindDialog::TFindDialog(QWidget *parent)
    : QDialog(parent) {
    setWindowTitle(tr("Find"));
    setModal(false);
    setObjectName(QStringLiteral("findDialog"));

    auto *label = new QLabel(tr("Fi&nd what:"), this);
    m_findWhat = new QLineEdit(this);
    m_findWhat->setObjectName(QStringLiteral("findWhat"));
    m_findWhat->setAccessibleName(tr("Find what"));
    // The whole of a pasted text is searched for, not the first 32,767 characters a field
    // keeps by default.
    m_findWhat->setMaxLength(std::numeric_limits<int>::max());
    // The buddy makes the label's mnemonic, Alt+N, move the focus to the field.
    label->setBuddy(m_findWhat);
    m_matchCase = new QCheckBox(tr("Match &case"), this);
    m_matchCase->setObjectName(QStringLiteral("matchCase"));
    m_wholeWord = new QCheckBox(tr("&Whole word"), this);
    m_wholeWord->setObjectName(QStringLiteral("wholeWord"));
    m_wrapAround = new QCheckBox(tr("Wrap ar&ound"), this);
    m_wrapAround->setObjectName(QStringLiteral("wrapAround"));
    m_wrapAround->setChecked(true);

    auto *direction = new QGroupBox(tr("Direction"), this);
    // Both radio buttons have the group box as parent, which is what makes them exclude each
    // other.
    m_up = new QRadioButton(tr("&Up"), direction);
    m_up->setObjectName(QStringLiteral("up"));
    m_down = new QRadioButton(tr("&Down"), direction);
    m_down->setObjectName(QStringLiteral("down"));
    m_down->setChecked(true);
    auto *directions = new QHBoxLayout(direction);
    directions->addWidget(m_up);
    directions->addWidget(m_down);

    m_findNext = new QPushButton(tr("&Find Next"), this);
    m_findNext->setObjectName(QStringLiteral("findNext"));
    // The default button takes Enter from the text field. It starts disabled because the field
    // starts empty, and textChanged enables it.
    m_findNext->setDefault(true);
    m_findNext->setEnabled(false);
    auto *close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Close would then take
    // over Enter while it has the focus.
    close->setAutoDefault(false);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setAccessibleName(tr("Searching"));
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->hide();

    auto *grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_findWhat, 0, 1, 1, 2);
    grid->addWidget(m_matchCase, 1, 0, 1, 2);
    grid->addWidget(m_wholeWord, 2, 0, 1, 2);
    grid->addWidget(m_wrapAround, 3, 0, 1, 2);
    grid->addWidget(direction, 1, 2, 3, 1);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_findNext);
    buttons->addWidget(close);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 3, 4, 1);
    grid->addWidget(m_status, 4, 0, 1, 4);
    grid->addWidget(m_progress, 5, 0, 1, 4);
    grid->setColumnStretch(1, 1);

    // Runs for SetFindWhat as well as for typing. A status belongs to the text that was searched
    // for, so a change of text clears it.
    connect(m_findWhat, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_findNext->setEnabled(!text.isEmpty());
        SetStatus(QString());
    });
    connect(m_findNext, &QPushButton::clicked, this, [this] {
        if (!m_findWhat->text().isEmpty() && OnFindNext)
            OnFindNext();
    });
    // Hides the dialog whether or not a search was running. hide() does not pass through reject or
    // closeEvent, so the search has to be stopped here.
    connect(close, &QPushButton::clicked, this, [this] {
        if (OnStop)
            OnStop();
        hide();
    });
}

QString TFindDialog::FindWhat() const {
    return m_findWhat->text();
}

void TFindDialog::SetFindWhat(const QString &text) {
    m_findWhat->setText(text);
}

bool TFindDialog::MatchCase() const {
    return m_matchCase->isChecked();
}

bool TFindDialog::WholeWord() const {
    return m_wholeWord->isChecked();
}

bool TFindDialog::Up() const {
    return m_up->isChecked();
}

void TFindDialog::SetUp(bool up) {
    (up ? m_up : m_down)->setChecked(true);
}

bool TFindDialog::WrapAround() const {
    return m_wrapAround->isChecked();
}

// Selecting the whole text lets the user type over the last search, also when the dialog was open
// already.
void TFindDialog::Open() {
    show();
    raise();
    activateWindow();
    m_findWhat->setFocus(Qt::OtherFocusReason);
    m_findWhat->selectAll();
}

QString TFindDialog::Status() const {
    return m_status->text();
}

void TFindDialog::SetStatus(const QString &text) {
    // An unchanged text returns early, so a screen reader does not hear the same message again.
    if (m_status->text() == text)
        return;
    m_status->setText(text);
    // Said aloud as it appears, not left for the reader to come across.
    if (!text.isEmpty() && QAccessible::isActive()) {
        QAccessibleEvent event(m_status, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

void TFindDialog::SetProgress(double share) {
    if (share < 0) {
        m_progress->hide();
        return;
    }
    // The bar runs to 1000, so a share of 0.25 sets 250.
    m_progress->setValue(int(share * 1000));
    m_progress->show();
}

// Esc reaches this. While a search runs, the first press stops it and keeps the dialog open; the
// next, with nothing left to stop, closes it.
void TFindDialog::reject() {
    if (OnStop && OnStop())
        return;
    QDialog::reject();
}

// QDialog's handler calls reject(), which keeps the dialog open when OnStop reports a stopped
// search. Stopping the search first leaves that second call nothing to stop, so one click on the
// window's close button is enough.
void TFindDialog::closeEvent(QCloseEvent *event) {
    if (OnStop)
        OnStop();
    QDialog::closeEvent(event);
}
