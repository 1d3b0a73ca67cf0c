#pragma once

// Disabling the focused field while a request runs moves the focus to the next control or
// clears it, and typing then goes nowhere until the field is clicked again. This remembers
// the field that had the focus and gives it back once the controls are enabled again.

#include <QPointer>
#include <QWidget>

class BusyFocus {
public:
    // Before the controls of scope are disabled.
    void hold(QWidget *scope);
    // After they are enabled again. When no field of scope held the focus (a button did, or
    // nothing), fallback gets it, as at opening; without fallback the control that held it.
    void restore(QWidget *fallback = nullptr);

private:
    QPointer<QWidget> m_scope;
    QPointer<QWidget> m_held;
};
