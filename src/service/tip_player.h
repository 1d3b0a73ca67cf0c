#pragma once

// Plays the client's tip sound. Silent and harmless where there is no audio device.

#include <QString>

#include <memory>

class TipPlayer {
public:
    virtual ~TipPlayer() = default;
    // Starts playback without waiting for it.
    virtual void play() = 0;

    // A player of the bundled "sounds/tip.mp3".
    static std::unique_ptr<TipPlayer> createDefault();
    // Maps the default player's audio plug-in on the calling thread (a worker), so that its
    // first sound does not load it on the GUI thread.
    static void loadAhead();
};
