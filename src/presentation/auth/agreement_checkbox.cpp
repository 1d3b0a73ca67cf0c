#include "presentation/auth/agreement_checkbox.h"

#include "build_config.h"
#include "presentation/auth/auth_style.h"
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

// Rich text is laid out when first needed; inside the first paint, that asks for a second
// paint of the line. Laid out on resize, it is ready before it is painted.
class AgreementText : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void resizeEvent(QResizeEvent *ev) override
    {
        QLabel::resizeEvent(ev);
        heightForWidth(width());
    }
};
} // namespace

class AgreementCheckbox::Box : public QWidget {
public:
    explicit Box(QWidget *parent) : QWidget(parent)
    {
        setObjectName("agreementBox");
        setFixedSize(kBoxSize, kBoxSize);
        setCursor(Qt::PointingHandCursor);
    }
    bool ticked = false;
    std::function<void()> onTap;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
        if (ticked) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme::argb(theme::kAccent));
            p.drawEllipse(r);
            paintGlyph(p, Glyph::check, r.adjusted(2, 2, -2, -2), Qt::white);
        } else {
            p.setPen(QPen(theme::argb(auth_style::kLine), 1.5));
            p.drawEllipse(r);
        }
    }
    void mouseReleaseEvent(QMouseEvent *ev) override
    {
        if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()) && onTap)
            onTap();
    }
};

AgreementCheckbox::AgreementCheckbox(SignInPort &port, QWidget *parent) : QWidget(parent), m_port(port)
{
    setObjectName("agreementCheckbox");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_box = new Box(this);
    m_box->onTap = [this] { m_port.userAgreed(!m_ticked); };
    row->addWidget(m_box);

    // Only the two links react; the rest of the line does not toggle the box.
    auto *text = new AgreementText(this);
    text->setObjectName("agreementText");
    text->setTextFormat(Qt::RichText);
    text->setFont(theme::plainFont(kTextSize));
    const QString accent = theme::argb(theme::kAccent).name();
    text->setText(QStringLiteral("<span style='color:%1'>我已同意 </span>"
                                 "<a href='user' style='color:%2; text-decoration:none'>《用户协议》</a>"
                                 "<span style='color:%1'> 和 </span>"
                                 "<a href='privacy' style='color:%2; text-decoration:none'>《隐私政策》</a>")
                      .arg(theme::argb(auth_style::kFormText).name(), accent));
    text->setOpenExternalLinks(false);
    connect(text, &QLabel::linkActivated, this,
            [this](const QString &which) { openLink(which == "user" ? kUserAgreementPath : kPrivacyPolicyPath); });
    row->addWidget(text);
    row->addStretch(1);
    refresh();
}

void AgreementCheckbox::refresh()
{
    m_ticked = m_port.state().checked;
    m_box->ticked = m_ticked;
    m_box->update();
}

QUrl AgreementCheckbox::agreementUrl(const QString &site, const QString &path)
{
    const QUrl url(site + path);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") || url.host().isEmpty())
        return {};
    return url;
}

void AgreementCheckbox::openLink(const QString &path)
{
    const QUrl url = agreementUrl(QString::fromUtf8(build_config::kAgreementSite), path);
    if (url.isEmpty())
        return;
    emit linkOpened(url);
    QDesktopServices::openUrl(url);
}

#include "moc_agreement_checkbox.cpp"
