#pragma once

// The round agreement box with the links to the user agreement and the privacy policy.

#include "presentation/auth/sign_in_port.h"

#include <QUrl>
#include <QWidget>

class LinkText;

class AgreementCheckbox : public QWidget {
    Q_OBJECT
public:
    static inline const QString kUserAgreementPath = QStringLiteral("/uploads/html/user_agreement.html");
    static inline const QString kPrivacyPolicyPath = QStringLiteral("/uploads/html/privacy_policy.html");

    explicit AgreementCheckbox(SignInPort &port, QWidget *parent = nullptr);
    void refresh();
    bool isTicked() const { return m_ticked; }
    // The box and the two links, in the Tab order.
    QList<QWidget *> tabStops() const;

    // The page address on the agreement site; empty unless http or https.
    static QUrl agreementUrl(const QString &site, const QString &path);

signals:
    void linkOpened(const QUrl &url);

private:
    class Box;
    void openLink(const QString &path);

    SignInPort &m_port;
    Box *m_box;
    LinkText *m_userLink;
    LinkText *m_privacyLink;
    bool m_ticked = false;
};
