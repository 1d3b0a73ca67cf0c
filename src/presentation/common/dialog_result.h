#pragma once

// Awaiting the end of a modal dialog: resumes once, after the dialog finished closing,
// with its result, or with Rejected when it was destroyed without finishing.

#include <QDialog>
#include <QPointer>

#include <coroutine>
#include <memory>

struct DialogFinished {
    struct State {
        std::coroutine_handle<> waiter;
        int result = QDialog::Rejected;
        bool done = false;
    };

    QPointer<QDialog> dialog;
    std::shared_ptr<State> state = std::make_shared<State>();

    explicit DialogFinished(QDialog *d) : dialog(d) {}

    bool await_ready() const { return !dialog; }
    void await_suspend(std::coroutine_handle<> h) const
    {
        auto s = state;
        s->waiter = h;
        auto resume = [s](int code) {
            if (s->done)
                return;
            s->done = true;
            s->result = code;
            // Resume after the dialog's own done() has returned.
            QMetaObject::invokeMethod(
                qApp, [s] { std::exchange(s->waiter, {}).resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(dialog, &QDialog::finished, dialog, resume);
        QObject::connect(dialog, &QObject::destroyed, qApp, [resume] { resume(QDialog::Rejected); });
    }
    int await_resume() const { return state->result; }
};
