#pragma once

// Short notices at the bottom of the window, drawn above any dialog open over it. Each
// window shows one notice at a time; later ones wait their turn. A notice raised by a
// page is dropped when that page goes. Texts are always plain text.

#include <QObject>
#include <QString>

class QWidget;

namespace utils {

enum class NoticeKind { normal, failure, success };

constexpr int kNoticeDefaultMs = 4000;
constexpr int kNoticeMinorMs = 2000;

// Queues a notice in the window of context (any widget inside it).
void showNotice(QWidget *context, const QString &text, NoticeKind kind = NoticeKind::normal,
                int durationMs = kNoticeDefaultMs);
inline void showFailureNotice(QWidget *context, const QString &text, int durationMs = kNoticeDefaultMs)
{
    showNotice(context, text, NoticeKind::failure, durationMs);
}
inline void showSuccessNotice(QWidget *context, const QString &text, int durationMs = kNoticeDefaultMs)
{
    showNotice(context, text, NoticeKind::success, durationMs);
}

// Announces every notice asked for, in order; lets tests and logs see them.
class NoticeBus : public QObject {
    Q_OBJECT
public:
    static NoticeBus &instance();

signals:
    void requested(const QString &text, utils::NoticeKind kind, int durationMs);
    void displayed(const QString &text, utils::NoticeKind kind);
};

// The text on screen in the window of context, or empty.
QString currentNotice(QWidget *context);

} // namespace utils
