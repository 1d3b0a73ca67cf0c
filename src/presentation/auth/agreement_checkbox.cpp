/*
 * Shows the round agreement box and its line of text with two links. A tap does not tick the box
 * directly: it sends the opposite of the current value to the port, and the tick changes only when
 * refresh() copies the port's state back. The owner therefore has to call refresh() after that
 * state changes. The links take a separate path through openLink(), which opens a page only if
 * agreementUrl() accepts its address.
 */
#include "presentation/auth/agreement_checkbox.h"

#include "build_config.h"
#include "presentation/auth/auth_style.h"
#include "presentation/auth/link_text.h"
#include "ui/focus_mark.h"
#include "ui/pexo_app_glyphs.h"
#include "ui/theme.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kBoxSize = 24;
constexpr int kTextSize = 13;
// The circle inside the box; the focus ring goes around it.
constexpr int kCircleInset = 3;

QLabel *greyText(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::plainFont(kTextSize));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(auth_style::kFormText)));
    return l;
}
} // namespace

// Paints a copy of the tick that refresh() sets; changing the field alone does not repaint, so
// update() must follow.
class AgreementCheckbox::Box : public KeyControl {
public:
    explicit Box(QWidget *parent) : KeyControl(parent)
    {
        setObjectName("agreementBox");
        setFixedSize(kBoxSize, kBoxSize);
        setCursor(Qt::PointingHandCursor);
        setFocusRing(kPill);
    }
    bool ticked = false;
    std::function<void()> onTap;

protected:
    void press() override
    {
        // Calling an empty std::function would throw, so a box without a handler ignores the
        // press.
        if (onTap)
            onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // 24 px less 3 on each side leaves an 18 px circle; the check mark, 2 px further in, gets
        // 14 px.
        const QRectF r = QRectF(rect()).adjusted(kCircleInset, kCircleInset, -kCircleInset, -kCircleInset);
        if (ticked) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme::argb(theme::kAccent));
            p.drawEllipse(r);
            paintGlyph(p, Glyph::check, r.adjusted(2, 2, -2, -2), theme::argb(theme::kWhite));
        } else {
            p.setPen(QPen(theme::argb(auth_style::kLine), 1.5));
            p.drawEllipse(r);
        }
    }
};

AgreementCheckbox::AgreementCheckbox(SignInPort &port, QWidget *parent) : QWidget(parent), m_port(port)
{
    setObjectName("agreementCheckbox");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_box = new Box(this);
    // m_ticked is read at the tap, not when the handler is set, so each tap inverts the latest
    // refreshed value.
    m_box->onTap = [this] { m_port.userAgreed(!m_ticked); };
    row->addWidget(m_box);

    // Only the two links react; the rest of the line does not toggle the box.
    auto *text = new QWidget(this);
    text->setObjectName("agreementText");
    auto *line = new QHBoxLayout(text);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    m_userLink = new LinkText(QStringLiteral("《用户协议》"), false, text);
    m_privacyLink = new LinkText(QStringLiteral("《隐私政策》"), false, text);
    line->addWidget(greyText(QStringLiteral("我已同意 "), text));
    line->addWidget(m_userLink);
    line->addWidget(greyText(QStringLiteral(" 和 "), text));
    line->addWidget(m_privacyLink);
    connect(m_userLink, &LinkText::tapped, this, [this] { openLink(kUserAgreementPath); });
    connect(m_privacyLink, &LinkText::tapped, this, [this] { openLink(kPrivacyPolicyPath); });
    row->addWidget(text);
    row->addStretch(1);
    // Needs m_box, and gives the first paint the port's value.
    refresh();
}

QList<QWidget *> AgreementCheckbox::tabStops() const
{
    return {m_box, m_userLink, m_privacyLink};
}

void AgreementCheckbox::refresh()
{
    m_ticked = m_port.state().checked;
    m_box->ticked = m_ticked;
    m_box->update();
}

QUrl AgreementCheckbox::agreementUrl(const QString &site, const QString &path)
{
    // Plain joining: the path brings its own leading slash. An empty site leaves no scheme, so the
    // result is rejected below.
    const QUrl url(site + path);
    // QUrl lower-cases the scheme while parsing, so comparing with lower-case names is enough.
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
        return {};
    return url;
}

void AgreementCheckbox::openLink(const QString &path)
{
    const QUrl url = agreementUrl(QString::fromUtf8(build_config::kAgreementSite), path);
    if (url.isEmpty())
        return;
    // Emitted before the desktop is asked, so listeners get the address whether or not a browser
    // opens.
    emit linkOpened(url);
    QDesktopServices::openUrl(url);
}

#include "moc_agreement_checkbox.cpp"
