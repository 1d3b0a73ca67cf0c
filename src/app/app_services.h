#pragma once

// Makes the sign-in flows and the tip sound use NimService as their IM session.
void installNimImSession();
