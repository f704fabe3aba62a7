#pragma once

// The mark inside the log's bottom edge that counts the lines come since it stopped following.

#include <QAbstractButton>
#include <QCoreApplication>

#include <cstdint>

// The mark a log shows inside its bottom edge while it does not follow new lines: how many came
// since, as "▼ 1,234 new". Pressing it goes to the end of the log and follows again. Assistive
// technology reads it as a button with that text. UI thread only.
class TFollowMark : public QAbstractButton {
    Q_DECLARE_TR_FUNCTIONS(TFollowMark)

public:
    explicit TFollowMark(QWidget *parent);

    // The count shown; the mark hides at 0.
    int64_t Count() const { return m_count; }
    void SetCount(int64_t count);
    // Keeps the mark at the bottom right corner of an area of its parent: the log's view.
    void Place(const QRect &area);

    // The text for a count, as the mark shows it, its number written as the language of the
    // program's texts writes numbers.
    static QString TextFor(int64_t count);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int64_t m_count = 0;
    QRect m_area;
};
