#pragma once

// What the unzip plug-in offers: the ZIP library is loaded with it when an update is
// installed, not at start.

#include <QString>
#include <QtPlugin>

#include <functional>

class UnzipBackend {
public:
    virtual ~UnzipBackend() = default;
    // Unpacks zipPath into targetDir as update_zip::extract describes, refusing every entry
    // whose name nameProblem finds fault with. Empty on success, else why it failed.
    virtual QString extract(const QString &zipPath, const QString &targetDir, qint64 maxTotalBytes,
                            const std::function<QString(const QString &)> &nameProblem) = 0;
};

#define PexoUnzipBackend_iid "pexo.UnzipBackend/1"
Q_DECLARE_INTERFACE(UnzipBackend, PexoUnzipBackend_iid)
