#pragma once

#include <QLabel>

// The placeholder content of a bubble whose kind the client does not show.
class UnsupportedContent : public QLabel {
    Q_OBJECT
public:
    static constexpr int kFontSize = 13;
    UnsupportedContent(const QString &label, bool own, QWidget *parent = nullptr);
};
