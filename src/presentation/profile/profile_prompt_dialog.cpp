#include "presentation/profile/profile_prompt_dialog.h"

#include "presentation/common/dialog_result.h"
#include "presentation/profile/profile_style.h"
#include "ui/base_dialog.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kTextSize = 14;
constexpr int kGap = 24;
constexpr int kButtonGap = 12;
constexpr int kButtonHeight = 40;
constexpr int kButtonRadius = 10;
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
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    label->setFont(theme::font(kTextSize));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(profile_style::kPromptText)));
    col->addWidget(label);
    col->addSpacing(kGap);

    auto *row = new QHBoxLayout;
    row->setSpacing(kButtonGap);
    auto *cancel = new QPushButton(QStringLiteral("取消"), body);
    cancel->setObjectName("profilePromptCancel");
    auto *ok = new QPushButton(QStringLiteral("继续修改"), body);
    ok->setObjectName("profilePromptOk");
    for (auto *b : {cancel, ok}) {
        b->setFixedHeight(kButtonHeight);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(theme::font(14));
    }
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: white; border: 1px solid %2;"
                                         " border-radius: %3px; }")
                              .arg(theme::cssColor(profile_style::kPromptText), theme::cssColor(theme::kBorderLight))
                              .arg(kButtonRadius));
    ok->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: %2px; }")
                          .arg(theme::cssColor(profile_style::kAccent))
                          .arg(kButtonRadius));
    row->addWidget(cancel, 1);
    row->addWidget(ok, 1);
    col->addLayout(row);
    dlg->setBody(body);

    QObject::connect(cancel, &QPushButton::clicked, dlg, [dlg] { dlg->done(QDialog::Rejected); });
    QObject::connect(ok, &QPushButton::clicked, dlg, [dlg] { dlg->done(QDialog::Accepted); });
    dlg->open();
    DialogFinished finished(dlg);
    const int result = co_await finished;
    co_return result == QDialog::Accepted;
}
