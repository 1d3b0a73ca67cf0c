/*
 * Appends a cancel button and a confirm button of equal width to a column layout and returns
 * pointers to both. The caller chooses the confirm text and the object names. No click is
 * connected here, so the caller must wire both buttons before the row does anything.
 */
#include "presentation/profile/profile_button_row.h"

#include "presentation/profile/profile_style.h"
#include "ui/theme.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace {
constexpr int kButtonGap = 12;
constexpr int kButtonHeight = 40;
constexpr int kButtonRadius = 10;
constexpr int kButtonTextSize = 14;
} // namespace

ProfileButtonRow addProfileButtonRow(QBoxLayout *column, QWidget *body, const QString &okText, const char *cancelName,
                                     const char *okName)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(kButtonGap);
    auto *cancel = new QPushButton(QStringLiteral("取消"), body);
    cancel->setObjectName(QString::fromLatin1(cancelName));
    auto *ok = new QPushButton(okText, body);
    ok->setObjectName(QString::fromLatin1(okName));
    for (auto *b : {cancel, ok}) {
        b->setFixedHeight(kButtonHeight);
        b->setCursor(Qt::PointingHandCursor);
        b->setFont(theme::font(kButtonTextSize));
    }
    // The two-argument arg() fills %1 and %2 in one pass; each single arg() then takes the lowest
    // marker left. So the radius lands in %3 and white in %4, although %4 stands earlier in the
    // text.
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %4; border: 1px solid %2;"
                                         " border-radius: %3px; }")
                              .arg(theme::cssColor(theme::kTextSecondary), theme::cssColor(theme::kBorderLight))
                              .arg(kButtonRadius).arg(theme::cssColor(theme::kWhite)));
    ok->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: %2px; }")
                          .arg(theme::cssColor(profile_style::kAccent))
                          .arg(kButtonRadius).arg(theme::cssColor(theme::kWhite)));
    row->addWidget(cancel, 1);
    row->addWidget(ok, 1);
    column->addLayout(row);
    return {cancel, ok};
}
