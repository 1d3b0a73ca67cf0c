#pragma once

// What the tip-sound plug-in offers: the audio libraries are loaded with it, on the first
// sound, not at start.

#include <QtPlugin>

class QUrl;

class TipSoundBackend {
public:
    virtual ~TipSoundBackend() = default;
    // Starts playing source from its beginning without waiting; silent without an output device.
    virtual void play(const QUrl &source) = 0;
};

#define PexoTipSoundBackend_iid "pexo.TipSoundBackend/1"
Q_DECLARE_INTERFACE(TipSoundBackend, PexoTipSoundBackend_iid)
