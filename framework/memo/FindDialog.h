#pragma once

// The Find dialog: what to find, how to match it, and the search's progress and outcome.

#include <QCoreApplication>
#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

// The Find dialog: what to find, whether case matters and whether only whole words match, the
// direction, whether the search wraps around the ends, and the Find Next and Close buttons. It
// is not modal: the window behind it stays in use. Enter finds the next match. It says in words
// when a search found nothing, and shows the progress of a long search. UI thread only.
class TFindDialog : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TFindDialog)

public:
    explicit TFindDialog(QWidget *parent);

    QString FindWhat() const;
    void SetFindWhat(const QString &text);
    bool MatchCase() const;
    bool WholeWord() const;
    bool Up() const;
    void SetUp(bool up);
    bool WrapAround() const;

    // Shows the dialog, or brings it to the front, with the text to find selected in its field.
    void Open();
    // A line under the fields, such as what was not found; empty to clear it.
    QString Status() const;
    void SetStatus(const QString &text);
    // The share of a search done, from 0 to 1, or no search shown when negative.
    void SetProgress(double share);

    // Find Next was pressed (or Enter) with something to find.
    std::function<void()> OnFindNext;
    // Esc was pressed or the dialog closed: returns whether a search was stopped, in which case
    // Esc leaves the dialog open.
    std::function<bool()> OnStop;

    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLineEdit *m_findWhat;
    QCheckBox *m_matchCase;
    QCheckBox *m_wholeWord;
    QCheckBox *m_wrapAround;
    QRadioButton *m_up;
    QRadioButton *m_down;
    QPushButton *m_findNext;
    QLabel *m_status;
    QProgressBar *m_progress;
};
