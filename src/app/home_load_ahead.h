#pragma once

// Libraries the first home page needs that the sign-in page never touched: the image-format
// plug-ins (read with the first picture of the conversation list) and the tip sound's plug-in
// (the first received message). Loaded on a worker once a sign-in is asked for, while its
// request runs, instead of holding the GUI thread in the home page's first frames.
void loadHomeLibrariesAhead();
