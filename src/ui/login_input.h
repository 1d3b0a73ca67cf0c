#pragma once

// The input row of the sign-in forms and the change-password dialog, the submit
// button and the send-code button.

#include "ui/focus_mark.h"
#include "ui/pexo_app_glyphs.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QLineEdit;
class QTimer;

class LoginInput : public QWidget {
    Q_OBJECT
public:
    enum class Keyboard { text, phone, number };

    LoginInput(const QString &hint, Glyph icon, bool obscure, QWidget *trailing = nullptr,
               Keyboard keyboard = Keyboard::text, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QString text() const;
    void setObscure(bool obscure);
    bool isObscured() const;

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *obj, QEvent *ev) override;

private:
    QLineEdit *m_field;
};

// The eye beside a password field: crossed out while the text is hidden.
class ObscureToggle : public KeyControl {
    Q_OBJECT
public:
    explicit ObscureToggle(bool hidden, QWidget *parent = nullptr);
    void setCrossedOut(bool hidden);

signals:
    void tapped();

protected:
    void press() override { emit tapped(); }
    void paintEvent(QPaintEvent *) override;

private:
    bool m_hidden;
};

class AuthSubmitButton : public QPushButton {
    Q_OBJECT
public:
    AuthSubmitButton(const QString &label, std::function<bool()> check, std::function<void()> submit,
                     QWidget *parent = nullptr);
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *ev) override;

private:
    QString m_label;
    bool m_loading = false;
    // The focus was parked on the parent for the request: it comes back after.
    bool m_parkedFocus = false;
    int m_spin = 0;
    QTimer *m_spinTimer;
};

class SendCodeButton : public QPushButton {
    Q_OBJECT
public:
    explicit SendCodeButton(QWidget *parent = nullptr);
    void apply(int countdown, bool isLoading);
    static QString labelFor(int countdown);
    // Where the focus goes when the button turns disabled while it holds it: what the user does
    // next, not whatever follows in the Tab order.
    void setFocusWhenDisabled(QWidget *next) { m_focusWhenDisabled = next; }

protected:
    void keyPressEvent(QKeyEvent *ev) override;
    void paintEvent(QPaintEvent *ev) override;

private:
    QPointer<QWidget> m_focusWhenDisabled;
};
