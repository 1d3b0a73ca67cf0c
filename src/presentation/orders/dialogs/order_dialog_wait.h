#pragma once

// co_await on a dialog: resumes with its result once it has finished closing.

#include <QApplication>
#include <QDialog>
#include <QPointer>

#include <coroutine>
#include <memory>

struct OrderDialogFinished {
    QPointer<QDialog> dialog;
    std::shared_ptr<int> result = std::make_shared<int>(QDialog::Rejected);
    bool await_ready() const { return !dialog || dialog->isHidden(); } // a layer of a hidden window is still open
    void await_suspend(std::coroutine_handle<> h) const
    {
        auto r = result;
        QObject::connect(
            dialog, &QDialog::finished, qApp,
            [r, h](int code) {
                *r = code;
                QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
            },
            Qt::SingleShotConnection);
    }
    int await_resume() const { return *result; }
};
