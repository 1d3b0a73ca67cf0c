#pragma once

// The X server and screen the client runs on, when it runs on X (the xcb platform); empty on
// any other platform. Taken on the GUI thread; xcb itself may be used from any thread.

#include <xcb/xcb.h>

struct XScreen {
    xcb_connection_t *connection = nullptr;
    int number = 0;

    explicit operator bool() const { return connection != nullptr; }
    // The screen's root window, none when the server has no such screen.
    xcb_window_t root() const;
    // The atom of that name, none when the server does not know it.
    xcb_atom_t atom(const char *name) const;
};

XScreen xScreen();
