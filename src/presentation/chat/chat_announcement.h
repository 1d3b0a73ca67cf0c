#pragma once

// The group announcement bar of the chat pane and its one-line marquee: shown while the
// group's profile asks for it and the announcement is not empty.

#include "presentation/conversations/bloc/chat_type.h"
#include "utils/stream.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class PexoAppBlocs;

namespace chat_announcement {
constexpr int kHeight = 32;
constexpr int kHPad = 16;
constexpr int kIcon = 16;
constexpr int kGap = 4;
constexpr int kTextPx = 13;
constexpr qint64 kRestMs = 2000;
constexpr qint64 kTickMs = 16;
constexpr qreal kPixelsPerSecond = 30;
// What stands between two lines of the announcement on the strip's one line.
inline constexpr char16_t kLineGap[] = u"   ";
} // namespace chat_announcement

// The marquee: rests 2 s at its start, scrolls to its end at 30 px/s, rests 2 s, jumps back.
class ChatAnnouncement : public QWidget {
    Q_OBJECT
public:
    explicit ChatAnnouncement(QWidget *parent = nullptr);
    ~ChatAnnouncement() override;

    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // The text as the strip draws it: its lines one after another on one line.
    const QString &shownLine() const { return m_line; }
    static QString oneLine(const QString &text);
    qreal offset() const { return m_offset; }
    // How far the text can scroll (0 when it fits).
    qreal maxExtent() const;
    int runId() const { return m_scrollRunId; }
    bool looping() const { return m_looping; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void checkAndStartScroll();
    QCoro::Task<> scrollLoop(int runId);
    QRect textRect() const;

    QString m_text;
    QString m_line;
    qreal m_offset = 0;
    int m_scrollRunId = 0;
    bool m_looping = false;
};

class AnnouncementBar : public QWidget {
    Q_OBJECT
public:
    AnnouncementBar(ChatType tab, PexoAppBlocs &blocs, QWidget *parent = nullptr);

    struct Record {
        QString announcement;
        bool scrolling = false;
        bool operator==(const Record &) const = default;
    };
    const Record &record() const { return m_record; }
    ChatAnnouncement *marquee() const { return m_marquee; }

private:
    void apply();

    ChatType m_tab;
    PexoAppBlocs &m_blocs;
    Record m_record;
    bool m_applied = false;
    ChatAnnouncement *m_marquee;
    utils::SubscriptionBag m_subs;
};
