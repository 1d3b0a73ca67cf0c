#include "presentation/placeholders/contact_placeholders.h"

#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

UserProfileDialog::UserProfileDialog(ProfileContext context, std::optional<QString> accountId, QWidget *parent)
    : BaseDialog(Options{std::nullopt, 360, true, QMargins(24, 8, 24, 24)}, parent)
{
    setObjectName("userProfileDialog");
    auto *label = new QLabel(context == ProfileContext::self ? QStringLiteral("个人资料") : accountId.value_or(QString()));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(theme::font(16, QFont::Bold));
    setBody(label);
}

#include "moc_contact_placeholders.cpp"
