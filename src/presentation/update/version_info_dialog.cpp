/*
 * Builds a small box that shows the running client version above one confirm button. The
 * constructor reads the version once and lays out the body widget it gives to BaseDialog. open()
 * creates the dialog on the heap, marks it for deletion on close and shows it without blocking.
 */
#include "presentation/update/version_info_dialog.h"

#include "service/update/update_service.h"
#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 280;
constexpr int kTextSize = 15;
constexpr int kGap = 20;
constexpr int kButtonRadius = 8;
constexpr int kButtonPadV = 8;
constexpr int kButtonPadH = 32;

} // namespace

VersionInfoDialog::VersionInfoDialog(QWidget *parent)
    : BaseDialog(Options{std::nullopt, kWidth, true, QMargins(24, 8, 24, 24)}, parent)
{
    setObjectName("versionInfoDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *text = new QLabel(body);
    text->setObjectName("versionText");
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(theme::font(kTextSize));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(theme::kTextPrimary)));
    text->setText(QStringLiteral("当前版本: ") + UpdateService::instance().currentVersionString());
    col->addWidget(text);
    col->addSpacing(kGap);

    auto *ok = new QPushButton(QStringLiteral("确定"), body);
    ok->setObjectName("versionOk");
    ok->setCursor(Qt::PointingHandCursor);
    ok->setFont(theme::font(14));
    // The markers are filled by number, not by position: %5 stands first in the text but takes the
    // last argument, white. The radius comes out as 8px and the padding as 8px 32px.
    ok->setStyleSheet(QStringLiteral("QPushButton { color: %5; background: %1; border: none; border-radius: %2px; "
                                     "padding: %3px %4px; }")
                          .arg(theme::cssColor(theme::kAccent))
                          .arg(kButtonRadius)
                          .arg(kButtonPadV)
                          .arg(kButtonPadH).arg(theme::cssColor(theme::kWhite)));
    // The ring's corner radius is the button's 8 less the inset, so it follows both constants.
    KeyboardFocus::ringButton(ok, kButtonRadius - focus_mark::kOnFillInset, theme::argb(focus_mark::kOnFillColor),
                              focus_mark::kOnFillInset);
    col->addWidget(ok, 0, Qt::AlignHCenter);
    connect(ok, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    setBody(body);
}

VersionInfoDialog *VersionInfoDialog::open(QWidget *parent)
{
    auto *dlg = new VersionInfoDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // The static open(QWidget *) hides the inherited open(), hence the qualified name. The call
    // returns at once, so the pointer handed back is valid only until the dialog closes.
    dlg->QDialog::open();
    return dlg;
}

#include "moc_version_info_dialog.cpp"
