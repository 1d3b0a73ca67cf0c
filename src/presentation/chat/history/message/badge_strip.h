#pragma once

// The badges and time of a bubble row's header, kept as labels and refilled in place.
// Hidden labels take no room in the strip.

#include "presentation/chat/history/message/message_row_context.h"

#include <QColor>

class FilledLabel;
class QHBoxLayout;
class QLabel;
class QWidget;

class BadgeStrip {
public:
    BadgeStrip(QWidget *strip, QHBoxLayout *line, bool own) : m_strip(strip), m_line(line), m_own(own) {}
    void fill(const im::Message &m, const MessageRowContext &ctx);

private:
    void make();
    static void show(QLabel *l, const QString &text);

    QWidget *m_strip;
    QHBoxLayout *m_line;
    bool m_own;
    QLabel *m_time = nullptr;
    FilledLabel *m_role = nullptr;
    FilledLabel *m_official = nullptr;
};
