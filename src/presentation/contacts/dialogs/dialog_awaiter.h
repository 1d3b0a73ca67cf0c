#pragma once

// Shows a dialog modally and resumes the awaiting coroutine once it has finished
// closing (or is gone), with its result code.

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>

namespace contact_dialogs {

struct Finished {
    QPointer<QDialog> dialog;
    std::shared_ptr<int> result = std::make_shared<int>(QDialog::Rejected);

    bool await_ready() const { return !dialog || dialog->isHidden(); } // a layer of a hidden window is still open
    void await_suspend(std::coroutine_handle<> h) const
    {
        auto r = result;
        auto done = std::make_shared<bool>(false);
        const auto resume = [h, done] {
            if (*done)
                return;
            *done = true;
            QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(
            dialog, &QDialog::finished, qApp,
            [r, resume](int code) {
                *r = code;
                resume();
            },
            Qt::SingleShotConnection);
        QObject::connect(dialog, &QObject::destroyed, qApp, [resume] { resume(); }, Qt::SingleShotConnection);
    }
    int await_resume() const { return *result; }
};

// Opens the dialog (which deletes itself on close) and waits for it.
inline QCoro::Task<int> openAndWait(QDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    Finished finished{dialog};
    const int code = co_await finished;
    co_return code;
}

} // namespace contact_dialogs
