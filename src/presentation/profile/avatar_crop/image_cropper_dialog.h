#pragma once

// Turns a picked picture into a square 200 × 200 JPEG for an avatar: the picture over the
// whole window on black, a square frame to place, quarter turns, and "完成".

#include "presentation/profile/profile_style.h"
#include "utils/clock.h"

#include "ui/layer_dialog.h"
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class BusyButton;
class CropView;
struct CropLoadState;
class QLabel;
class QPushButton;

class ImageCropperDialog : public LayerDialog {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 60;
    static constexpr quint32 kBar = profile_style::kCropBar;
    static constexpr int kNoticeMs = 4000;

    ImageCropperDialog(QString imageFile, QWidget *parent);

    // Shown modally and not closable by a click; the written JPEG, or none when cancelled.
    static QCoro::Task<std::optional<QString>> crop(QWidget *context, QString imageFile);

    CropView *view() const { return m_view; }
    bool isProcessing() const { return m_processing; }
    std::optional<QString> result() const { return m_result; }
    QString noticeText() const;
    // Where the file goes; the user's temporary folder unless a test says otherwise.
    void setOutputDir(QString dir) { m_outputDir = std::move(dir); }

    // Resolves once the picture has been read (or could not be).
    QCoro::Task<> loaded();
    QCoro::Task<> finish();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QCoro::Task<> load(QString file);
    void setProcessing(bool processing);
    void fail(const QString &description);

    CropView *m_view = nullptr;
    QWidget *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_left = nullptr;
    QPushButton *m_right = nullptr;
    BusyButton *m_done = nullptr;
    QLabel *m_notice = nullptr;
    utils::Timer m_noticeTimer;
    bool m_processing = false;
    bool m_loading = true;
    std::optional<QString> m_result;
    QString m_outputDir;
    std::shared_ptr<CropLoadState> m_loadState;
};
