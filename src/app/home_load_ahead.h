#pragma once

// Libraries the first home page needs that the sign-in page never touched: the IM layer's TLS
// backend and SQLite driver (the IM login), the image-format plug-ins (read with the first
// picture of the conversation list), the tip sound's plug-in (the first received message) and
// the network-information plug-ins (the connectivity watch). Loaded on workers once a sign-in
// is asked for, while its request runs, instead of holding the GUI thread in the sign-in's
// answer and the home page's first frames.
void loadHomeLibrariesAhead();
