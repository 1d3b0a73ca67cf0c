/*
 * Asks a yes-or-no question in a small dialog and delivers the answer through a coroutine. The
 * dialog is built, opened without blocking, and its result code is awaited. Each button only ends
 * the dialog with its own code, and the code alone decides the answer. The warning text for
 * limited edits is composed separately, for the caller to pass in.
 */
#include "presentation/profile/profile_prompt_dialog.h"

#include "presentation/common/dialog_result.h"
#include "presentation/profile/profile_button_row.h"
#include "presentation/profile/profile_style.h"
#include "ui/base_dialog.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kTextSize = 14;
constexpr int kGap = 24;
} // namespace

QString ProfilePromptDialog::monthlyLimitText(const QString &fieldWord)
{
    return fieldWord + QStringLiteral("一个月只能修改1次，请谨慎修改");
}

QCoro::Task<bool> ProfilePromptDialog::ask(QWidget *context, QString text)
{
    auto *dlg = new BaseDialog(BaseDialog::Options{QStringLiteral("提示"), kWidth, true, QMargins(24, 20, 24, 24)},
                               context);
    dlg->setObjectName("profilePromptDialog");
    dlg->setAttribute(Qt::WA_DeleteOnClose);

    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *label = new QLabel(body);
    label->setObjectName("profilePromptText");
    // Text that happens to contain markup is shown literally; a label would otherwise detect and
    // render it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    label->setFont(theme::font(kTextSize));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(profile_style::kPromptText)));
    col->addWidget(label);
    col->addSpacing(kGap);

    const ProfileButtonRow buttons = addProfileButtonRow(col, body, QStringLiteral("继续修改"), "profilePromptCancel", "profilePromptOk");
    QPushButton *cancel = buttons.cancel;
    QPushButton *ok = buttons.ok;
    dlg->setBody(body);

    QObject::connect(cancel, &QPushButton::clicked, dlg, [dlg] { dlg->done(QDialog::Rejected); });
    QObject::connect(ok, &QPushButton::clicked, dlg, [dlg] { dlg->done(QDialog::Accepted); });
    dlg->open();
    // open() returns at once, so the wait is set up before the event loop can deliver a click. The
    // dialog deletes itself on closing and must not be touched after the co_await.
    DialogFinished finished(dlg);
    const int result = co_await finished;
    co_return result == QDialog::Accepted;
}
