#include "presentation/auth/login_page.h"

#include "presentation/auth/auth_backdrop.h"
#include "presentation/auth/auth_style.h"
#include "presentation/auth/sign_in_forms.h"
#include "presentation/pexo_app.h"
#include "ui/notice.h"
#include "ui/theme.h"

#include <QApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QResource>
#include <QVBoxLayout>

namespace {
constexpr int kLogoHeight = 64;
constexpr int kSloganSize = 14;
constexpr int kSloganGap = 10;
constexpr int kFormGap = 28;
constexpr int kLogoWidth = 180;
// The logo already at kLogoHeight (Qt's smooth scaling of pexo-logo.png): decoding the
// full-size picture and scaling it down cost the first frame some 6 million instructions.
const char *kLogoPath = ":/images/pexo-logo-sign-in.png";
// The same logo as the PNG decoder gives it (32-bit ARGB words, little-endian), stored
// uncompressed: the decoder first opened every image plug-in on disk to ask which reads PNG.
const char *kLogoPixelsPath = ":/images/pexo-logo-sign-in.argb32";

QPixmap signInLogo()
{
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        const QByteArray pixels = QResource(QString::fromLatin1(kLogoPixelsPath)).uncompressedData();
        if (pixels.size() == kLogoWidth * kLogoHeight * 4)
            return QPixmap::fromImage(QImage(reinterpret_cast<const uchar *>(pixels.constData()), kLogoWidth,
                                             kLogoHeight, kLogoWidth * 4, QImage::Format_ARGB32));
    }
    // Read as what it is: guessing the format loads every image plug-in to ask each one.
    QImageReader reader(QString::fromLatin1(kLogoPath), "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    if (!image.isNull() && image.height() != kLogoHeight)
        image = image.scaledToHeight(kLogoHeight, Qt::SmoothTransformation);
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}
} // namespace

LoginPage::LoginPage(std::unique_ptr<SignInPort> port, QWidget *parent) : QWidget(parent), m_port(std::move(port))
{
    pexoInitAssets();
    setObjectName("loginPage");
    // Its texts are fixed and its fields take digits or a hidden password.
    setFont(theme::plainFont(font()));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *backdrop = new AuthBackdrop(theme::argb(theme::kAccent), this);
    outer->addWidget(backdrop);
    auto *col = backdrop->addCard(kCardWidth, true);

    auto *logo = new QLabel(backdrop->card());
    logo->setObjectName("logo");
    const QPixmap picture = signInLogo();
    if (!picture.isNull())
        logo->setPixmap(picture);
    logo->setAlignment(Qt::AlignCenter);
    col->addWidget(logo);
    col->addSpacing(kSloganGap);
    auto *slogan = new QLabel(QStringLiteral("游戏代练，一呼百应"), backdrop->card());
    slogan->setObjectName("slogan");
    slogan->setAlignment(Qt::AlignCenter);
    slogan->setFont(theme::plainFont(kSloganSize));
    slogan->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(auth_style::kMutedText)));
    col->addWidget(slogan);
    col->addSpacing(kFormGap);
    m_formSlot = new QVBoxLayout;
    m_formSlot->setContentsMargins(0, 0, 0, 0);
    col->addLayout(m_formSlot);

    m_last = m_port->state();
    buildForm(m_last.screen);
    connect(m_port.get(), &SignInPort::stateChanged, this, &LoginPage::onState);
}

LoginPage::~LoginPage()
{
    // The forms listen to the port; let them go first.
    delete m_form;
    m_form = nullptr;
}

void LoginPage::showEvent(QShowEvent *ev)
{
    QWidget::showEvent(ev);
    // The page opens ready for typing, unless the keyboard is already somewhere on it.
    const QWidget *focus = window()->focusWidget();
    if (m_form && (!focus || !focus->isVisible() || !isAncestorOf(focus)))
        m_form->focusFirstInput();
}

void LoginPage::buildForm(SignInScreen screen)
{
    // The keyboard stays in the form across a switch: in the new one's first input.
    QWidget *focus = QApplication::focusWidget();
    const bool hadFocus = m_form && (focus == m_form || m_form->isAncestorOf(focus));
    if (m_form) {
        m_formSlot->removeWidget(m_form);
        m_form->deleteLater();
        m_form->hide();
    }
    auto *card = m_formSlot->parentWidget();
    switch (screen) {
    case SignInScreen::passwordLogin:
        m_form = new PasswordLoginForm(*m_port, card);
        break;
    case SignInScreen::smsLogin:
        m_form = new SmsLoginForm(*m_port, card);
        break;
    case SignInScreen::registerAccount:
        m_form = new RegisterForm(*m_port, card);
        break;
    case SignInScreen::forgotPassword:
        m_form = new ForgotPasswordForm(*m_port, card);
        break;
    }
    m_formSlot->addWidget(m_form);
    m_form->show();
    if (hadFocus)
        m_form->focusFirstInput();
}

void LoginPage::onState()
{
    const SignInViewState now = m_port->state();
    const SignInViewState before = std::exchange(m_last, now);
    if (now.screen != before.screen)
        buildForm(now.screen);
    // Each text once: the success text stays in the state through later submissions, and
    // must not follow every later failure.
    if (now.error && now.error != before.error)
        utils::showFailureNotice(this, *now.error);
    if (now.success && now.success != before.success)
        utils::showSuccessNotice(this, *now.success);
}

#include "moc_login_page.cpp"
