#include "presentation/home/logout_dialog.h"

#include "ui/pexo_app_glyphs.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 280;
constexpr int kButtonHeight = 44;
constexpr int kIconSize = 18;
} // namespace

LogoutDialog::LogoutDialog(std::function<QCoro::Task<>()> logout, QWidget *parent)
    : BaseDialog(Options{std::nullopt, kWidth, true, QMargins(24, 12, 24, 24)}, parent), m_logout(std::move(logout))
{
    setObjectName("logoutDialog");
    m_button = new QPushButton(QStringLiteral("退出登录"));
    m_button->setObjectName("logoutButton");
    m_button->setAutoDefault(false);
    m_button->setFixedHeight(kButtonHeight);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(theme::font(15, QFont::Medium));
    m_button->setIconSize(QSize(kIconSize, kIconSize));
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %3; border: none; border-radius: 10px; }"
                                           "QPushButton:disabled { background: %2; }")
                                .arg(theme::cssColor(theme::kAccent), theme::argb(theme::kAccent).lighter(150).name()).arg(theme::cssColor(theme::kWhite)));
    setBody(m_button);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (!isLoading())
            utils::fireAndForget("LogoutDialog", [this]() { return run(); });
    });
    apply();
}

void LogoutDialog::apply()
{
    const bool busy = m_isLoading.value();
    m_button->setEnabled(!busy);
    if (busy) {
        // A small ring instead of the exit glyph while the sign-out runs.
        QPixmap pm(kIconSize * 2, kIconSize * 2);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::argb(theme::kWhite), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(4, 4, kIconSize * 2 - 8, kIconSize * 2 - 8), 0, 270 * 16);
        p.end();
        pm.setDevicePixelRatio(2);
        m_button->setIcon(QIcon(pm));
    } else {
        m_button->setIcon(glyphIcon(Glyph::logout, theme::argb(theme::kWhite), kIconSize));
    }
}

QCoro::Task<> LogoutDialog::run()
{
    m_isLoading.publish(true);
    apply();
    const utils::LifetimeGuard alive = utils::guard(this);
    auto logout = m_logout;
    std::exception_ptr error;
    try {
        if (logout)
            co_await logout();
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive)
        co_return;
    m_isLoading.publish(false);
    apply();
    if (!error && isVisible())
        done(QDialog::Accepted);
    // A failed sign-out is not shown; the dialog stays for another try.
}

#include "moc_logout_dialog.cpp"
