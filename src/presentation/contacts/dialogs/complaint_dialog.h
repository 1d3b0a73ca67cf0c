#pragma once

// A complaint about a user or a group: a reason of up to 140 characters and at most two
// pictures, uploaded one after another before the complaint is sent.

#include "ui/base_dialog.h"

#include <QStringList>

class QPlainTextEdit;
class QHBoxLayout;
struct ContactServices;

class BusyButton;

class ComplaintDialog : public BaseDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kMaxReason = 140;
    static constexpr int kMaxPictures = 2;

    ComplaintDialog(ContactServices &services, QString targetType, QString targetId, QWidget *parent);

    // Shown and not awaited by its callers; it submits by itself.
    static void present(ContactServices &services, QWidget *context, QString targetType, QString targetId);

    QPlainTextEdit *reasonField() const { return m_reason; }
    const QStringList &pictures() const { return m_pictures; }
    bool isSubmitting() const { return m_submitting; }
    bool showsAddTile() const;

    void pickPicture();
    void addPicture(const QString &path);
    void removePicture(int index);
    void submit();

private:
    QCoro::Task<> runSubmit(QString reason, QStringList pictures);
    void renderPictures();
    void setSubmitting(bool submitting);

    ContactServices &m_services;
    QString m_targetType;
    QString m_targetId;
    QStringList m_pictures;
    bool m_submitting = false;

    QPlainTextEdit *m_reason;
    QWidget *m_pictureRow;
    QHBoxLayout *m_pictureLayout;
    BusyButton *m_submit;
};
