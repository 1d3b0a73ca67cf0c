#pragma once

// The small "提示" question of the profile dialog: a text, "取消" and a blue "继续修改".

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

class ProfilePromptDialog {
public:
    static constexpr int kWidth = 320;

    // True only when "继续修改" was pressed; the close button and a click beside it answer no.
    static QCoro::Task<bool> ask(QWidget *context, QString text);
    // "<field>一个月只能修改1次，请谨慎修改".
    static QString monthlyLimitText(const QString &fieldWord);
};
